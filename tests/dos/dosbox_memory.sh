#!/bin/bash
# pivlorn.com under DOSBox-X with little memory: LIMIT.COM runs it with its largest free block
# of DOS memory from 112 KiB to 160 KiB in steps of 2 KiB, and that block placed at 32
# places 2 KiB apart (so the program's 64 KiB segment lies at every 2 KiB of a 64 KiB bank:
# the transfer buffer must start on the next 64 KiB boundary). Every run either prints the
# Linux build's /s report with exit code 0, or ends with exit code 127 and "pivlorn: not
# enough memory" (or the title, then DOS's refusal of a 16 KB block); at each place, every
# size at or above the smallest that runs runs too; and 160 KiB runs everywhere. The test says
# how much the worst place needed.
#
# Usage: dosbox_memory.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# Exit 77: Node, the package, the helper programs or a tool is missing.
set -u
pivlorn=$1 com=$2 loader=$3
source "$(dirname "$0")/../scripts/need.bash"
need_tools sfdisk mkfs.fat truncate cmp od awk
# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
# shellcheck source=dosbox.bash
source "$(dirname "$0")/dosbox.bash"
need_dosbox helpers

truncate -s $((40 * 16 * 63 * 512)) "$work/fat.img"
printf 'label: dos\nstart=2048, size=20480, type=06\n' | sfdisk -q "$work/fat.img" >/dev/null 2>&1 ||
  fail "sfdisk"
mkfs.fat -F 16 --offset 2048 -h 2048 "$work/fat.img" 10240 >/dev/null 2>&1 || fail "mkfs.fat 16"
linux_geometry() { echo "40 16 63"; }
run_linux linux "/s" "" "$work/fat.img"

# Sizes and places in paragraphs (hexadecimal for LIMIT.COM).
sizes=$(seq $((112 * 64)) 128 $((160 * 64)))
places=$(seq 0 128 4095)
{
  echo "@echo off"
  echo "imgmount 2 disk.img -size 512,63,16,40 -t hdd"
  for place in $places; do
    for size in $sizes; do printf 'limit %x %x pivlorn.com /s >NUL\n' "$size" "$place"; done
  done
  echo "echo pivlorn-done"
} >"$work/run.bat"
cat >"$work/sweep.json" <<JSON
{"conf": $(json_lines "[cpu]" "core=normal" "cycles=max"),
 "files": [{"path": "run.bat", "from": "$work/run.bat"}, {"path": "pivlorn.com", "from": "$com"},
           {"path": "limit.com", "from": "$helpers/LIMIT.COM"}, {"path": "disk.img", "from": "$work/fat.img"}],
 "done": "pivlorn-done", "timeoutMs": 240000, "result": "$work/sweep.result"}
JSON
session sweep || finish
# The runs' output is taken from the console, which shows standard output wherever it goes:
# the WebAssembly DOSBox-X has been seen to crash after some thousand writes of programs to
# files, and this session makes many.
node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).console)' \
  "$work/sweep.result" >"$work/all.txt"

# Each run's output to a file of its own; runs.txt: SIZE PLACE SEGMENT CODE FILE.
mkdir "$work/runs"
awk -v dir="$work/runs" '
  /^=== / { n++; file = sprintf("%s/%05d", dir, n); sub(/\r$/, ""); split($0, f, " ")
            head = f[2] " " f[3] " " f[4]; printf "" > file; next }
  /^--- / { split($0, f, " "); print head, f[2] + 0, file; close(file); file = ""; next }
  file != "" { print > file }' "$work/all.txt" >"$work/runs.txt"
runs=$(grep -c . "$work/runs.txt")
[ "$runs" -eq $(( $(wc -w <<<"$sizes") * $(wc -w <<<"$places") )) ] ||
  fail "$runs runs reported, not one for each size and place"

printf 'pivlorn: not enough memory\r\n' >"$work/short1"
head -1 "$work/linux.out" >"$work/short2"          # the title, then the refused 16 KB block
worst=0
declare -A smallest
while read -r size place segment code file; do
  case $code in
    0) cmp -s "$file" "$work/linux.out" || fail "size $size at $place: the report differs from the Linux build's"
       [ -n "${smallest[$place]:-}" ] || smallest[$place]=$size ;;
    127) if [ -n "${smallest[$place]:-}" ]; then
           fail "size $size at $place fails, though ${smallest[$place]} ran"
         elif ! cmp -s "$file" "$work/short1" && ! cmp -s "$file" "$work/short2"; then
           fail "size $size at $place: exit code 127 with $(od -c "$file" | head -2)"
         fi ;;
    *) fail "size $size at $place (segment $segment): exit code $code" ;;
  esac
done <"$work/runs.txt"
for place in $places; do
  key=$(printf '%04X' "$place")
  need=${smallest[$key]:-}
  if [ -z "$need" ] || [ $((16#$need)) -gt $((160 * 64)) ]; then
    fail "at $key nothing up to 160 KiB runs"
  elif [ $((16#$need)) -gt "$worst" ]; then
    worst=$((16#$need))
  fi
done
echo "the most that a place needed: $((worst / 64)) KiB ($(printf '%X' "$worst") paragraphs)"
finish
