#!/bin/bash
# No false "cut short". Odd rounds: a status run beside a change that is still writing (each
# flush of the change held back by strace), started at a random moment, must not call that
# change cut short nor advise undoing it. Even rounds: a change ended by SIGTERM at a random
# moment (before its first disk write the run ends at once; after it, the change goes on to
# its end): the next run names no change cut short, and the image is the original or the
# changed one.
# Usage: kill_concurrent.sh /path/to/pivlorn [ROUNDS]    (exit 77: a tool is missing)
set -u
pivlorn=$1
rounds=${2:-30}
source "$(dirname "$0")/kill_common.bash"
kill_setup

beside=0 ended=0 whole=0
for ((round = 1; round <= rounds; ++round)); do
  cp "$original" "$work/disk.img"
  rm -rf "$XDG_STATE_HOME" "$work/pid"
  # About eight flushes of 30 ms each.
  strace -f -o /dev/null -e trace=fdatasync,fsync -e inject=fdatasync,fsync:delay_exit=30000 \
    sh -c 'echo $$ > "$0"; exec "$@"' "$work/pid" "$pivlorn" --disk "$work/disk.img" --change 80=2 --yes \
    >/dev/null 2>&1 &
  tracer=$!
  if ((round % 2)); then
    sleep "0.$(printf '%03d' $((30 + RANDOM % 220)))"
    during=$("$pivlorn" --disk "$work/disk.img" /s 2>&1 >/dev/null | grep '^pivlorn: ')
    wait "$tracer"
    case $during in
      *"cut short"* | *"undo it with"*) fail "beside a change still writing: ${during%%$'\n'*}" ;;
      *"is in use"*) beside=$((beside + 1)) ;;
    esac
    cmp -s "$work/disk.img" "$changed" || fail "the change beside the status run did not end whole"
  else
    sleep "0.$(printf '%03d' $((RANDOM % 150)))"
    [ -s "$work/pid" ] && kill -TERM "$(cat "$work/pid")" 2>/dev/null
    wait "$tracer"
    if cmp -s "$work/disk.img" "$original"; then ended=$((ended + 1))
    elif cmp -s "$work/disk.img" "$changed"; then whole=$((whole + 1))
    else fail "after SIGTERM the image is half changed (sectors $(differing "$work/disk.img" | tr '\n' ' ')differ)"
    fi
  fi
  next=$("$pivlorn" --disk "$work/disk.img" /s 2>&1 >/dev/null | grep '^pivlorn: ')
  [ -z "$next" ] || fail "after the change the next run says: ${next%%$'\n'*}"
done
echo "$rounds rounds: $beside status runs saw a change in progress; SIGTERM ended $ended changes before their first write, $whole went on to their end"
kill_summary
