#!/bin/bash
# An NBD export is backed up as every written disk is: the closing line names the backup and
# the undo command, --restore reattaches the URI and puts the export back byte for byte, a
# change cut short is named by the next run and blocks further changes, and a backup is only
# restored onto the export it was made of (the URI, its size and sector 0).
# Usage: nbd_export_backup.sh /path/to/pivlorn    (exit 77: a tool or the NBD client is missing)
set -u
. "$(dirname "$0")/need.bash"
pivlorn=$1
need_tools nbdkit sfdisk mkfs.fat cmp truncate
work=$(mktemp -d)
server=""
stop_server() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && while kill -0 "$server" 2>/dev/null; do sleep 0.05; done
  server=""
}
trap 'stop_server; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

truncate -s 32M "$work/original.img"
printf 'label: dos\nstart=2048, size=40960, type=6\n' | sfdisk -q "$work/original.img" >/dev/null 2>&1 &&
  mkfs.fat -F 16 --offset 2048 -g 255/63 "$work/original.img" 40960 >/dev/null 2>&1 ||
  skip_test "the image cannot be made"
uri="nbd+unix:///?socket=$work/sock"
# serve FILE: nbdkit exports the file at the one URI.
serve() {
  stop_server
  rm -f "$work/sock" "$work/pid"
  nbdkit -U "$work/sock" -P "$work/pid" file "$1" || exit 1
  for _ in $(seq 100); do [ -s "$work/pid" ] && [ -S "$work/sock" ] && break; sleep 0.05; done
  server=$(cat "$work/pid")
}

cp "$work/original.img" "$work/disk.img"
serve "$work/disk.img"
"$pivlorn" --disk "$uri" --change 80=2 --yes >/dev/null 2>"$work/err"
if grep -q 'no NBD client' "$work/err"; then skip_test "this build has no NBD client"; fi
backup=$(ls "$work/state/pivlorn/"*.pivlorn-backup 2>/dev/null | head -1)
[ -n "$backup" ] || fail "the change made no backup"
grep -qxF "pivlorn: drive 80h '$uri': wrote sectors 0, 2048; backup '$backup'; undo with: pivlorn --restore '$backup'" \
  "$work/err" || { fail "no closing line with the backup and the undo command"; cat "$work/err"; }
cmp -s "$work/disk.img" "$work/original.img" && fail "the change wrote nothing"
"$pivlorn" --restore "$backup" >/dev/null 2>"$work/err" || { fail "the restore failed"; cat "$work/err"; }
grep -qF "of '$uri' from '$backup'" "$work/err" || { fail "the restore does not name the URI"; cat "$work/err"; }
cmp -s "$work/disk.img" "$work/original.img" || fail "the restore did not give the original back"

# A change cut short: its backup without the completion mark (the last 12 bytes), the disk with
# only its first sector written.
rm -rf "$work/state"
"$pivlorn" --disk "$uri" --change 80=2 --yes >/dev/null 2>&1
backup=$(ls "$work/state/pivlorn/"*.pivlorn-backup 2>/dev/null | head -1)
truncate -s -12 "$backup"
dd if="$work/original.img" of="$work/disk.img" bs=512 skip=2048 seek=2048 count=1 conv=notrunc status=none
"$pivlorn" --disk "$uri" /s >/dev/null 2>"$work/err"
first=$(head -1 "$work/err")
[ "$first" = "pivlorn: drive 80h '$uri': a change was cut short: the backup '$backup' has no completion mark; undo it with: pivlorn --restore '$backup'" ] ||
  fail "the next run's first line: $first"
cp "$work/disk.img" "$work/cut.img"
"$pivlorn" --disk "$uri" --change 80=1 --yes >/dev/null 2>&1 && fail "a change after the cut-short one was made"
cmp -s "$work/disk.img" "$work/cut.img" || fail "a change after the cut-short one wrote the export"

# The same URI serving another disk: the backup is refused there.
cp "$work/original.img" "$work/other.img"
printf 'other' | dd of="$work/other.img" bs=1 seek=440 conv=notrunc status=none
cp "$work/other.img" "$work/other-before.img"
serve "$work/other.img"
"$pivlorn" --restore "$backup" >/dev/null 2>"$work/err" && fail "the backup was restored onto another disk"
grep -qF "pivlorn: not restored from '$backup': sector 0 changed since the backup was written" "$work/err" ||
  { fail "the refusal does not say why"; cat "$work/err"; }
cmp -s "$work/other.img" "$work/other-before.img" || fail "the other disk was written"
serve "$work/disk.img"
"$pivlorn" --restore "$backup" >/dev/null 2>"$work/err" || { fail "the cut-short change was not restored"; cat "$work/err"; }
cmp -s "$work/disk.img" "$work/original.img" || fail "restoring the cut-short change did not give the original back"
[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
