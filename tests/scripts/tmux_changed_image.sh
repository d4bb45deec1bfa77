#!/usr/bin/env bash
# A change answered in a real terminal (tmux) while another program changes the image: with
# the second question open, sfdisk deletes a partition; the answer then writes nothing, the
# run ends with status 03h and says why in one line. The same change without the other
# program ends with the line that names the sectors written, and so does a change ended by
# SIGTERM between its writes (each flush slowed down by strace, where strace can trace).
# Usage: bash tmux_changed_image.sh /path/to/pivlorn   (exit 77: skipped)
set -u
PIVLORN=${1:-}
source "$(dirname "$0")/need.bash"
need_tools tmux sfdisk mkfs.fat cmp ps
[ -x "$PIVLORN" ] || { echo "FAIL: no program at '$PIVLORN'"; exit 1; }

SOCKET="pivlorn-changed-$$"
DIR=$(mktemp -d /tmp/pivlorn-changed-XXXXXX)
IMAGE="$DIR/disk.img"
source "$(dirname "${BASH_SOURCE[0]}")/tmux_pane.bash"

# A 64 MiB image: a FAT16 partition at 2048 formatted for 64 heads and 32 sectors, and a
# Linux partition after it.
make_image() {
  rm -f "$IMAGE"
  truncate -s 64M "$IMAGE"
  printf 'label: dos\nstart=2048, size=60000, type=06\nstart=62048, size=60000, type=83\n' |
    sfdisk -q "$IMAGE" >/dev/null 2>&1 &&
    mkfs.fat -F 16 --offset 2048 -h 2048 -g 64/32 "$IMAGE" 30000 >/dev/null 2>&1 ||
    { echo "FAIL: cannot make the image"; exit 1; }
}

# run_pane [PREFIX...]: pivlorn on the image in a new pane, standard error into a file; the
# pane then shows EXIT=<code>. Without a backup, whose file the closing line would name too.
run_pane() {
  rm -f "$DIR/err" "$DIR/shell.pid"
  local prefix="$*"
  tmux_cmd kill-session -t pivlorn >/dev/null 2>&1 || true
  tmux_cmd new-session -d -s pivlorn -x 100 -y 30 \
    "env LANG=C.UTF-8 TERM=xterm-256color sh -c 'echo \$\$ > \"$DIR/shell.pid\"; exec $prefix \
     \"$PIVLORN\" --no-backup --disk \"$IMAGE\" 2>\"$DIR/err\"'; echo EXIT=\$?; sleep 600"
}

# Operation 2 (16 heads) on the first disk, up to the open second question.
to_second_question() {
  wait_for "Select OPERATION" || return 1
  keys Down Down Enter
  wait_for "Select DISK DRIVE" || return 1
  keys Enter
  wait_for "will be changed from" || return 1
  keys y
  wait_for "Modifying disk data" || return 1
}
# The program's pid: the process the pane's shell became, or its child under strace.
program_pid() {
  local i pid
  for ((i = 0; i < 100; ++i)); do
    if [ -s "$DIR/shell.pid" ]; then
      pid=$(cat "$DIR/shell.pid")
      [ -n "$1" ] && pid=$(ps -o pid= --ppid "$pid" | tr -d ' ')
      [ -n "$pid" ] && { echo "$pid"; return 0; }
    fi
    sleep 0.05
  done
  return 1
}
pivlorn_lines() { grep -a '^pivlorn: ' "$DIR/err"; }

tmux_cmd new-session -d -s keeper -x 100 -y 30 "sleep 3600"

echo "== another program deletes a partition while the second question is open"
make_image
run_pane
to_second_question || exit 1
sfdisk -q --delete "$IMAGE" 2 >/dev/null 2>&1 || fail "sfdisk could not delete partition 2"
cp "$IMAGE" "$DIR/changed.img"
keys y
wait_for "EXIT=3" 10
cmp -s "$IMAGE" "$DIR/changed.img" || fail "the image was written after another program changed it"
expected="pivlorn: '$IMAGE' was changed by another program since it was read; not written"
[ "$(pivlorn_lines)" = "$expected" ] || fail "the pivlorn lines are: $(pivlorn_lines)"
grep -aq 'Unexpected error code' "$DIR/err" || fail "no error message from the program: $(cat "$DIR/err")"

echo "== the same change without another program: the sectors written are named last"
make_image
run_pane
to_second_question || exit 1
keys y
wait_for "EXIT=0" 10
[ "$(tail -c 200 "$DIR/err" | tail -n 1)" = "pivlorn: drive 80h '$IMAGE': wrote sectors 0, 2048; no backup kept" ] ||
  fail "the last line on standard error is: $(tail -n 1 "$DIR/err")"
[ "$(pivlorn_lines | wc -l)" = 1 ] || fail "other pivlorn lines: $(pivlorn_lines)"

if strace -f -o /dev/null true >/dev/null 2>&1; then
  echo "== SIGTERM between the writes: every write done, the closing line, exit 143"
  make_image
  cp "$IMAGE" "$DIR/original.img"
  run_pane strace -f -o "$DIR/trace" -e trace=fdatasync -e inject=fdatasync:delay_exit=700000
  to_second_question || exit 1
  pid=$(program_pid child) || { fail "no program under strace"; exit 1; }
  keys y
  for ((i = 0; i < 500; ++i)); do cmp -s -n 512 "$IMAGE" "$DIR/original.img" || break; sleep 0.01; done
  kill -TERM "$pid"
  wait_for "EXIT=143" 10
  [ "$(tail -n 1 "$DIR/err")" = "pivlorn: drive 80h '$IMAGE': wrote sectors 0, 2048; no backup kept" ] ||
    fail "the last line on standard error is: $(tail -n 1 "$DIR/err")"
else
  echo "(strace cannot trace here: the SIGTERM road is not checked)"
fi

[ "$FAILURES" -eq 0 ] && echo "all checks passed" || { echo "$FAILURES check(s) failed"; exit 1; }
