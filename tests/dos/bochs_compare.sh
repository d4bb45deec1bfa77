#!/bin/bash
# pivlorn.com under Bochs and its own BIOS, booted by the test loader (which stands in for
# DOS), against the Linux build on the same images: /s, /s /c and /s /z print the same bytes on
# both streams and end with the same exit code; operations 2 and 6, keys scripted, leave an
# image byte-identical to the Linux build's.
#
# Bochs's BIOS takes its legacy geometry from the disk's own (physical or translated) CHS, not
# from the partition table, so its C/H/S column differs from what the Linux build derives: the
# test reads the geometry each drive reports in the DOS run's /s listing and tells the Linux
# run the same with --geometry; everything else, the addresses by cylinder included, must
# match byte for byte.
#
# Usage: bochs_compare.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# (exit 77: a tool is missing)
set -u
pivlorn=$1 com=$2 loader=$3 tool=$4
bios=/usr/share/bochs/BIOS-bochs-latest
vgabios=/usr/share/vgabios/vgabios.bin
source "$(dirname "$0")/../scripts/need.bash"
need_tools bochs
[ -f "$bios" ] || skip_test "needs $bios (Debian package bochsbios)"
[ -f "$vgabios" ] || skip_test "needs $vgabios (Debian package vgabios)"
[ -n "$loader" ] && [ -f "$loader" ] || skip_test "needs the boot loader, built with nasm (Debian package nasm)"
need_tools sfdisk mkfs.fat truncate cmp od

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"

# run_dos NAME TAIL KEYS IMAGE...: NAME.out, NAME.err, NAME.code
run_dos() {
  local name=$1 tail=$2 keys=$3
  shift 3
  "$tool" floppy "$loader" "$com" 0x1000 "$tail" "$keys" "$work/$name.floppy" ||
    { fail "$name: no boot floppy"; return; }
  local slots=(ata0-master ata0-slave ata1-master ata1-slave) unit=0
  {
    echo "megs: 16"
    echo "romimage: file=$bios"
    echo "vgaromimage: file=$vgabios"
    echo "floppya: 1_44=$work/$name.floppy, status=inserted"
    echo "boot: floppy"
    echo "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14"
    echo "ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15"
    for image in "$@"; do
      echo "${slots[$unit]}: type=disk, path=$image, mode=flat"
      unit=$((unit + 1))
    done
    echo "com1: enabled=1, mode=file, dev=$work/$name.out"
    echo "com2: enabled=1, mode=file, dev=$work/$name.err"
    echo "com3: enabled=1, mode=file, dev=$work/$name.exit"
    echo 'display_library: rfb, options="timeout=0"'
    echo "log: $work/$name.log"
    echo "info: action=ignore"
    echo "clock: sync=none"
  } >"$work/$name.bochsrc"
  : >"$work/$name.out"; : >"$work/$name.err"; : >"$work/$name.exit"
  # Bochs starts in its debugger: "c" runs the machine until the loader shuts it down.
  printf 'c\nquit\n' | timeout 60 bochs -q -f "$work/$name.bochsrc" >"$work/$name.bochs" 2>&1
  local code
  code=$(sed -n 's/^exit \([0-9]*\)$/\1/p' "$work/$name.exit")
  if [ -z "$code" ]; then
    fail "$name: the DOS run did not end"
    tail -5 "$work/$name.bochs"
    code=none
  fi
  echo "$code" >"$work/$name.code"
}

# The geometry Bochs's BIOS reported for each drive in the group's /s run, by image.
declare -A reported
learn_geometry() {  # DOS_OUT IMAGE...
  local out=$1 line c h s index=0
  shift
  for image in "$@"; do
    line=$(grep -a "^DiskDrive\[$(printf %x $((0x80 + index)))\]" "$out")
    if [[ "$line" =~ ([0-9\ ]{4})/([0-9\ ]{3})/([0-9\ ]{2}), ]]; then
      c=${BASH_REMATCH[1]// /} h=${BASH_REMATCH[2]// /} s=${BASH_REMATCH[3]// /}
      reported[$image]="$c $h $s"
    else
      fail "no geometry for $image in the DOS run"
      reported[$image]="1 1 1"
    fi
    index=$((index + 1))
  done
}
linux_geometry() { echo "${reported[$1]}"; }

make_images
for g in "${!groups[@]}"; do
  # shellcheck disable=SC2206
  images=(${groups[$g]})
  for tail in "/s" "/s /c" "/s /z"; do
    name="g$g-${tail//[ \/]/}"
    run_dos "$name-dos" "$tail" "" "${images[@]}"
    [ "$tail" = "/s" ] && learn_geometry "$work/$name-dos.out" "${images[@]}"
    run_linux "$name-linux" "$tail" "" "${images[@]}"
    same "$name"
  done
done

for op in 2 6; do
  keys="$(printf 'down %.0s' $(seq $op)) enter enter y y"
  for build in dos linux; do
    cp --sparse=always "$work/fat.img" "$work/op$op-$build.img"
    reported[$work/op$op-$build.img]=${reported[$work/fat.img]}
  done
  run_dos "op$op-dos" "" "$keys" "$work/op$op-dos.img"
  run_linux "op$op-linux" "" "$keys" "$work/op$op-linux.img"
  same "op$op"
  cmp -s "$work/fat.img" "$work/op$op-linux.img" && fail "op$op: the Linux build wrote nothing"
  cmp "$work/op$op-dos.img" "$work/op$op-linux.img" || fail "op$op: the images differ"
done
finish
