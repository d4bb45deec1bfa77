#!/bin/bash
# A run on a qcow2 image killed with SIGKILL at random moments while its qemu-nbd starts
# (each connect of the run held back by strace, so that the kill lands before, during and
# after the server takes its client): the server must end with the run, the next run on the
# image must work (no qemu lock left behind), and no private folder of a dead run may stay.
# Usage: kill_image_server.sh /path/to/pivlorn [ROUNDS]    (exit 77: a tool is missing)
set -u
. "$(dirname "$0")/need.bash"
pivlorn=$1
rounds=${2:-30}
need_tools strace sfdisk mkfs.fat qemu-img qemu-nbd cmp
strace -o /dev/null true >/dev/null 2>&1 || skip_test "strace cannot trace here"
work=$(mktemp -d)
export XDG_STATE_HOME=$work/state TMPDIR=$work/tmp
mkdir "$TMPDIR"
# The servers of this script's runs are known by the image path in their command line.
servers() {
  # (a pattern that grep's own command line does not match)
  grep -als -- "file[.]filename=$work/" /proc/[0-9]*/cmdline | sed -n 's|^/proc/\([0-9]*\)/cmdline$|\1|p'
}
end_servers() {
  local pid
  for pid in $(servers); do kill -KILL "$pid" 2>/dev/null; done
}
trap 'end_servers; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL (round $round): $*"
  failures=$((failures + 1))
}

truncate -s 32M "$work/raw.img"
printf 'label: dos\nstart=2048, size=40960, type=6\n' | sfdisk -q "$work/raw.img" >/dev/null 2>&1 &&
  mkfs.fat -F 16 --offset 2048 -g 255/63 "$work/raw.img" 40960 >/dev/null 2>&1 &&
  qemu-img convert -q -f raw -O qcow2 "$work/raw.img" "$work/original.qcow2" ||
  skip_test "the image cannot be made"
"$pivlorn" --disk "$work/original.qcow2" /s >/dev/null 2>"$work/err"
if grep -q 'NBD client\|pivlorn-nbd' "$work/err"; then skip_test "this build has no NBD client"; fi

left=0 clean=0 longest=0
for ((round = 1; round <= rounds; ++round)); do
  cp "$work/original.qcow2" "$work/disk.qcow2"
  rm -rf "$work/state" "$work/pid"
  # Every other round a change: its server is restarted writable, and a writable one left
  # behind holds qemu's write lock.
  if ((round % 2)); then job=(/s); else job=(--change 80=2 --yes); fi
  strace -o /dev/null -e trace=connect -e inject=connect:delay_exit=150000 \
    sh -c 'echo $$ > "$0"; exec "$@"' "$work/pid" "$pivlorn" --disk "$work/disk.qcow2" "${job[@]}" \
    >/dev/null 2>&1 &
  tracer=$!
  sleep "0.$(printf '%03d' $((50 + RANDOM % 450)))"
  [ -s "$work/pid" ] && kill -KILL "$(cat "$work/pid")" 2>/dev/null
  wait "$tracer" 2>/dev/null

  # A server that outlives its run: given ten seconds to end (a writable one flushes the image
  # first, which a busy machine may hold up), then counted and ended.
  for ((waited = 0; waited < 200; ++waited)); do [ -z "$(servers)" ] && break; sleep 0.05; done
  ((waited > longest)) && longest=$waited
  if [ -n "$(servers)" ]; then
    pid=$(servers | head -1)
    fail "a qemu-nbd outlives the killed run: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-100)"
    left=$((left + 1))
    next=$("$pivlorn" --disk "$work/disk.qcow2" /s 2>&1 >/dev/null)
    [ -n "$next" ] && echo "  the next run said: ${next%%$'\n'*}"
    end_servers
    continue
  fi
  "$pivlorn" --disk "$work/disk.qcow2" /s >/dev/null 2>"$work/next.err" ||
    fail "the next run fails: $(head -1 "$work/next.err")"
  stale=$(ls -A "$TMPDIR")
  [ -z "$stale" ] && clean=$((clean + 1)) || fail "private folders stay after the next run: $stale"
  rm -rf "${TMPDIR:?}"/*
done
echo "$rounds rounds: $left left a server running, $clean left nothing behind;" \
  "the slowest server was gone $(((longest + 1) * 50)) ms at most after its run"
[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
