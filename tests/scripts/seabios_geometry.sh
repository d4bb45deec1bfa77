#!/bin/bash
# What a real BIOS reports after a change: QEMU's PC (IDE disk, SeaBIOS, no accelerator)
# boots a 1 GiB image whose one FAT32 partition ends past cylinder 1022 of 16 x 63, and the
# MBR's boot code, the oracle's probe, prints INT 13h AH=08h's answer for drive 80h.
# As sfdisk laid the table out, QEMU takes it for more than 16 heads and SeaBIOS reports 64;
# after --change 80=2 the table's end triple 1023/15/63 makes it report 16 heads.
# Usage: seabios_geometry.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
. "$(dirname "$0")/need.bash"
pivlorn=$1
need_tools qemu-system-x86_64 nasm sfdisk mkfs.fat truncate dd timeout

work=$(mktemp -d)
export XDG_STATE_HOME="$work/state"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
quiet() { "$@" >"$work/tool.log" 2>&1 || { cat "$work/tool.log"; return 1; }; }

quiet nasm -f bin -o "$work/probe.bin" "$(dirname "$0")/../oracle/int13_probe.asm" || exit 1
truncate -s 1G "$work/disk.img"
printf 'label: dos\nstart=2048, type=0c\n' | quiet sfdisk -q "$work/disk.img" || exit 1
quiet mkfs.fat -F 32 --offset 2048 -h 2048 "$work/disk.img" 1047552 || exit 1
dd if="$work/probe.bin" of="$work/disk.img" bs=440 count=1 conv=notrunc status=none || exit 1

# boot NAME: the probe's line and SeaBIOS's own geometry line in NAME.log; prints
# "heads sectors max-cylinder" from the probe's answer, or what went wrong.
boot() {
  local log=$work/$1.log
  : >"$log"
  timeout 60 qemu-system-x86_64 -machine pc -accel tcg -display none -no-reboot -m 16 \
    -drive "file=$work/disk.img,format=raw,if=ide" \
    -chardev "file,id=debug,path=$log" -device isa-debugcon,iobase=0x402,chardev=debug \
    -device isa-debug-exit,iobase=0x501,iosize=1 >/dev/null 2>&1
  local line label ax cx dx flags
  line=$(grep -a '^int13-08 ' "$log" | head -n 1 | tr -d '\r')
  read -r label ax cx dx flags <<<"$line"
  if [ -z "$flags" ] || [ $((16#$flags & 1)) -ne 0 ] || [ $((16#$ax >> 8)) -ne 0 ]; then
    echo "no good answer ('$line')"
    return
  fi
  cx=$((16#$cx))
  dx=$((16#$dx))
  echo "$(((dx >> 8) + 1)) $((cx & 63)) $(((cx >> 8) | ((cx & 0xC0) << 2)))"
}

# geometry NAME HEADS SECTORS MAX-CYLINDER LCHS: the probe's answer, and SeaBIOS's line
# "PCHS=... translation=... LCHS=..." where its build prints one.
geometry() {
  local answer
  answer=$(boot "$1")
  [ "$answer" = "$2 $3 $4" ] ||
    fail "$1: INT 13h AH=08h reports heads, sectors, max cylinder '$answer', not '$2 $3 $4'"
  local seabios
  seabios=$(grep -ao 'PCHS=[^ ]* translation=[^ ]* LCHS=[^ ]*' "$work/$1.log" | head -1)
  if [ -n "$seabios" ]; then
    echo "$1: SeaBIOS $seabios; INT 13h AH=08h: $answer"
    [ "${seabios##*LCHS=}" = "$5" ] || fail "$1: SeaBIOS reports $seabios, not LCHS=$5"
  else
    echo "$1: INT 13h AH=08h: $answer (this SeaBIOS prints no geometry line)"
  fi
}

# SeaBIOS keeps the last cylinder back: max cylinder = cylinders - 2.
geometry before 64 63 518 520/64/63
"$pivlorn" --disk "$work/disk.img" --change 80=2 --yes >"$work/out.log" 2>"$work/err.log"
rc=$?
[ "$rc" -eq 0 ] || { fail "--change 80=2: exit code $rc"; cat "$work/err.log"; }
geometry after 16 63 1022 1024/16/63

[ "$failures" -eq 0 ] && echo "ok" || echo "$failures failure(s)"
[ "$failures" -eq 0 ]
