#!/bin/bash
# A backup folder whose file system has too little room for a change's backup (a small
# tmpfs, filled but for one page): the change is refused before anything is written, with a
# line that says so; the dry run refuses it alike, with the same lines and exit code; no
# backup file is left behind. With room again the change goes through.
# Usage: fault_backup_room.sh /path/to/pivlorn
# (exit 77: a tool is missing, or this machine does not allow mounting a tmpfs)
set -u
. "$(dirname "$0")/need.bash"
pivlorn=$1
need_tools sfdisk mkfs.fat cmp truncate mount umount dd
work=$(mktemp -d)
mnt=$work/state
mkdir "$mnt"
if ! mount -t tmpfs -o size=64k,mode=0700 tmpfs "$mnt" 2>/dev/null; then
  rm -rf "$work"
  echo "skipped: mounting a tmpfs is not allowed here"
  exit 77
fi
trap 'umount "$mnt"; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$mnt
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Three FAT partitions: the change writes six sectors, its backup needs some 15 KB.
img=$work/disk.img
truncate -s 64M "$img"
printf 'label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=40960, type=c\nstart=83968, size=40960, type=c\n' |
  sfdisk -q "$img" >/dev/null 2>&1 || { echo "skipped: sfdisk failed"; exit 77; }
for start in 2048 43008 83968; do
  fat=32; [ $start = 2048 ] && fat=16
  mkfs.fat -F $fat --offset $start -g 255/63 "$img" 20480 >/dev/null 2>&1 || { echo "skipped: mkfs.fat failed"; exit 77; }
done
cp "$img" "$work/original.img"
mkdir -m 0700 "$mnt/pivlorn"
dd if=/dev/zero of="$mnt/filler" bs=4096 status=none 2>/dev/null
truncate -s -4096 "$mnt/filler"  # one page free: room for the header and a few records

change=(--disk "$img" --change 80=2 --yes)
"$pivlorn" --dry-run "${change[@]}" >"$work/dry.out" 2>"$work/dry.err"
dry=$?
"$pivlorn" "${change[@]}" >"$work/real.out" 2>"$work/real.err"
real=$?
grep -q "^pivlorn: drive 80h '$img': not written: no room for a backup of [0-9]* bytes in '$mnt/pivlorn': No space left on device" \
  "$work/real.err" || { fail "the refusal does not say why"; cat "$work/real.err"; }
[ $real = 3 ] || fail "the real run ends with $real, not 3 (write protected)"
cmp -s "$img" "$work/original.img" || fail "the image was written"
[ -z "$(ls "$mnt/pivlorn")" ] || fail "a backup is left behind: $(ls "$mnt/pivlorn")"
[ $dry = $real ] || fail "the dry run ends with $dry, the real run with $real"
cmp -s "$work/dry.out" "$work/real.out" || fail "the dry run's standard output differs"
cmp -s "$work/dry.err" "$work/real.err" || { fail "the dry run's standard error differs"; diff "$work/dry.err" "$work/real.err"; }

rm "$mnt/filler"
"$pivlorn" "${change[@]}" >/dev/null 2>"$work/err" || fail "with room the change fails: $(cat "$work/err")"
cmp -s "$img" "$work/original.img" && fail "with room the change writes nothing"

[ $failures = 0 ] && echo "backup room checks passed"
exit $((failures > 0))
