#!/bin/bash
# A change driven by keys in pivlorn.com under DOSBox-X (operation 6: 64 heads, 32 sectors,
# through the menu, the drive list and both questions), against the Linux build with the same
# keys: the same image, the same standard output, the same exit code. Then the same change with
# a Ctrl-Break raised by BRKWRITE.COM right after the BIOS has written LBA 0: the change goes
# on to its end (every sector written, every report printed, the image again the Linux
# build's) and the run ends with exit code 130.
#
# Usage: dosbox_change.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# Exit 77: Node, the package, the helper programs or a tool is missing.
set -u
pivlorn=$1 com=$2 loader=$3
source "$(dirname "$0")/../scripts/need.bash"
need_tools sfdisk mkfs.fat truncate cmp od
# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
# shellcheck source=dosbox.bash
source "$(dirname "$0")/dosbox.bash"
need_dosbox helpers

truncate -s $((40 * 16 * 63 * 512)) "$work/fat.img"
printf 'label: dos\nstart=2048, size=20480, type=06\nstart=22528, size=16384, type=01\n' |
  sfdisk -q "$work/fat.img" >/dev/null 2>&1 || fail "sfdisk"
mkfs.fat -F 16 --offset 2048 -h 2048 "$work/fat.img" 10240 >/dev/null 2>&1 || fail "mkfs.fat 16"
mkfs.fat -F 12 --offset 22528 -h 22528 "$work/fat.img" 8192 >/dev/null 2>&1 || fail "mkfs.fat 12"
linux_geometry() { echo "40 16 63"; }

down=264 enter=257 y=89
keys="[$down, $down, $down, $down, $down, $down, $enter, $enter, $y, $y]"
cp --sparse=always "$work/fat.img" "$work/linux.img"
run_linux linux "" "down down down down down down enter enter y y" "$work/linux.img"
cmp -s "$work/fat.img" "$work/linux.img" && fail "the Linux build wrote nothing"

for name in keys break; do
  {
    echo "@echo off"
    echo "imgmount 2 disk.img -size 512,63,16,40 -t hdd"
    [ "$name" = break ] && echo "brkwrite.com"
    echo "pivlorn.com >OUT.TXT"
    capture_code CODE
    echo "echo pivlorn-done"
  } >"$work/$name.bat"
  cp --sparse=always "$work/fat.img" "$work/$name.img"
  cat >"$work/$name.json" <<JSON
{"conf": $(json_lines "[cpu]" "core=normal" "cycles=max"),
 "files": [{"path": "run.bat", "from": "$work/$name.bat"}, {"path": "pivlorn.com", "from": "$com"},
           {"path": "brkwrite.com", "from": "$helpers/BRKWRITE.COM"}, {"path": "disk.img", "from": "$work/$name.img"}],
 "steps": [{"await": " Change BIOS Head / Sector number"}, {"sleep": 1000}, {"keys": $keys, "gap": 250}],
 "done": "pivlorn-done", "result": "$work/$name.result",
 "read": [{"path": "CODE.TXT", "to": "$work/$name.code"}, {"path": "OUT.TXT", "to": "$work/$name-dos.out"},
          {"path": "disk.img", "to": "$work/$name.after.img"}]}
JSON
  session "$name" || continue
  code=$(code_of "$work/$name.code")
  expected=$(cat "$work/linux.code")
  [ "$name" = break ] && expected=130
  [ "$code" = "$expected" ] || fail "$name: exit code ${code:-none}, not $expected"
  cmp "$work/$name.after.img" "$work/linux.img" || fail "$name: the image differs from the Linux build's"
  if ! cmp -s "$work/$name-dos.out" "$work/linux.out"; then
    fail "$name: standard output differs from the Linux build's"
    diff <(od -c "$work/linux.out") <(od -c "$work/$name-dos.out") | head -10
  fi
done
finish
