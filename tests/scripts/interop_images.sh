#!/bin/bash
# Emulator images made by qemu-img (qcow2, VHD fixed and dynamic, VHDX, VMDK, VDI), holding a
# table from sfdisk and FAT volumes from mkfs.fat: the status report equals the report on the
# same disk as a raw image; a change gives the same sectors as the change of the raw copy,
# qemu-img check passes and the image's own geometry reads back as the target; an NBD export
# served by qemu-nbd works for the listing and the change; no qemu-nbd outlives a run.
# Usage: interop_images.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
pivlorn=$1
source "$(dirname "$0")/need.bash"
need_tools qemu-img qemu-nbd sfdisk mkfs.fat fsck.fat od cmp truncate dd

work=$(mktemp -d)
export TMPDIR=$work  # the private folders of the servers pivlorn starts land here
export XDG_STATE_HOME=$work/state  # the backups of the changes
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
quiet() { "$@" >"$work/tool.log" 2>&1 || { cat "$work/tool.log"; return 1; }; }

# The disk: FAT16 and FAT12 primaries, the end left free (a VHD whose size follows its
# geometry must keep covering the partitions at 255 x 63: 3 cylinders, 48195 sectors).
truncate -s 24M "$work/disk.raw"
printf 'label: dos\nstart=2048, size=32768, type=06\nstart=34816, size=8192, type=01\n' |
  quiet sfdisk -q "$work/disk.raw" || exit 1
quiet mkfs.fat -F 16 --offset 2048 -h 2048 "$work/disk.raw" 16384 || exit 1
quiet mkfs.fat -F 12 --offset 34816 -h 34816 "$work/disk.raw" 4096 || exit 1

if ! qemu-img create -q -f qcow2 "$work/probe.qcow2" 1M ||
   "$pivlorn" --disk "$work/probe.qcow2" /s 2>&1 | grep -q 'no NBD client'; then
  skip_test "this build has no NBD client (Debian packages libnbd-dev pkg-config, then build again)"
fi

# Watches the qemu-nbd processes pivlorn starts: their pids go to a file.
cat >"$work/qemu-nbd-logged" <<EOF
#!/bin/sh
echo \$\$ >>"$work/servers"
exec "$(command -v qemu-nbd)" "\$@"
EOF
chmod +x "$work/qemu-nbd-logged"
export PIVLORN_QEMU_NBD=$work/qemu-nbd-logged
servers_gone() {  # label
  local pid
  for pid in $(cat "$work/servers" 2>/dev/null); do
    kill -0 "$pid" 2>/dev/null && fail "$1: qemu-nbd $pid still runs after the run"
  done
  : >"$work/servers"
  [ -z "$(ls -A "$work" | grep '^pivlorn-')" ] || fail "$1: a private server folder was left behind"
}

be16() { od -An -tu2 --endian=big -j "$2" -N 2 "$1" | tr -d ' '; }
byte() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }
le32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
# The geometry the image's own metadata records, as C/H/S ("" when it has none).
metadata_geometry() {  # format image
  local f=$1 img=$2 size at
  case $f in
    vpc)
      size=$(stat -c %s "$img")
      at=$((size - 512))
      echo "$(be16 "$img" $((at + 56)))/$(byte "$img" $((at + 58)))/$(byte "$img" $((at + 59)))" ;;
    vmdk)
      local c h s
      c=$(grep -a -o 'ddb.geometry.cylinders *= *"[0-9]*"' "$img" | tr -dc 0-9)
      h=$(grep -a -o 'ddb.geometry.heads *= *"[0-9]*"' "$img" | tr -dc 0-9)
      s=$(grep -a -o 'ddb.geometry.sectors *= *"[0-9]*"' "$img" | tr -dc 0-9)
      echo "$c/$h/$s" ;;
    vdi)
      [ "$(le32 "$img" 352)" = 0 ] || echo "$(le32 "$img" 348)/$(le32 "$img" 352)/$(le32 "$img" 356)" ;;
  esac
}
# A VHD footer whose checksum is right (the ones' complement of its byte sum).
vhd_checksum_ok() {  # image offset
  local sum stored
  sum=$(od -An -tu1 -v -j "$2" -N 512 "$1" | tr -s ' ' '\n' | awk 'NF { n++; if (n < 65 || n > 68) s += $1 } END { print s }')
  stored=$(od -An -tu4 --endian=big -j $(($2 + 64)) -N 4 "$1" | tr -d ' ')
  [ $(( (~sum) & 0xFFFFFFFF )) = "$stored" ]
}

check_image() {  # label format create-options
  local label=$1 f=$2 opts=$3 img="$work/$1.img" ref="$work/$1.ref" c h s
  quiet qemu-img create -q -f "$f" ${opts:+-o "$opts"} "$img" 24M || { fail "$label: qemu-img create"; return; }
  quiet qemu-img convert -n -f raw -O "$f" "$work/disk.raw" "$img" || { fail "$label: filling the image"; return; }
  quiet qemu-img convert -f "$f" -O raw "$img" "$ref" || { fail "$label: converting to raw"; return; }

  # The listing: as on the raw copy with the table's geometry, and by default with the
  # metadata's geometry where the format has one.
  "$pivlorn" --disk "$ref" /s >"$work/ref.out" 2>&1
  "$pivlorn" --disk "$img" --geometry-from=table /s >"$work/img.out" 2>&1
  cmp -s "$work/ref.out" "$work/img.out" || { fail "$label: /s differs from the raw copy's"; diff "$work/ref.out" "$work/img.out"; }
  servers_gone "$label listing"
  "$pivlorn" --disk "$img" --check >/dev/null 2>&1
  servers_gone "$label check"
  local meta
  meta=$(metadata_geometry "$f" "$img")
  local legacy=$meta
  if [ -n "$meta" ]; then
    IFS=/ read -r c h s <<<"$meta"
    [ "$c" -gt 1024 ] && c=1024
    legacy=$c/$h/$s
    "$pivlorn" --disk "$ref" --geometry "80=$legacy" /s >"$work/ref.out" 2>&1
  fi
  "$pivlorn" --disk "$img" /s >"$work/img.out" 2>&1
  cmp -s "$work/ref.out" "$work/img.out" ||
    { fail "$label: default /s (metadata $meta) differs"; diff "$work/ref.out" "$work/img.out"; }

  # A dry run names the metadata it would write, and writes nothing.
  cp "$img" "$work/before.img"
  local before_meta
  before_meta=$(metadata_geometry "$f" "$img")
  "$pivlorn" --disk "$img" --dry-run --keys "down enter enter y y" >/dev/null 2>"$work/dry.err"
  cmp -s "$img" "$work/before.img" || fail "$label: the dry run changed the image"
  if [ -n "$before_meta" ] && [ "$before_meta" != "$(( $(stat -c %s "$ref") / 512 / 16065 ))/255/63" ]; then
    grep -q "would set the $f metadata geometry of '$img' to" "$work/dry.err" ||
      { fail "$label: the dry run does not name the metadata"; cat "$work/dry.err"; }
  fi
  servers_gone "$label dry run"

  # The change to 255 x 63 on both; the image converted back holds the same sectors.
  rm -rf "$XDG_STATE_HOME"
  cp "$ref" "$work/ref.op"
  "$pivlorn" --disk "$work/ref.op" --keys "down enter enter y y" >/dev/null 2>&1 || fail "$label: raw change failed"
  "$pivlorn" --disk "$img" --keys "down enter enter y y" >"$work/op.out" 2>"$work/op.err"
  [ $? -eq 0 ] || { fail "$label: change failed"; cat "$work/op.err"; }
  servers_gone "$label change"
  quiet qemu-img convert -f "$f" -O raw "$img" "$work/back.raw" || fail "$label: converting back"
  local size
  size=$(stat -c %s "$work/back.raw")
  if [ "$f" = vpc ]; then
    # qemu sizes these VHDs by their geometry: the disk now ends after the last whole cylinder.
    [ "$size" = $(( $(stat -c %s "$ref") / 512 / 16065 * 16065 * 512 )) ] || fail "$label: size after the change $size"
    cmp -s -n "$size" "$work/back.raw" "$work/ref.op" || fail "$label: sectors differ from the raw change"
  else
    cmp -s "$work/back.raw" "$work/ref.op" || fail "$label: sectors differ from the raw change"
  fi
  dd if="$work/back.raw" of="$work/part.img" bs=512 skip=2048 count=32768 status=none
  quiet fsck.fat -n "$work/part.img" || fail "$label: fsck.fat of the FAT16 volume after the change"
  dd if="$work/back.raw" of="$work/part.img" bs=512 skip=34816 count=8192 status=none
  quiet fsck.fat -n "$work/part.img" || fail "$label: fsck.fat of the FAT12 volume after the change"
  if ! qemu-img check -q -f "$f" "$img" >"$work/check.log" 2>&1 && ! grep -q 'does not support checks' "$work/check.log"; then
    fail "$label: qemu-img check"; cat "$work/check.log"
  fi
  local want="" blocks
  case $f in
    vpc) blocks=$(( $(stat -c %s "$ref") / 512 )); want=$((blocks / 16065))/255/63 ;;
    vmdk) want=$(( $(stat -c %s "$ref") / 512 / 16065 ))/255/63 ;;
    vdi) want=$(( $(stat -c %s "$ref") / 512 / 16065 ))/255/63 ;;
  esac
  [ "$(metadata_geometry "$f" "$img")" = "$want" ] ||
    fail "$label: metadata geometry $(metadata_geometry "$f" "$img"), expected $want"
  if [ "$f" = vpc ]; then
    vhd_checksum_ok "$img" $(( $(stat -c %s "$img") - 512 )) || fail "$label: footer checksum"
    if [ "$label" = vhd-dynamic ]; then
      vhd_checksum_ok "$img" 0 || fail "$label: checksum of the footer copy"
      cmp -s -n 512 "$img" <(tail -c 512 "$img") || fail "$label: the footer copy differs from the footer"
    fi
  fi
  [ -z "$want" ] || grep -q "metadata geometry set to $want" "$work/op.err" ||
    { fail "$label: no line about the metadata"; cat "$work/op.err"; }

  # The backup of the change puts sectors and metadata back.
  local backup
  backup=$(ls "$XDG_STATE_HOME"/pivlorn/*"$label".img-*.pivlorn-backup 2>/dev/null | head -1)
  if [ -z "$backup" ]; then
    fail "$label: no backup"
  else
    "$pivlorn" --restore "$backup" >/dev/null 2>"$work/restore.err" || { fail "$label: restore failed"; cat "$work/restore.err"; }
    [ "$(metadata_geometry "$f" "$img")" = "$before_meta" ] ||
      fail "$label: metadata after the restore $(metadata_geometry "$f" "$img"), expected $before_meta"
    quiet qemu-img convert -f "$f" -O raw "$img" "$work/back.raw" || fail "$label: converting back after the restore"
    cmp -s "$work/back.raw" "$ref" || fail "$label: the restore does not give the sectors back"
    servers_gone "$label restore"
  fi
}

check_image qcow2 qcow2 ""
check_image vhd-fixed vpc "subformat=fixed"
check_image vhd-dynamic vpc "subformat=dynamic"
check_image vhdx vhdx ""
check_image vmdk vmdk ""
check_image vmdk-flat vmdk "subformat=monolithicFlat"
check_image vmdk-split vmdk "subformat=twoGbMaxExtentSparse"
check_image vdi vdi ""

# Truncated images: a clear line and exit code 2, nothing served.
for f in qcow2 vdi vhd-dynamic; do
  head -c 65536 "$work/$f.img" >"$work/cut.img"
  [ "$f" = vhd-dynamic ] && tail -c 512 "$work/$f.img" >>"$work/cut.img"
  "$pivlorn" --disk "$work/cut.img" /s >"$work/out" 2>"$work/err"
  rc=$?
  { [ $rc -eq 2 ] && [ ! -s "$work/out" ] && grep -q "^pivlorn: cannot \(use\|open\) '$work/cut.img'" "$work/err"; } ||
    { fail "truncated $f: exit $rc"; cat "$work/err"; }
done
servers_gone "truncated images"

# An image that another qemu process has open for writing is refused at once; one that
# another process only reads is listed, and refused when it would be written.
qemu-img create -q -f qcow2 "$work/busy.qcow2" 24M
quiet qemu-img convert -n -f raw -O qcow2 "$work/disk.raw" "$work/busy.qcow2"
qemu-nbd -k "$work/busy.sock" -f qcow2 "$work/busy.qcow2" & busy=$!
for _ in $(seq 100); do [ -S "$work/busy.sock" ] && break; sleep 0.02; done
"$pivlorn" --disk "$work/busy.qcow2" /s >/dev/null 2>"$work/err"
rc=$?
[ $rc -eq 2 ] && grep -q 'lock' "$work/err" || { fail "image in use: exit $rc"; cat "$work/err"; }
kill $busy; wait $busy 2>/dev/null
rm -f "$work/busy.sock"
qemu-nbd -r -k "$work/busy.sock" -f qcow2 "$work/busy.qcow2" & busy=$!
for _ in $(seq 100); do [ -S "$work/busy.sock" ] && break; sleep 0.02; done
"$pivlorn" --disk "$work/busy.qcow2" --keys "down enter enter y y" >/dev/null 2>"$work/err"
grep -qF "is open in another program (qemu-nbd, pid $busy) that lets no other program write it (QEMU's lock); not written" \
  "$work/err" || { fail "image read elsewhere: not refused, or the holder not named"; cat "$work/err"; }
kill $busy; wait $busy 2>/dev/null
servers_gone "busy image"
qemu-img convert -f qcow2 -O raw "$work/busy.qcow2" "$work/busy.raw"
cmp -s "$work/busy.raw" "$work/disk.raw" || fail "image read elsewhere: changed"

# An NBD export served here: listing and change through nbd+unix://.
cp "$work/disk.raw" "$work/export.raw"
qemu-nbd -t -k "$work/export.sock" -f raw "$work/export.raw" & server=$!
for _ in $(seq 100); do [ -S "$work/export.sock" ] && break; sleep 0.02; done
uri="nbd+unix:///?socket=$work/export.sock"
"$pivlorn" --disk "$work/disk.raw" /s >"$work/ref.out" 2>&1
"$pivlorn" --disk "$uri" /s >"$work/nbd.out" 2>&1
cmp -s "$work/ref.out" "$work/nbd.out" || { fail "NBD export: /s differs"; diff "$work/ref.out" "$work/nbd.out"; }
cp "$work/disk.raw" "$work/ref.op"
"$pivlorn" --disk "$work/ref.op" --keys "down down enter enter y y" >/dev/null 2>&1
"$pivlorn" --disk "$uri" --keys "down down enter enter y y" >/dev/null 2>"$work/err" || { fail "NBD export: change"; cat "$work/err"; }
kill $server; wait $server 2>/dev/null
cmp -s "$work/export.raw" "$work/ref.op" || fail "NBD export: sectors differ from the raw change"
# A read-only export is listed and refuses the change.
cp "$work/disk.raw" "$work/export.raw"
rm -f "$work/export.sock"
qemu-nbd -r -t -k "$work/export.sock" -f raw "$work/export.raw" & server=$!
for _ in $(seq 100); do [ -S "$work/export.sock" ] && break; sleep 0.02; done
"$pivlorn" --disk "$uri" --keys "down down enter enter y y" >/dev/null 2>"$work/err"
grep -q "pivlorn: '$uri' is exported read-only; not written" "$work/err" || { fail "read-only export: not refused"; cat "$work/err"; }
kill $server; wait $server 2>/dev/null
cmp -s "$work/export.raw" "$work/disk.raw" || fail "read-only export: changed"

# A signal while a server starts ends the server too.
cat >"$work/qemu-nbd-slow" <<EOF
#!/bin/sh
echo \$\$ >>"$work/servers"
sleep 5
exec "$(command -v qemu-nbd)" "\$@"
EOF
chmod +x "$work/qemu-nbd-slow"
PIVLORN_QEMU_NBD=$work/qemu-nbd-slow "$pivlorn" --disk "$work/qcow2.img" /s >/dev/null 2>&1 & run=$!
for _ in $(seq 100); do [ -s "$work/servers" ] && break; sleep 0.02; done
kill -TERM $run
wait $run
rc=$?
[ $rc -eq 143 ] || fail "signal: exit code $rc"
servers_gone "signal"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all image checks passed"
