#!/bin/bash
# The qemu-nbd a run starts listens on the run's private Unix socket and nowhere else, even
# when PIVLORN_QEMU_NBD is a wrapper that starts the real one as its child; and the run ends
# the whole process group: no server outlives the run.
# Usage: qemu_nbd_wrapper.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
. "$(dirname "$0")/need.bash"
pivlorn=$1
need_tools qemu-img qemu-nbd sfdisk mkfs.fat timeout cmp
work=$(mktemp -d)
end_servers() {
  local pid
  for pid in $(cat "$work/servers" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
}
trap 'end_servers; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state TMPDIR=$work/tmp
mkdir "$TMPDIR"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

truncate -s 32M "$work/raw.img"
printf 'label: dos\nstart=2048, size=40960, type=6\n' | sfdisk -q "$work/raw.img" >/dev/null 2>&1 &&
  mkfs.fat -F 16 --offset 2048 -g 255/63 "$work/raw.img" 40960 >/dev/null 2>&1 &&
  qemu-img convert -q -f raw -O qcow2 "$work/raw.img" "$work/original.qcow2" ||
  skip_test "the image cannot be made"

# A wrapper that forks: the real server is its child, with another pid than the one started.
cat >"$work/wrapper" <<WRAPPER
#!/bin/bash
"$(command -v qemu-nbd)" "\$@" &
echo \$! >>"$work/servers"
wait \$!
WRAPPER
chmod +x "$work/wrapper"
export PIVLORN_QEMU_NBD=$work/wrapper

# The TCP sockets a process listens on (local addresses from /proc/net/tcp and tcp6).
tcp_listeners() {
  local pid=$1 inode
  for inode in $(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p'); do
    awk -v inode="$inode" '$4 == "0A" && $10 == inode { print $2 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
  done
}

# run NAME ARGS...: a run with the wrapper, watched while it lasts; then no server may stay.
run() {
  local name=$1 pid listening=""
  shift
  rm -f "$work/servers"
  timeout 20 "$pivlorn" --disk "$work/disk.qcow2" "$@" >"$work/out" 2>"$work/err" &
  local runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    for pid in $(cat "$work/servers" 2>/dev/null); do
      [ -z "$listening" ] && listening=$(tcp_listeners "$pid" | head -1)
    done
    sleep 0.02
  done
  wait "$runner"
  code=$?
  if grep -q 'NBD client\|pivlorn-nbd' "$work/err"; then skip_test "this build has no NBD client"; fi
  [ -s "$work/servers" ] || fail "$name: the wrapper never started a server"
  [ -z "$listening" ] || fail "$name: the server listened on TCP (address:port $listening in hex)"
  for _ in $(seq 60); do
    local alive=""
    for pid in $(cat "$work/servers" 2>/dev/null); do kill -0 "$pid" 2>/dev/null && alive+=" $pid"; done
    [ -z "$alive" ] && break
    sleep 0.05
  done
  [ -z "$alive" ] || { fail "$name: a server outlives the run:$alive"; end_servers; }
}

cp "$work/original.qcow2" "$work/disk.qcow2"
run "status" /s
[ "$code" = 0 ] || { fail "status: exit code $code"; cat "$work/err"; }
grep -q 'FAT16' "$work/out" || fail "status: the disk was not read through the server"
run "change" --change 80=2 --yes
[ "$code" = 0 ] || { fail "change: exit code $code"; cat "$work/err"; }
qemu-img compare -q "$work/disk.qcow2" "$work/original.qcow2" && fail "change: the image was not written"
[ -z "$(ls -A "$TMPDIR")" ] || fail "private folders stay: $(ls -A "$TMPDIR")"
[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
