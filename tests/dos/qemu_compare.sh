#!/bin/bash
# pivlorn.com under QEMU with SeaBIOS, booted by the test loader (which stands in for DOS),
# against the Linux build on the same images: /s, /s /c and /s /z print the same bytes on both
# streams and end with the same exit code, with the program placed where its sector buffer
# has to avoid a physical 64 KiB boundary too, and as on a DOS/V machine; operations 2 and 6, keys scripted, leave an
# image byte-identical to the Linux build's (the menu never offers operation 7).
#
# Both builds are given the same legacy geometry: QEMU hands SeaBIOS the geometry that the
# Linux build derives from the image (lcyls/lheads/lsecs), SeaBIOS keeps its last cylinder
# back and tops heads at 255, and the Linux run is told, with --geometry, what SeaBIOS then
# reports. So the C/H/S column shows, for example, 1023/255/63 for a large disk on both.
#
# Usage: qemu_compare.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# (exit 77: a tool is missing)
set -u
pivlorn=$1 com=$2 loader=$3 tool=$4 elf=$5
qemu=$(command -v qemu-system-i386 || command -v qemu-system-x86_64 || true)
source "$(dirname "$0")/../scripts/need.bash"
[ -n "$qemu" ] || need_tools qemu-system-i386
[ -n "$loader" ] && [ -f "$loader" ] || skip_test "needs the boot loader, built with nasm (Debian package nasm)"
need_tools sfdisk mkfs.fat truncate cmp od nm

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"

# The geometry SeaBIOS reports for an image once QEMU hands it the Linux build's: "C H S".
linux_geometry() {
  local c h s
  read -r c h s < <("$tool" geometry "$1")
  [ "$c" -gt 1023 ] && c=1023
  [ "$h" -gt 255 ] && h=255
  echo "$c $h $s"
}

# run_dos NAME SEGMENT TAIL KEYS IMAGE...: NAME.out, NAME.err, NAME.code
run_dos() {
  local name=$1 segment=$2 tail=$3 keys=$4
  shift 4
  "$tool" floppy "$loader" "$com" "$segment" "$tail" "$keys" "$work/$name.floppy" ${mode:-} ||
    { fail "$name: no boot floppy"; return; }
  local args=() unit=0 c h s
  for image in "$@"; do
    read -r c h s < <(linux_geometry "$image")
    args+=(-drive "file=$image,format=raw,if=none,id=d$unit"
           -device "ide-hd,drive=d$unit,bus=ide.$((unit / 2)),unit=$((unit % 2)),lcyls=$((c + 1)),lheads=$h,lsecs=$s")
    unit=$((unit + 1))
  done
  : >"$work/$name.out"; : >"$work/$name.err"; : >"$work/$name.exit"
  timeout 60 "$qemu" -display none -no-reboot -m 4 -boot a \
    -serial "file:$work/$name.out" -serial "file:$work/$name.err" -serial "file:$work/$name.exit" \
    -device isa-debug-exit,iobase=0x501,iosize=1 \
    -drive "file=$work/$name.floppy,if=floppy,format=raw" "${args[@]}" >/dev/null 2>&1
  local status=$? code
  code=$(sed -n 's/^exit \([0-9]*\)$/\1/p' "$work/$name.exit")
  if [ -z "$code" ]; then
    fail "$name: the DOS run did not end (QEMU status $status)"
    code=none
  elif [ $(( ((code << 1) | 1) & 255 )) -ne "$status" ]; then
    fail "$name: QEMU ended with $status for exit code $code"
  fi
  echo "$code" >"$work/$name.code"
}

make_images
for g in "${!groups[@]}"; do
  # shellcheck disable=SC2206
  images=(${groups[$g]})
  for tail in "/s" "/s /c" "/s /z"; do
    name="g$g-${tail//[ \/]/}"
    run_dos "$name-dos" 0x1000 "$tail" "" "${images[@]}"
    run_linux "$name-linux" "$tail" "" "${images[@]}"
    same "$name"
  done
done

# Loaded where the program's sector buffer crosses a physical 64 KiB boundary 1 KiB in (the
# loader's BIOS refuses a 4-sector read there), the program prints the same.
area=$(nm "$elf" | sed -n 's/^\([0-9a-f]*\) . pcdos_sector_buffer$/\1/p')
segment=$(( (((0xFC00 - 0x$area) & 0xFFFF) >> 4) + 0x1000 ))
# shellcheck disable=SC2206
images=(${groups[0]})
run_dos "high-dos" "$segment" "/s" "" "${images[@]}"
cp "$work/g0-s-linux.out" "$work/high-linux.out"
cp "$work/g0-s-linux.err" "$work/high-linux.err"
cp "$work/g0-s-linux.code" "$work/high-linux.code"
same high

# As on a Japanese DOS/V machine (the loader answers INT 15h AX=4900h and gives a Shift-JIS
# lead-byte table): the Japanese texts, through the program's copy of DOS's table.
dosv=dosv mode=dosv
for g in 0 3; do
  # shellcheck disable=SC2206
  images=(${groups[$g]})
  run_dos "dosv$g-dos" 0x1000 "/s" "" "${images[@]}"
  run_linux "dosv$g-linux" "/s" "" "${images[@]}"
  same "dosv$g"
done
dosv= mode=

# With only 64 KiB of DOS memory beyond the program there is no room for a transfer buffer
# that starts on a 64 KiB boundary: the program says so and ends, before it reads any disk.
mode=lowmemory
run_dos "lowmemory" 0x1000 "/s" "" "$work/fat.img"
mode=
printf 'pivlorn: not enough memory\r\n' | cmp -s - "$work/lowmemory.out" ||
  fail "lowmemory: $(od -c "$work/lowmemory.out" | head -3)"
[ "$(cat "$work/lowmemory.code")" = 127 ] || fail "lowmemory: exit code $(cat "$work/lowmemory.code")"

# Rewrites, keys scripted: operation 2 (16 heads, 63 sectors) and 6 (64 heads, 32 sectors).
for op in 2 6; do
  keys="$(printf 'down %.0s' $(seq $op)) enter enter y y"
  for build in dos linux; do
    cp --sparse=always "$work/fat.img" "$work/op$op-$build.img"
  done
  run_dos "op$op-dos" 0x1000 "" "$keys" "$work/op$op-dos.img"
  run_linux "op$op-linux" "" "$keys" "$work/op$op-linux.img"
  same "op$op"
  cmp -s "$work/fat.img" "$work/op$op-linux.img" && fail "op$op: the Linux build wrote nothing"
  cmp "$work/op$op-dos.img" "$work/op$op-linux.img" || fail "op$op: the images differ"
done

finish
