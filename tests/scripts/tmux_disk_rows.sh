#!/usr/bin/env bash
# In a terminal taller than 25 rows, the rows below the emulated screen say which file each
# drive is, from the first screen on and after the screen changes; a terminal of exactly
# 25 rows shows the screen alone.
# Usage: bash tmux_disk_rows.sh /path/to/pivlorn   (exit 77: skipped)
set -u
PIVLORN=${1:-}
source "$(dirname "$0")/need.bash"
need_tools tmux
[ -x "$PIVLORN" ] || { echo "FAIL: no program at '$PIVLORN'"; exit 1; }

SOCKET="pivlorn-rows-$$"
DIR=$(mktemp -d /tmp/pivlorn-rows-XXXXXX)
tmux_cmd() { tmux -u -L "$SOCKET" -f /dev/null "$@"; }
cleanup() { tmux_cmd kill-server >/dev/null 2>&1 || true; rm -rf "$DIR"; }
trap cleanup EXIT
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

truncate -s 64M "$DIR/first.img" "$DIR/second.img"
# Each run in a session of its own, the old one ended once the new one stands: ending the
# server's last session ends the server, and a new session made meanwhile can go with it.
SESSION=
start() {  # start ROWS
  local old=$SESSION
  SESSION=pivlorn$((${SESSION#pivlorn} + 1))
  tmux_cmd new-session -d -s "$SESSION" -x 100 -y "$1" \
    "env LANG=C.UTF-8 TERM=xterm-256color '$PIVLORN' --disk '$DIR/first.img' --disk 83='$DIR/second.img'; sleep 600"
  [ -z "$old" ] || tmux_cmd kill-session -t "$old" >/dev/null 2>&1 || true
}
row() { tmux_cmd capture-pane -p -t "$SESSION" 2>/dev/null | sed -n "$(($1 + 1))p"; }
wait_row() {  # wait_row ROW TEXT: until the row begins with TEXT (5 s at most)
  local i
  for i in $(seq 1 50); do
    case $(row "$1") in "$2"*) return 0 ;; esac
    sleep 0.1
  done
  fail "row $1 is '$(row "$1")', not '$2...'"
}

start 30
wait_row 25 "80h  $DIR/first.img  64.0 MiB (131072 sectors of 512 bytes)  image file"
wait_row 26 "83h  $DIR/second.img  64.0 MiB"
tmux_cmd send-keys -t "$SESSION" Enter
wait_row 2 "╔════Select DISK DRIVE"
wait_row 25 "80h  $DIR/first.img"

start 25
wait_row 2 "          ╔════Select OPERATION"
[ -z "$(tmux_cmd capture-pane -p -t "$SESSION" | grep -F "$DIR")" ] || fail "the drive rows show in a 25-row terminal"

[ "$FAILURES" -eq 0 ] && echo "all checks passed" || { echo "$FAILURES check(s) failed"; exit 1; }
