#!/bin/bash
# QEMU's image locks: a raw image that a running qemu-system has open for writing is not
# written (the line names the QEMU process), --check notes it, an emulator image it has open
# is refused at open with the holder named; while a run writes a raw image, QEMU's own tools
# refuse to write it.
# Usage: qemu_locks.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
. "$(dirname "$0")/need.bash"
pivlorn=$1
need_tools qemu-system-x86_64 qemu-img qemu-io sfdisk mkfs.fat strace cmp
work=$(mktemp -d)
qemu=""
stop_qemu() {
  [ -n "$qemu" ] && kill "$qemu" 2>/dev/null && wait "$qemu" 2>/dev/null
  qemu=""
}
trap 'stop_qemu; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

truncate -s 32M "$work/original.img"
printf 'label: dos\nstart=2048, size=40960, type=6\n' | sfdisk -q "$work/original.img" >/dev/null 2>&1 &&
  mkfs.fat -F 16 --offset 2048 -g 255/63 "$work/original.img" 40960 >/dev/null 2>&1 ||
  skip_test "the image cannot be made"

# start_qemu IMAGE FORMAT: a qemu-system held before its first instruction, with the image
# as its disk; waits until it holds the image's locks.
start_qemu() {
  qemu-system-x86_64 -nodefaults -display none -S -drive "file=$1,format=$2" >/dev/null 2>&1 &
  qemu=$!
  local inode
  inode=$(stat -c %i "$1")
  for _ in $(seq 200); do grep -q ":$inode 201 201" /proc/locks && return 0; sleep 0.05; done
  skip_test "qemu-system does not lock the image here"
}

change=(--change 80=2 --yes)
img=$work/disk.img
cp "$work/original.img" "$img"
start_qemu "$img" raw
"$pivlorn" --disk "$img" "${change[@]}" >/dev/null 2>"$work/err"
code=$?
[ "$code" = 3 ] || fail "the change ends with $code, not 3 (write protected)"
line="pivlorn: '$img' is being written by another program (qemu-system-x86_64, pid $qemu), which holds QEMU's write lock on it; not written"
grep -qxF "$line" "$work/err" || { fail "no refusal that names QEMU"; cat "$work/err"; }
cmp -s "$img" "$work/original.img" || fail "the image was written"
# The dry run predicts the refusal: the same line and exit code.
"$pivlorn" --dry-run --disk "$img" "${change[@]}" >/dev/null 2>"$work/dry"
dry=$?
[ "$dry" = "$code" ] || fail "the dry run ends with $dry, the change with $code"
grep -qxF "$line" "$work/dry" || { fail "the dry run does not predict the refusal"; cat "$work/dry"; }
"$pivlorn" --disk "$img" --check >"$work/check" 2>&1
grep -qF "pivlorn: drive 80h: note: '$img' is being written by another program (qemu-system-x86_64, pid $qemu)" \
  "$work/check" || { fail "--check has no note of QEMU"; cat "$work/check"; }
"$pivlorn" --disk "$img" --advise >"$work/advice" 2>&1
sed 's/^pivlorn: *//' "$work/advice" | tr -s ' \n' ' ' | grep -qF "'$img' is being written by another program (qemu-system-x86_64, pid $qemu)" ||
  { fail "--advise has no note of QEMU"; cat "$work/advice"; }
stop_qemu

# An emulator image that QEMU has open: refused at open, the holder named.
qemu-img convert -q -f raw -O qcow2 "$work/original.img" "$work/disk.qcow2"
start_qemu "$work/disk.qcow2" qcow2
"$pivlorn" --disk "$work/disk.qcow2" /s >/dev/null 2>"$work/err"
code=$?
if grep -q 'NBD client\|pivlorn-nbd' "$work/err"; then
  echo "no NBD client: the qcow2 case is skipped"
else
  [ "$code" = 2 ] || fail "the qcow2 image open in QEMU: exit code $code, not 2"
  grep -qF "(held by qemu-system-x86_64, pid $qemu)" "$work/err" || { fail "the qcow2 refusal names no holder"; cat "$work/err"; }
fi
stop_qemu

# An emulator image that another program only reads, keeping writers off (a read-only
# qemu-nbd): listed, its change refused, and the dry run says so too, though this run's own
# server holds the same kind of lock.
if [ "$code" = 2 ] && ! grep -q 'NBD client\|pivlorn-nbd' "$work/err"; then
  rm -f "$work/busy.sock"
  qemu-nbd -r -k "$work/busy.sock" -f qcow2 "$work/disk.qcow2" >/dev/null 2>&1 &
  qemu=$!
  for _ in $(seq 100); do [ -S "$work/busy.sock" ] && break; sleep 0.02; done
  line="pivlorn: '$work/disk.qcow2' is open in another program (qemu-nbd, pid $qemu) that lets no other program write it (QEMU's lock); not written"
  for mode in real dry; do
    extra=(); [ $mode = dry ] && extra=(--dry-run)
    "$pivlorn" "${extra[@]}" --disk "$work/disk.qcow2" "${change[@]}" >/dev/null 2>"$work/err"
    code=$?
    [ "$code" = 3 ] || fail "qcow2 read elsewhere, $mode run: exit code $code, not 3"
    grep -qxF "$line" "$work/err" || { fail "qcow2 read elsewhere, $mode run: no refusal naming qemu-nbd"; cat "$work/err"; }
  done
  stop_qemu
fi

# Without QEMU the change is made; while it writes (each flush held back), QEMU's tools may not
# write the image.
cp "$work/original.img" "$img"
strace -o /dev/null -e trace=fdatasync -e inject=fdatasync:delay_exit=400000 \
  "$pivlorn" --no-backup --disk "$img" "${change[@]}" >/dev/null 2>"$work/err" &
run=$!
sleep 0.5
qemu-io -f raw -c 'write 0 512' "$img" >"$work/io" 2>&1 && fail "qemu-io wrote the image during the change"
grep -q 'lock' "$work/io" || { fail "qemu-io was not refused by the lock"; cat "$work/io"; }
wait "$run" || { fail "the change without QEMU failed"; cat "$work/err"; }
cmp -s "$img" "$work/original.img" && fail "the change without QEMU wrote nothing"
[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
