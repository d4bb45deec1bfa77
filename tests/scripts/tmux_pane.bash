# Sourced by the tmux scripts that run pivlorn in one pane named pivlorn: a tmux server of
# their own on socket $SOCKET, the scratch folder $DIR removed at the end, failures counted.
# (Not a test itself: CTest runs the scripts/*.sh.)
tmux_cmd() { tmux -u -L "$SOCKET" -f /dev/null "$@"; }
cleanup() { tmux_cmd kill-server >/dev/null 2>&1 || true; rm -rf "$DIR"; }
trap cleanup EXIT
FAILURES=0
fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

screen_text() { tmux_cmd capture-pane -p -t pivlorn 2>/dev/null; }
wait_for() {  # wait_for TEXT [SECONDS]
  local i
  for ((i = 0; i < ${2:-10} * 20; ++i)); do
    screen_text | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "timed out waiting for '$1'; the pane shows:"
  screen_text
  return 1
}
keys() {
  tmux_cmd send-keys -t pivlorn "$@"
  sleep 0.2
}
