#!/bin/bash
# Operations 1, 2 and 7 on images laid out by sfdisk and formatted by mkfs.fat, mkntfs and
# mkfs.exfat; afterwards the file-system checkers must find every volume consistent, the FAT
# volumes must carry the new geometry, the exFAT volume must be untouched and the partition
# starts and sizes must be unchanged.
# Usage: interop_geometry.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
pivlorn=$1
source "$(dirname "$0")/need.bash"
need_tools sfdisk mkfs.fat mkntfs mkfs.exfat fsck.fat ntfsfix fsck.exfat minfo dd cmp od truncate
export MTOOLS_SKIP_CHECK=1

work=$(mktemp -d)
export XDG_STATE_HOME="$work/state"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
quiet() { "$@" >"$work/tool.log" 2>&1 || { cat "$work/tool.log"; return 1; }; }

# Disk A: FAT12, FAT16, FAT32 and NTFS primaries.
truncate -s 460M "$work/a.img"
printf 'label: dos\nstart=2048, size=16384, type=01\nstart=18432, size=131072, type=06\nstart=149504, size=524288, type=0c\nstart=673792, size=262144, type=07\n' |
  quiet sfdisk -q "$work/a.img" || exit 1
quiet mkfs.fat -F 12 --offset 2048 -h 2048 -g 64/32 "$work/a.img" 8192 || exit 1
quiet mkfs.fat -F 16 --offset 18432 -h 18432 -g 64/32 "$work/a.img" 65536 || exit 1
quiet mkfs.fat -F 32 --offset 149504 -h 149504 -g 64/32 "$work/a.img" 262144 || exit 1
truncate -s 128M "$work/ntfs.img"
quiet mkntfs -F --fast -p 673792 -H 64 -S 32 -s 512 "$work/ntfs.img" || exit 1
dd if="$work/ntfs.img" of="$work/a.img" bs=1M seek=329 conv=notrunc,sparse status=none || exit 1

# Disk B: exFAT in a 0x07 partition, FAT16 (LBA type) and an extended partition holding a
# FAT32 logical partition, which must stay as it is.
truncate -s 200M "$work/b.img"
printf 'label: dos\nstart=2048, size=131072, type=07\nstart=133120, size=65536, type=0e\nstart=198656, size=204800, type=05\nstart=200704, size=131072, type=0b\n' |
  quiet sfdisk -q "$work/b.img" || exit 1
truncate -s 64M "$work/exfat.img"
quiet mkfs.exfat "$work/exfat.img" || exit 1
dd if="$work/exfat.img" of="$work/b.img" bs=1M seek=1 conv=notrunc,sparse status=none || exit 1
quiet mkfs.fat -F 16 --offset 133120 -h 133120 -g 64/32 "$work/b.img" 32768 || exit 1
quiet mkfs.fat -F 32 -s 1 --offset 200704 -h 200704 -g 64/32 "$work/b.img" 65536 || exit 1

extract() {  # image start count file
  dd if="$1" of="$4" bs=512 skip="$2" count="$3" status=none
}
starts_and_sizes() {
  sfdisk --dump "$1" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p'
}
field16() {  # image byte-offset
  od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '
}
check_fat() {  # label image start count heads sectors
  local label=$1 image=$2 start=$3 count=$4 heads=$5 sectors=$6
  extract "$image" "$start" "$count" "$work/part.img"
  if ! fsck.fat -n "$work/part.img" >"$work/fsck.log" 2>&1; then
    fail "$label: fsck.fat reports errors"; cat "$work/fsck.log"
  fi
  if grep -qi 'differ' "$work/fsck.log"; then
    fail "$label: boot sector and its backup differ"; cat "$work/fsck.log"
  fi
  minfo -i "$image@@$((start * 512))" >"$work/minfo.log" 2>&1
  grep -qx "heads: $heads" "$work/minfo.log" || { fail "$label: minfo heads"; grep heads "$work/minfo.log"; }
  grep -qx "sectors per track: $sectors" "$work/minfo.log" ||
    { fail "$label: minfo sectors per track"; grep track "$work/minfo.log"; }
}

run_operation() {  # number heads sectors menu-keys
  local op=$1 heads=$2 sectors=$3 keys=$4 disk
  for disk in a b; do
    cp --sparse=always "$work/$disk.img" "$work/$disk.op.img"
    "$pivlorn" --disk "$work/$disk.op.img" --keys "$keys enter y y" >"$work/out.log" 2>"$work/err.log"
    local rc=$?
    [ "$rc" -eq 0 ] || { fail "operation $op on disk $disk: exit code $rc"; cat "$work/err.log"; }
    [ "$(starts_and_sizes "$work/$disk.img")" = "$(starts_and_sizes "$work/$disk.op.img")" ] ||
      fail "operation $op on disk $disk: partition starts or sizes changed"
  done

  check_fat "op $op FAT12" "$work/a.op.img" 2048 16384 "$heads" "$sectors"
  check_fat "op $op FAT16" "$work/a.op.img" 18432 131072 "$heads" "$sectors"
  check_fat "op $op FAT32" "$work/a.op.img" 149504 524288 "$heads" "$sectors"
  extract "$work/a.op.img" 673792 262144 "$work/part.img"
  quiet ntfsfix -n "$work/part.img" || fail "op $op NTFS: ntfsfix -n fails"
  [ "$(field16 "$work/part.img" 24)/$(field16 "$work/part.img" 26)" = "$sectors/$heads" ] ||
    fail "op $op NTFS: geometry fields"
  [ "$(field16 "$work/part.img" $((262143 * 512 + 26)))" = "$heads" ] || fail "op $op NTFS: backup boot sector"

  extract "$work/b.op.img" 2048 131072 "$work/part.img"
  cmp -s "$work/part.img" "$work/exfat.img" || fail "op $op exFAT: volume changed"
  quiet fsck.exfat -n "$work/part.img" || fail "op $op exFAT: fsck.exfat -n fails"
  check_fat "op $op FAT16 (LBA)" "$work/b.op.img" 133120 65536 "$heads" "$sectors"
  cmp -s <(extract "$work/b.img" 198656 204800 /dev/stdout) <(extract "$work/b.op.img" 198656 204800 /dev/stdout) ||
    fail "op $op: the extended partition changed"
}

run_operation 1 255 63 "down enter"
run_operation 2 16 63 "down down enter"
run_operation 7 255 63 "end enter"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all interop checks passed"
