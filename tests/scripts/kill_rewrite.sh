#!/bin/bash
# A rewrite killed with SIGKILL at random moments (each flush held back by strace, so that
# every step of the run is hit) is either complete or named as cut short by the next run, and
# restoring its backup gives the original image back, byte for byte.
# Usage: kill_rewrite.sh /path/to/pivlorn [ROUNDS]    (exit 77: a tool is missing)
set -u
pivlorn=$1
rounds=${2:-50}
source "$(dirname "$0")/need.bash"
need_tools strace sfdisk mkfs.fat cmp
strace -f -o /dev/null true >/dev/null 2>&1 || skip_test "strace cannot trace here (ptrace is not allowed)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
failures=0
fail() {
  echo "FAIL (round $round): $*"
  failures=$((failures + 1))
}

# Two FAT partitions and an extended one, made by the tools, at 255 heads and 63 sectors.
truncate -s 64M "$work/original.img"
printf 'label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=40960, type=c\nstart=83968, type=5\n' |
  sfdisk -q "$work/original.img" >/dev/null 2>&1 || skip_test "sfdisk failed"
mkfs.fat -F 16 --offset 2048 -g 255/63 "$work/original.img" 20480 >/dev/null 2>&1 &&
  mkfs.fat -F 32 --offset 43008 -g 255/63 "$work/original.img" 20480 >/dev/null 2>&1 ||
  skip_test "mkfs.fat failed"
change=(--disk "$work/disk.img" --change 80=2 --yes)
cp "$work/original.img" "$work/disk.img"
"$pivlorn" --no-backup "${change[@]}" >/dev/null 2>&1 || { echo "FAIL: the change itself fails"; exit 1; }
mv "$work/disk.img" "$work/changed.img"

complete=0 cut=0 untouched=0
for ((round = 1; round <= rounds; ++round)); do
  cp "$work/original.img" "$work/disk.img"
  rm -rf "$work/state" "$work/pid"
  # About ten flushes of 40 ms each in a whole run of about half a second: a moment from
  # 100 to 600 ms hits every step, the start and the end.
  strace -f -o /dev/null -e trace=fdatasync -e inject=fdatasync:delay_exit=40000 \
    sh -c 'echo $$ > "$0"; exec "$@"' "$work/pid" "$pivlorn" "${change[@]}" >/dev/null 2>&1 &
  tracer=$!
  sleep "0.$(printf '%03d' $((100 + RANDOM % 500)))"
  [ -s "$work/pid" ] && kill -KILL "$(cat "$work/pid")" 2>/dev/null
  wait "$tracer" 2>/dev/null

  next=$("$pivlorn" --disk "$work/disk.img" /s 2>&1 >/dev/null)
  backup=$(ls "$work/state/pivlorn/"*.pivlorn-backup 2>/dev/null | head -1)
  if [ "${next:0:9}" = "pivlorn: " ]; then
    first=${next%%$'\n'*}
    case $first in
      *"a change was cut short: the backup '$backup' has no completion mark; undo it with: pivlorn --restore '$backup'") ;;
      *) fail "the next run's first line: $first" ;;
    esac
    cut=$((cut + 1))
  elif cmp -s "$work/disk.img" "$work/changed.img"; then
    complete=$((complete + 1))
  elif cmp -s "$work/disk.img" "$work/original.img"; then
    untouched=$((untouched + 1))
    continue
  else
    fail "the image is neither changed nor original, and no run names a change cut short"
    continue
  fi
  [ -n "$backup" ] || { fail "no backup"; continue; }
  "$pivlorn" --restore "$backup" >/dev/null 2>"$work/restore.log" || fail "the restore failed: $(cat "$work/restore.log")"
  cmp -s "$work/disk.img" "$work/original.img" || fail "the restore did not give the original back"
done
echo "$rounds rounds: $complete complete, $cut cut short, $untouched killed before the first write"
[ "$cut" -gt 0 ] || fail "no round was cut short"
[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
