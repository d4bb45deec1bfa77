#!/usr/bin/env bash
# The program in a real terminal (tmux): the operation menu, the drive list, a listing, the
# keys, the colours (16, 8, none), the Japanese texts under --dosv, Ctrl-C, a terminal too small.
# Usage: bash tmux_menu.sh /path/to/pivlorn   (exit 77: skipped)
set -u
PIVLORN=${1:-}

source "$(dirname "$0")/need.bash"
TMUX_SOCKET="pivlorn-test-$$"
FAILURES=0

tmux_cmd() { tmux -u -L "$TMUX_SOCKET" -f /dev/null "$@"; }

# Skips (exit 77) when tmux is missing or the binary cannot run the demo session yet.
require_tmux_and_demo() {
  need_tools tmux
  if [ ! -x "$PIVLORN" ]; then
    echo "FAIL: no program at '$PIVLORN'"
    exit 1
  fi
  # Without a terminal every key is ESC: the menu is cancelled with exit code 254.
  local code=0
  "$PIVLORN" --demo </dev/null >/dev/null 2>&1 || code=$?
  if [ "$code" -ne 254 ]; then
    skip_test "'$PIVLORN --demo' without a terminal ends with $code, not 254:" \
      "the demo disks or the main sequence are not in this build"
  fi
}

cleanup() { tmux_cmd kill-server >/dev/null 2>&1 || true; }
trap cleanup EXIT

# A session that keeps the private server up while the test sessions come and go.
start_server() {
  local attempt
  for attempt in 1 2 3 4 5; do
    tmux_cmd new-session -d -s keeper -x 100 -y 30 "sleep 3600" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "FAIL: tmux cannot start a server"
  exit 1
}

# start_pane COLUMNS ROWS TERM ARGS...: runs pivlorn in a new pane; EXIT=<code> follows its end.
start_pane() {
  local columns=$1 rows=$2 term=$3
  shift 3
  local command="env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=$term '$PIVLORN'"
  local argument
  for argument in "$@"; do command+=" '$argument'"; done
  tmux_cmd kill-session -t pivlorn >/dev/null 2>&1 || true
  tmux_cmd new-session -d -s pivlorn -x "$columns" -y "$rows" \
    "$command; echo EXIT=\$?; sleep 600"
}

screen_text() { tmux_cmd capture-pane -p -t pivlorn 2>/dev/null; }
screen_colours() { tmux_cmd capture-pane -p -e -t pivlorn 2>/dev/null; }
# row N of the pane (from 0), plain or with its colour sequences
row_text() { screen_text | sed -n "$(($1 + 1))p"; }
row_colours() { screen_colours | sed -n "$(($1 + 1))p"; }

# wait_for TEXT [SECONDS]: until TEXT stands somewhere in the pane.
wait_for() {
  local text=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 20; ++i)); do
    if screen_text | grep -qF -- "$text"; then return 0; fi
    sleep 0.05
  done
  echo "FAIL: timed out waiting for '$text'; the pane shows:"
  screen_text
  FAILURES=$((FAILURES + 1))
  return 1
}

# wait_row ROW TEXT: until row ROW begins with TEXT.
wait_row() {
  local row=$1 text=$2 i
  for ((i = 0; i < 200; ++i)); do
    case "$(row_text "$row")" in "$text"*) return 0 ;; esac
    sleep 0.05
  done
  echo "FAIL: row $row does not begin with '$text' but reads '$(row_text "$row")'"
  FAILURES=$((FAILURES + 1))
  return 1
}

keys() {
  tmux_cmd send-keys -t pivlorn "$@"
  sleep 0.2
}

# expect_row_colour ROW PATTERN WHAT: until the colour-coded row matches the extended regex.
expect_row_colour() {
  local i
  for ((i = 0; i < 100; ++i)); do
    if row_colours "$1" | grep -qE -- "$2"; then return 0; fi
    sleep 0.05
  done
  echo "FAIL: $3: row $1 is '$(row_colours "$1" | cat -v)'"
  FAILURES=$((FAILURES + 1))
}
# expect_no_row_colour ROW PATTERN WHAT: until the row no longer matches.
expect_no_row_colour() {
  local i
  for ((i = 0; i < 100; ++i)); do
    if ! row_colours "$1" | grep -qE -- "$2"; then return 0; fi
    sleep 0.05
  done
  echo "FAIL: $3: row $1 is '$(row_colours "$1" | cat -v)'"
  FAILURES=$((FAILURES + 1))
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

cursor_at() { tmux_cmd display-message -p -t pivlorn '#{cursor_x} #{cursor_y}'; }
expect_cursor() {
  local at
  at=$(cursor_at)
  if [ "$at" != "$1" ]; then
    echo "FAIL: $2: the cursor is at $at, not $1"
    FAILURES=$((FAILURES + 1))
  fi
}
now_ms() { date +%s%3N; }

require_tmux_and_demo
start_server

# --- The menu, the drive list and a listing, in a terminal of 16 colours ------------------
echo "== The menu, the drive list and a listing, in a terminal of 16 colours"
start_pane 100 30 tmux-256color --demo
wait_for "Select OPERATION" || finish
wait_row 2 "          ╔════Select OPERATION with ↑↓ arrow keys═══"
wait_row 3 "          ║ Function0: Display status of disk dirives and partitions."
wait_row 10 "          ║ Function7: Change DISK BIOS  head and sector number manually. ║"
wait_row 11 "          ╚══════Go:[ENTER]═════Quit:[ESC]════"
expect_cursor "74 11" "the cursor on the menu's bottom-right corner"
expect_row_colour 2 '(94m|38;5;12m)╔' "light blue frame"
expect_row_colour 2 '(92m|38;5;10m)Select OPERATION' "light green caption"
expect_row_colour 3 '47m Function0:' "the first item highlighted"
expect_row_colour 10 '(90m|38;5;8m) Function7:' "operation 7 dark grey"

keys Down
expect_row_colour 4 '47m Function1:' "Down highlights operation 1"
expect_no_row_colour 3 '47m Function0:' "Down leaves operation 0"
keys End
expect_row_colour 10 '(100m|48;5;8m) Function7:' "End: operation 7 current on a bright background"
keys Up
expect_row_colour 9 '47m Function6:' "Up from operation 7"
keys Down
expect_row_colour 3 '47m Function0:' "Down from operation 6 wraps to 0, past the unavailable 7"
keys Up
expect_row_colour 9 '47m Function6:' "Up on operation 0 wraps to 6, past the unavailable 7"
expect_row_colour 10 '(90m|38;5;8m) Function7:' "operation 7 rests dark grey"
keys End Down
expect_row_colour 3 '47m Function0:' "Down from operation 7 wraps to 0"

keys Enter
wait_for "Select DISK DRIVE" || finish
wait_row 1 "  Function0: Display status of disk dirives and partitions."
wait_row 2 "╔════Select DISK DRIVE with ↑↓ arrow keys═══"
wait_row 3 "║ DiskDrive[80]"
expect_row_colour 1 '44m Function0:' "the operation line white on blue"
expect_row_colour 2 '(32m|38;5;2m)╔' "green frame"
expect_row_colour 2 '(96m|38;5;14m)Select DISK DRIVE' "light cyan caption"
expect_row_colour 3 '47m DiskDrive\[80\]' "the first drive highlighted"
if ! screen_text | grep -qF "╚══════Device══════Capacity════════════Blocks═══MBR══sign══════BIOS CHS════len═╝"; then
  echo "FAIL: the drive list's legend is missing"
  FAILURES=$((FAILURES + 1))
fi
keys Down
expect_row_colour 4 '47m DiskDrive\[81\]' "Down in the drive list"
expect_no_row_colour 3 '47m DiskDrive' "the first drive rests"
expect_cursor "79 13" "the cursor on the drive list's bottom-right corner after a move"
keys Up
expect_row_colour 3 '47m DiskDrive\[80\]' "Up back to the first drive"

keys Enter
wait_for "Target Drive[80]" || finish
wait_for "Hit any key to continue." || finish
wait_for "Partition[0]:"
keys Space
wait_row 2 "╔════Select DISK DRIVE with ↑↓ arrow keys"
wait_row 1 "  Function0: Display status of disk dirives and partitions."

start=$(now_ms)
keys Escape
wait_for "EXIT=254" 5
elapsed=$(($(now_ms) - start))
if [ "$elapsed" -gt 900 ]; then
  echo "FAIL: ESC took $elapsed ms to answer"
  FAILURES=$((FAILURES + 1))
fi
# The terminal is back, and the final screen's text stays readable in it.
wait_for "Canceled by [ESC] or [N] key."
wait_for "Select DISK DRIVE with ↑↓ arrow keys"

# --- A terminal of 8 colours: bright colours by bold, the current operation 7 visible -----
echo "== A terminal of 8 colours: bright colours by bold, the current operation 7 visible"
start_pane 100 30 screen --demo
wait_for "Select OPERATION" || finish
keys End
expect_row_colour 10 '30m.*47m Function7:|30;47m Function7:|47m.*30m Function7:' \
  "operation 7 current on light grey under 8 colours"
keys Escape
wait_for "EXIT=254" 5

# --- No colours and no second screen: bold and reverse, nothing left set at the end -------
echo "== No colours and no second screen: bold and reverse, nothing left set at the end"
start_pane 100 30 vt100 --demo
wait_for "Select OPERATION" || finish
keys Down
expect_row_colour 4 '\[(0;)?7m(.\[[0-9;]*m)* Function1:' "the current operation in reverse"
expect_no_row_colour 3 '\[(0;)?7m(.\[[0-9;]*m)* Function0:' "Down leaves operation 0 without reverse"
keys Escape
wait_for "EXIT=254" 5
wait_for "Canceled by [ESC] or [N] key."
if screen_colours | grep -q $'\e\['; then
  echo "FAIL: the text left after the end carries a rendition:"
  screen_colours | cat -v | grep -F '^[[' | head -3
  FAILURES=$((FAILURES + 1))
fi

# --- Japanese texts under --dosv -------------------------------------------------------------
echo "== Japanese texts under --dosv"
start_pane 100 30 tmux-256color --demo --dosv
wait_for "操作機能を" || finish
wait_row 2 "          ┌────操作機能を↑ ↓ キーで選択してください"
wait_row 3 "          │ 機能0: ディスクの接続とパーティションを表示します."
wait_row 11 "          └──────Go:[ENTER]─────Quit:[ESC]──"
keys Enter
wait_row 2 "┌────対象ディスクドライブを↑ ↓ キーで選択してください"
wait_row 1 "  機能0: ディスクの接続とパーティションを表示します."
wait_for "Device──────Capacity"
keys Escape
wait_for "EXIT=254" 5

# --- Ctrl-C ends the run with the terminal restored, exit code 130 ------------------------
echo "== Ctrl-C ends the run with the terminal restored, exit code 130"
start_pane 100 30 tmux-256color --demo
wait_for "Select OPERATION" || finish
keys Down
keys C-c
wait_for "EXIT=130" 5
wait_for "Select OPERATION with ↑↓ arrow keys"

# --- A terminal smaller than 80x25 asks to be enlarged; the resize shows the screen --------
echo "== A terminal smaller than 80x25 asks to be enlarged; the resize shows the screen"
start_pane 70 20 tmux-256color --demo
wait_for "Please enlarge this terminal" || finish
keys Enter  # keys wait while the screen cannot be shown
tmux_cmd resize-window -t pivlorn -x 100 -y 30
wait_row 2 "          ╔════Select OPERATION with ↑↓ arrow keys"
expect_row_colour 3 '47m Function0:' "the menu unchanged by the key pressed while too small"
keys Escape
wait_for "EXIT=254" 5

finish
