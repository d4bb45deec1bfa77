#!/bin/bash
# A restore killed with SIGKILL at random moments (each flush held back by strace, so that
# every step of it is hit): the disk is either restored, or untouched by the restore, or the
# next run names the restore as cut short with the command that finishes it, and that
# command gives the original image back, byte for byte.
# Usage: kill_restore.sh /path/to/pivlorn [ROUNDS]    (exit 77: a tool is missing)
set -u
pivlorn=$1
rounds=${2:-30}
source "$(dirname "$0")/kill_common.bash"
kill_setup

# The change to undo, and its backup, kept aside: each round restores a fresh copy of both.
cp "$original" "$work/disk.img"
"$pivlorn" --disk "$work/disk.img" --change 80=2 --yes >/dev/null 2>&1 || { echo "FAIL: the change fails"; exit 1; }
backup=$(backups)
[ -n "$backup" ] || { echo "FAIL: the change left no backup"; exit 1; }
cp "$backup" "$work/backup.kept"

restored=0 cut=0 untouched=0
for ((round = 1; round <= rounds; ++round)); do
  cp "$changed" "$work/disk.img"
  cp "$work/backup.kept" "$backup"
  rm -f "$work/pid"
  # About eight flushes of 25 ms each: a moment from 10 to 260 ms hits every step.
  strace -f -o /dev/null -e trace=fdatasync -e inject=fdatasync:delay_exit=25000 \
    sh -c 'echo $$ > "$0"; exec "$@"' "$work/pid" "$pivlorn" --restore "$backup" >/dev/null 2>&1 &
  tracer=$!
  sleep "0.$(printf '%03d' $((10 + RANDOM % 250)))"
  [ -s "$work/pid" ] && kill -KILL "$(cat "$work/pid")" 2>/dev/null
  wait "$tracer" 2>/dev/null

  next=$("$pivlorn" --disk "$work/disk.img" /s 2>&1 >/dev/null | grep '^pivlorn: ')
  first=${next%%$'\n'*}
  if [ -n "$next" ]; then
    case $first in
      *"a restore was cut short: the backup '$backup' has no mark of its end; finish it with: pivlorn --restore '$backup'") ;;
      *) fail "the next run's first line: $first" ;;
    esac
    cut=$((cut + 1))
    "$pivlorn" --restore "$backup" >/dev/null 2>"$work/restore.log" || fail "finishing the restore failed: $(cat "$work/restore.log")"
    cmp -s "$work/disk.img" "$original" || fail "finishing the restore did not give the original back"
  elif cmp -s "$work/disk.img" "$original"; then
    restored=$((restored + 1))
  elif cmp -s "$work/disk.img" "$changed"; then
    untouched=$((untouched + 1))
  else
    fail "the image is half restored (sectors $(differing "$work/disk.img" | tr '\n' ' ')differ), and no run says so"
  fi
done
echo "$rounds rounds: $restored restored, $cut cut short, $untouched killed before the first write"
[ "$cut" -gt 0 ] || fail "no round was cut short"
kill_summary
