#!/bin/bash
# A disk that fails part-way through a geometry change: an nbdkit server over an image made by
# sfdisk and mkfs.fat, whose protect filter refuses a write, or whose shell plugin fails a read
# with EIO, at a chosen sector. The run must end with the failed call's status as exit code,
# without "Configured.", and only sector 0's entries and the boot-sector fields written before
# the failure may have changed.
# Usage: fault_nbd_disk.sh /path/to/pivlorn    (exit 77: a tool or the NBD client is missing)
set -u
pivlorn=$1
source "$(dirname "$0")/need.bash"
need_tools nbdkit sfdisk mkfs.fat cmp truncate
nbdkit --filter=protect null --version >/dev/null 2>&1 || skip_test "needs nbdkit's protect filter (Debian package nbdkit)"
nbdkit sh --version >/dev/null 2>&1 || skip_test "needs nbdkit's sh plugin (Debian package nbdkit)"

work=$(mktemp -d)
server=""
stop_server() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && while kill -0 "$server" 2>/dev/null; do sleep 0.05; done
  server=""
}
trap 'stop_server; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Two FAT16 partitions: their boot sectors at 2048 and 10240.
truncate -s 16M "$work/base.img"
printf 'label: dos\nstart=2048, size=8192, type=06\nstart=10240, size=8192, type=06\n' |
  sfdisk -q "$work/base.img" >/dev/null || exit 1
mkfs.fat -F 16 -s 1 --offset 2048 -h 2048 "$work/base.img" 8192 >/dev/null 2>&1 || exit 1
mkfs.fat -F 16 -s 1 --offset 10240 -h 10240 "$work/base.img" 8192 >/dev/null 2>&1 || exit 1

# serve NBDKIT-ARGS...: an nbdkit over a fresh copy of the image, with a backup folder of its
# own (the export is backed up, and each copy is the same disk to the backups).
serve() {
  cp "$work/base.img" "$work/disk.img"
  served=$((${served:-0} + 1))
  export XDG_STATE_HOME=$work/state-$served
  rm -f "$work/sock" "$work/pid"
  nbdkit -U "$work/sock" -P "$work/pid" "$@" || return 1
  for _ in $(seq 100); do [ -s "$work/pid" ] && [ -S "$work/sock" ] && break; sleep 0.05; done
  server=$(cat "$work/pid")
}

# The byte offsets (0-based) where the image differs from the original, one per line.
changed() { cmp -l "$work/base.img" "$work/disk.img" | awk '{print $1 - 1}'; }

# check NAME EXPECTED-CODE ALLOWED-RANGES...: each range "first-last" of byte offsets.
check() {
  local name=$1 code=$2; shift 2
  "$pivlorn" --disk "nbd+unix:///?socket=$work/sock" --keys "down down enter enter y y" \
    >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  stop_server
  if grep -q 'no NBD client' "$work/err"; then skip_test "this build has no NBD client (Debian packages libnbd-dev pkg-config, then build again)"; fi
  [ "$got" = "$code" ] || { fail "$name: exit code $got, not $code"; cat "$work/err"; }
  grep -q 'Configured\.' "$work/err" && fail "$name: reported as configured"
  grep -q ' Unexpected error code\.' "$work/err" || fail "$name: no error message"
  local offset range ok
  for offset in $(changed); do
    ok=0
    for range in "$@"; do
      [ "$offset" -ge "${range%-*}" ] && [ "$offset" -le "${range#*-}" ] && ok=1
    done
    [ $ok = 1 ] || { fail "$name: byte $offset changed"; break; }
  done
}

entries=446-509                                  # sector 0: the four table entries
boot1=$((2048 * 512 + 0x18))-$((2048 * 512 + 0x1B))  # the first boot sector's geometry fields

# The write of sector 0 is refused: nothing may change.
serve --filter=protect file "$work/disk.img" protect=0-511 || exit 1
check "sector 0 write refused" 32

# The write of the second boot sector is refused: sector 0 and the first boot sector changed.
serve --filter=protect file "$work/disk.img" protect=$((10240 * 512))-$((10240 * 512 + 511)) || exit 1
check "second boot sector write refused" 32 $entries $boot1
[ -n "$(changed)" ] || fail "second boot sector write refused: nothing was written before it"

# The read of the second boot sector fails (EIO): the change stops there.
cat > "$work/failing_read.sh" <<SH
#!/bin/bash
bad=$((10240 * 512))
case "\$1" in
  get_size) stat -c %s "$work/disk.img" ;;
  can_write|can_flush) exit 0 ;;
  pread)
    if [ "\$4" -le \$bad ] && [ \$((\$4 + \$3)) -gt \$bad ]; then echo "EIO bad sector" >&2; exit 1; fi
    dd if="$work/disk.img" skip="\$4" count="\$3" iflag=skip_bytes,count_bytes status=none ;;
  pwrite) dd of="$work/disk.img" seek="\$4" oflag=seek_bytes conv=notrunc status=none ;;
  flush) sync "$work/disk.img" ;;
  *) exit 2 ;;
esac
SH
chmod +x "$work/failing_read.sh"
serve sh "$work/failing_read.sh" || exit 1
check "second boot sector read fails" 32 $entries $boot1

[ $failures = 0 ] && echo "all failing-disk checks passed"
exit $((failures > 0))
