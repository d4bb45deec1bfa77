#!/usr/bin/env bash
# Termination signals while the screen is up (tmux): before the first disk write the run ends
# at once with 128 + signal, the image untouched and the tty's modes back; between the writes
# of a geometry change (each flush slowed down by strace) the run finishes every write and its
# report, then ends with 143; and the same without the screen (--keys).
# Usage: bash tmux_interrupt.sh /path/to/pivlorn   (exit 77: skipped)
set -u
PIVLORN=${1:-}
source "$(dirname "$0")/need.bash"
need_tools tmux strace sfdisk mkfs.fat od cmp ps
[ -x "$PIVLORN" ] || { echo "FAIL: no program at '$PIVLORN'"; exit 1; }
strace -f -o /dev/null true >/dev/null 2>&1 || skip_test "strace cannot trace here (ptrace is not allowed)"

SOCKET="pivlorn-interrupt-$$"
DIR=$(mktemp -d /tmp/pivlorn-interrupt-XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/tmux_pane.bash"

# A 64 MiB image with one FAT16 partition at 2048, formatted for 64 heads and 32 sectors.
truncate -s 64M "$DIR/disk.img"
printf 'label: dos\nstart=2048, size=120000, type=06\n' | sfdisk -q "$DIR/disk.img" >/dev/null 2>&1 &&
  mkfs.fat -F 16 --offset 2048 -h 2048 -g 64/32 "$DIR/disk.img" 60000 >/dev/null 2>&1 ||
  { echo "FAIL: cannot make the FAT16 image"; exit 1; }
cp "$DIR/disk.img" "$DIR/original.img"

boot_heads() { od -An -tu2 -j $((2048 * 512 + 26)) -N2 "$DIR/disk.img" | tr -d ' '; }
sector0_changed() { ! cmp -s -n 512 "$DIR/disk.img" "$DIR/original.img"; }

# run_pane: pivlorn under strace (every fdatasync held 0.7 s after it returns) in a new pane,
# without a backup, so that the flushes traced are the disk's own;
# the pane then shows EXIT=<code> and whether the tty is back in canonical mode.
run_pane() {
  rm -f "$DIR/strace.pid" "$DIR/trace"
  tmux_cmd kill-session -t pivlorn >/dev/null 2>&1 || true
  tmux_cmd new-session -d -s pivlorn -x 100 -y 30 \
    "env LANG=C.UTF-8 TERM=xterm-256color sh -c 'echo \$\$ > \"$DIR/strace.pid\"; exec strace -f \
     -o \"$DIR/trace\" -e trace=fdatasync -e inject=fdatasync:delay_exit=700000 \
     \"$PIVLORN\" --no-backup --disk \"$DIR/disk.img\"'; echo EXIT=\$?; stty -a | grep -o -- '-*icanon'; \
     sleep 600"
}

# The program's pid: the child of the shell that became strace.
program_pid() {
  local i pid
  for ((i = 0; i < 100; ++i)); do
    if [ -s "$DIR/strace.pid" ]; then
      pid=$(ps -o pid= --ppid "$(cat "$DIR/strace.pid")" | tr -d ' ')
      [ -n "$pid" ] && { echo "$pid"; return 0; }
    fi
    sleep 0.05
  done
  return 1
}
# expect_exit CODE: the pane's exit line, the program's own exit (not a death by the signal)
# and a tty restored to canonical mode.
expect_exit() {
  wait_for "EXIT=$1" 10 || return
  grep -q "exited with $1 +++" "$DIR/trace" || fail "the program did not exit with $1 itself: $(tail -1 "$DIR/trace")"
  wait_for "icanon" 10 || return  # stty's answer follows the exit line
  screen_text | grep -qx 'icanon' || fail "the tty was not restored: $(screen_text | grep -- 'icanon')"
}

tmux_cmd new-session -d -s keeper -x 100 -y 30 "sleep 3600"

echo "== SIGTERM at the operation menu: the run ends at once, nothing written"
run_pane
wait_for "Select OPERATION" || exit 1
kill -TERM "$(program_pid)"
expect_exit 143
cmp -s "$DIR/disk.img" "$DIR/original.img" || fail "the image changed"

echo "== SIGTERM between the write of sector 0 and the boot sector: every write is done"
run_pane
wait_for "Select OPERATION" || exit 1
pid=$(program_pid)
keys Down Down Enter
wait_for "Select DISK DRIVE" || exit 1
keys Enter
keys y
keys y
for ((i = 0; i < 500; ++i)); do sector0_changed && break; sleep 0.01; done
sector0_changed || fail "sector 0 was never written"
[ "$(boot_heads)" = 64 ] || fail "the boot sector was written before the signal could come between"
kill -TERM "$pid"
expect_exit 143
[ "$(boot_heads)" = 16 ] || fail "the FAT16 boot sector has $(boot_heads) heads, not 16"
[ "$(grep -c 'fdatasync(' "$DIR/trace")" = 2 ] || fail "not both writes were flushed: $(grep -c 'fdatasync(' "$DIR/trace")"
wait_for "changed to 16 heads, 63 sectors." 2

echo "== The same without the screen: keys from --keys, SIGTERM between the writes"
cp "$DIR/original.img" "$DIR/disk.img"
strace -f -o "$DIR/trace" -e trace=fdatasync -e inject=fdatasync:delay_exit=700000 \
  "$PIVLORN" --disk "$DIR/disk.img" --keys "down down enter enter y y" >"$DIR/out" 2>&1 &
tracer=$!
for ((i = 0; i < 500; ++i)); do sector0_changed && break; sleep 0.01; done
sector0_changed || fail "sector 0 was never written"
[ "$(boot_heads)" = 64 ] || fail "the boot sector was written before the signal could come between"
kill -TERM "$(ps -o pid= --ppid "$tracer" | tr -d ' ')"
code=0
wait "$tracer" || code=$?
[ "$code" = 143 ] || fail "exit code $code, not 143"
grep -q "exited with 143 +++" "$DIR/trace" || fail "the program did not exit with 143 itself: $(tail -1 "$DIR/trace")"
[ "$(boot_heads)" = 16 ] || fail "the FAT16 boot sector has $(boot_heads) heads, not 16"
grep -qF "changed to 16 heads, 63 sectors." "$DIR/out" || fail "no report: $(cat "$DIR/out")"

[ "$FAILURES" -eq 0 ] && echo "all checks passed" || { echo "$FAILURES check(s) failed"; exit 1; }
