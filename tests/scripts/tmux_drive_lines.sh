#!/usr/bin/env bash
# The drive list in a real terminal (tmux) for images the status report does not list: a
# 4096-byte-sector image, one shorter than four sectors, and a gap in the drive numbers; next
# to them a sparse image of 2^32 sectors.
# Usage: bash tmux_drive_lines.sh /path/to/pivlorn   (exit 77: skipped)
set -u
PIVLORN=${1:-}
source "$(dirname "$0")/need.bash"
need_tools tmux
[ -x "$PIVLORN" ] || { echo "FAIL: no program at '$PIVLORN'"; exit 1; }

SOCKET="pivlorn-lines-$$"
DIR=$(mktemp -d /tmp/pivlorn-lines-XXXXXX)
tmux_cmd() { tmux -u -L "$SOCKET" -f /dev/null "$@"; }
cleanup() { tmux_cmd kill-server >/dev/null 2>&1 || true; rm -rf "$DIR"; }
trap cleanup EXIT

# 80h: an empty 64 MiB image; 81h: 4096-byte sectors; 82h: 1024 bytes; 84h: 2^32 sectors.
truncate -s 64M "$DIR/plain.img"
truncate -s 64M "$DIR/big-sectors.img"
truncate -s 1024 "$DIR/tiny.img"
truncate -s 2T "$DIR/huge.img"

tmux_cmd new-session -d -s pivlorn -x 100 -y 30 \
  "env LANG=C.UTF-8 TERM=xterm-256color '$PIVLORN' --disk 80='$DIR/plain.img' \
   --disk 81='$DIR/big-sectors.img' --sector-size 81=4096 --disk 82='$DIR/tiny.img' \
   --disk 84='$DIR/huge.img'; echo EXIT=\$?; sleep 600"

wait_for() {  # wait_for TEXT: until the screen shows TEXT (5 s at most)
  local i
  for i in $(seq 1 50); do
    tmux_cmd capture-pane -p -t pivlorn 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "FAIL: the screen never showed: $1"
  tmux_cmd capture-pane -p -t pivlorn
  exit 1
}

wait_for "Select OPERATION"
tmux_cmd send-keys -t pivlorn Enter
wait_for "Select DISK DRIVE"

expected=(
  "║ DiskDrive[80]      64 MB (   0 GB)  00020000        (none)   130/ 16/63, 512 ║"
  "║ DiskDrive[81]   !!! Inaccessible !!!                                         ║"
  "║ DiskDrive[82]   !!! MBR I/O error !!!                                        ║"
  "║ DiskDrive[83]   !!! Inaccessible !!!                                         ║"
  "║ DiskDrive[84] 2097152 MB (2048 GB) 100000000        (none)  1024/255/63, 512 ║"
)
screen=$(tmux_cmd capture-pane -p -t pivlorn)
failures=0
for row in 0 1 2 3 4; do
  line=$(printf '%s\n' "$screen" | sed -n "$((row + 4))p" | sed 's/ *$//')
  if [ "$line" != "${expected[$row]}" ]; then
    echo "FAIL: drive list row $row"
    echo "  got:      '$line'"
    echo "  expected: '${expected[$row]}'"
    failures=$((failures + 1))
  fi
done

tmux_cmd send-keys -t pivlorn Escape
wait_for "EXIT=254"
[ "$failures" -eq 0 ] && echo "PASS: drive list lines" || exit 1
