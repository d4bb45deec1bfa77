#!/bin/bash
# pivlorn.com in DOSBox-X, a real DOS with extended INT 13h (the npm package "emulators" under
# Node), against the Linux build: /s, /s /c and /s /z print the same bytes on standard output
# and end with the same exit code. Its disks are mounted with a geometry (imgmount -size), and
# its BIOS reports exactly that geometry and C x H x S sectors, so the images are made that
# size and the Linux run is told the same geometry. Standard error goes to DOSBox-X's console
# and is not compared.
#
# Usage: dosbox_compare.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# The package is looked for in $PIVLORN_NPM_DIR/node_modules (default ~/.cache/pivlorn-npm,
# where tests/run_all.sh installs it). Exit 77: Node, the package or a tool is missing.
set -u
pivlorn=$1 com=$2 tool=$4
modules=${PIVLORN_NPM_DIR:-$HOME/.cache/pivlorn-npm}/node_modules
source "$(dirname "$0")/../scripts/need.bash"
need_tools node
[ -d "$modules/emulators" ] ||
  skip_test "needs the npm package emulators in $modules (tests/run_all.sh installs it with npm, Debian package npm)"
need_tools sfdisk mkfs.fat truncate cmp od
driver="$(dirname "$0")/dosbox_run.mjs"

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"

# Two disks of whole cylinders of 16 heads x 63 sectors: FAT16 and FAT12 primaries laid out by
# sfdisk and formatted by mkfs.fat, and an empty disk.
truncate -s $((40 * 16 * 63 * 512)) "$work/fat.img"
printf 'label: dos\nstart=2048, size=20480, type=06\nstart=22528, size=16384, type=01\n' |
  sfdisk -q "$work/fat.img" >/dev/null 2>&1 || fail "sfdisk"
mkfs.fat -F 16 --offset 2048 -h 2048 "$work/fat.img" 10240 >/dev/null 2>&1 || fail "mkfs.fat 16"
mkfs.fat -F 12 --offset 22528 -h 22528 "$work/fat.img" 8192 >/dev/null 2>&1 || fail "mkfs.fat 12"
truncate -s $((20 * 16 * 63 * 512)) "$work/empty.img"
disks=("$work/fat.img:40:16:63" "$work/empty.img:20:16:63")
declare -A reported=(["$work/fat.img"]="40 16 63" ["$work/empty.img"]="20 16 63")
linux_geometry() { echo "${reported[$1]}"; }

for tail in "/s" "/s /c" "/s /z"; do
  name="${tail//[ \/]/}"
  # The emulator itself (WebAssembly under Node) has been seen to crash under heavy load:
  # a run that does not end is tried once more before it counts as a failure.
  ran=false
  for _ in 1 2; do
    if timeout 120 node "$driver" "$modules" "$com" "$work/$name-dos.out" "$tail" "${disks[@]}" \
         >"$work/$name.node" 2>&1; then
      ran=true
      break
    fi
  done
  if $ran; then
    mv "$work/$name-dos.out.code" "$work/$name-dos.code"
  else
    fail "$name: the DOSBox-X run did not end"
    tail -5 "$work/$name.node"
  fi
  run_linux "$name-linux" "$tail" "" "$work/fat.img" "$work/empty.img"
  : >"$work/$name-dos.err"
  : >"$work/$name-linux.err"
  same "$name"
done
finish
