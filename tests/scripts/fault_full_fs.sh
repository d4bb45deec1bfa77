#!/bin/bash
# A geometry change on a sparse image in a file system that is full: the change rewrites
# sectors in place and must need no free space, not even for the Linux partition's first
# sector, which is a hole of the image and read back unchanged. The run must finish, and only
# sector 0's entries and the FAT boot sector's geometry fields may have changed.
# Usage: fault_full_fs.sh /path/to/pivlorn
# (exit 77: a tool is missing, or this machine does not allow mounting a tmpfs)
set -u
pivlorn=$1
source "$(dirname "$0")/need.bash"
need_tools sfdisk mkfs.fat cmp truncate mount umount
work=$(mktemp -d)
mnt="$work/mnt"
mkdir "$mnt"
if ! mount -t tmpfs -o size=2m tmpfs "$mnt" 2>/dev/null; then
  rmdir "$mnt"; rm -rf "$work"
  skip_test "mounting a tmpfs is not allowed here (run as root, outside a container that forbids it)"
fi
trap 'umount "$mnt"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A FAT16 partition (its blocks allocated by mkfs.fat) and a Linux partition whose first
# sector is a hole: writing it, even unchanged, would need a block.
img="$mnt/disk.img"
truncate -s 32M "$img"
printf 'label: dos\nstart=2048, size=8192, type=06\nstart=10240, size=8192, type=83\n' |
  sfdisk -q "$img" >/dev/null || exit 1
mkfs.fat -F 16 -s 1 --offset 2048 -h 2048 "$img" 8192 >/dev/null 2>&1 || exit 1
cp --sparse=always "$img" "$work/before.img"
blocks=$(du -k "$img" | cut -f1)
dd if=/dev/zero of="$mnt/filler" bs=4096 status=none 2>/dev/null
[ "$(df --output=avail "$mnt" | tail -1 | tr -d ' ')" = 0 ] || fail "the file system is not full"

"$pivlorn" --disk "$img" --keys "down down enter enter y y" >"$work/out" 2>"$work/err" </dev/null
code=$?
[ $code = 0 ] || { fail "exit code $code, not 0"; cat "$work/err"; }
grep -q 'Configured\.' "$work/err" || fail "not reported as configured"
grep -q 'Partition\[0\] (FSID:06) PBR at 00000800  changed to 16 heads, 63 sectors\.' "$work/out" ||
  fail "the FAT boot sector is not reported as changed"

# Only the table entries and the FAT boot sector's geometry fields differ.
boot=$((2048 * 512))
cmp -l "$work/before.img" "$img" | awk '{print $1 - 1}' > "$work/changed"
[ -s "$work/changed" ] || fail "nothing was written"
[ "$(du -k "$img" | cut -f1)" = "$blocks" ] ||
  fail "the image took new blocks"
while read -r offset; do
  if ! { [ "$offset" -ge 446 ] && [ "$offset" -le 509 ]; } &&
     ! { [ "$offset" -ge $((boot + 0x18)) ] && [ "$offset" -le $((boot + 0x1B)) ]; }; then
    fail "byte $offset changed"
    break
  fi
done < "$work/changed"

[ $failures = 0 ] && echo "full file system checks passed"
exit $((failures > 0))
