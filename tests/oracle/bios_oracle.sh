#!/bin/bash
# The BIOS families' predictions against the BIOSes themselves. Sparse images of 20 MiB to
# 10 GiB, each with one of several partition tables, are attached to QEMU with SeaBIOS
# (-machine pc IDE with bios-chs-trans auto and lba, -machine q35 AHCI, virtio-blk) and to
# Bochs with its BIOS (translation auto, none, lba); a boot floppy asks INT 13h AH=08h for
# disk 80h. What SeaBIOS writes to its debug console (PCHS, translation, LCHS) or the Bochs
# BIOS to its log, and the AH=08h answer, must equal what bios_predict predicts for that
# family, field by field.
#
# The tier "dosbox" does the same with DOSBox-X (the npm package "emulators", which holds the
# image in memory: images up to 1 GiB): IMGMOUNT without -size, then a DOS program asks
# AH=08h. The package is looked for in $PIVLORN_NPM_DIR/node_modules (default
# ~/.cache/pivlorn-npm).
#
# Usage: bios_oracle.sh BIOS_PREDICT qemu-bochs|dosbox (exit 77: a tool is missing)
set -u
predict=$1 tier=$2
here=$(cd "$(dirname "$0")" && pwd)
command -v nasm >/dev/null 2>&1 || { echo "skipped: nasm is missing (Debian: nasm)"; exit 77; }
if [ "$tier" = qemu-bochs ]; then
  qemu=$(command -v qemu-system-i386 || command -v qemu-system-x86_64 || true)
  bios=/usr/share/bochs/BIOS-bochs-latest vgabios=/usr/share/vgabios/vgabios.bin
  [ -n "$qemu" ] || { echo "skipped: QEMU is missing (Debian: qemu-system-x86)"; exit 77; }
  command -v bochs >/dev/null 2>&1 || { echo "skipped: Bochs is missing (Debian: bochs)"; exit 77; }
  [ -f "$bios" ] || { echo "skipped: the Bochs BIOS is missing (Debian: bochsbios)"; exit 77; }
  [ -f "$vgabios" ] || { echo "skipped: the VGA BIOS is missing (Debian: vgabios)"; exit 77; }
  sizes=(20M 500M 1G 2G 4G 10G)
else
  modules=${PIVLORN_NPM_DIR:-$HOME/.cache/pivlorn-npm}/node_modules
  command -v node >/dev/null 2>&1 || { echo "skipped: node is missing (Debian: nodejs)"; exit 77; }
  [ -d "$modules/emulators" ] || { echo "skipped: the npm package emulators is missing in $modules"; exit 77; }
  sizes=(20M 500M 1G)
fi

work=$(mktemp -d)
[ -n "${PIVLORN_ORACLE_KEEP:-}" ] && echo "work folder: $work"
trap '[ -n "${PIVLORN_ORACLE_KEEP:-}" ] || rm -rf "$work"' EXIT
tables=(cyl:255:63 cyl:16:63 empty mib:255:63 mib:16:63)
# Tables that lead a table reader to an odd geometry (few heads and sectors, a 1 MiB-aligned
# end that leaves the last cylinder part-used), and those that reach DOSBox-X's other rules:
# an LBA partition type, an MBR without code, a size of whole 16 x 63 cylinders.
extra=(20M=cyl:4:17 500M=mib:16:17 1G=cyl:64:32 4G=mib:128:63 500M=mib:255:63:0c
       1G=mib:16:63:06:bare 516096000=mib:16:63)

# compare CASE FAMILY MEASURED: MEASURED is "C H S MAXCYL PC PH PS TRANSLATION" as the BIOS
# reported it (PC PH PS: 0 0 0 when the BIOS does not say); one line per difference.
compare() {
  local case=$1 family=$2 measured=$3 image=$4 predicted
  predicted=$("$predict" predict "$image" "$family") || { echo "FAIL $case $family: bios_predict failed"; return; }
  read -r c h s m pc ph ps entry rule translation <<<"$predicted"
  read -r mc mh ms mm mpc mph mps mt <<<"$measured"
  translation=${translation#*.}
  translation=${translation%-trunc}
  [ "$translation" = rechs ] && translation=r-echs
  local want="$c/$h/$s max $m" got="$mc/$mh/$ms max $mm"
  if [ "$mpc" != 0 ]; then
    want+=" pchs $pc/$ph/$ps $translation" got+=" pchs $mpc/$mph/$mps $mt"
  fi
  if [ "$c" = unknown ] || [ "$want" != "$got" ]; then
    echo "FAIL $case $family: predicted $want ($rule), the BIOS reported $got"
  else
    echo "ok $case $family: $got ($rule)"
  fi
}

# The AH=08h line "int13-08 AX CX DX FLAGS" as "MAXCYL H S", or "failed".
int13_fields() {
  local line ax cx dx flags
  line=$(grep -a -o 'int13-08 [0-9A-F]\{4\} [0-9A-F]\{4\} [0-9A-F]\{4\} [0-9A-F]\{4\}' "$1" | head -1)
  read -r _ ax cx dx flags <<<"$line"
  if [ -z "$flags" ] || (( 16#$flags & 1 )) || (( 16#$ax >> 8 )); then
    echo failed
    return
  fi
  echo "$(( (16#$cx >> 8) | ((16#$cx & 0xC0) << 2) )) $(( (16#$dx >> 8) + 1 )) $(( 16#$cx & 0x3F ))"
}

# The BIOS's geometry line "PCHS=c/h/s translation=T LCHS=c/h/s" as "C H S PC PH PS T".
geometry_fields() {
  local line
  line=$(grep -a -o 'PCHS=[0-9]*/[0-9]*/[0-9]* translation=[a-z-]* *LCHS=[0-9]*/[0-9]*/[0-9]*' "$1" | head -1)
  [[ "$line" =~ PCHS=([0-9]+)/([0-9]+)/([0-9]+)\ translation=([a-z-]+)\ *LCHS=([0-9]+)/([0-9]+)/([0-9]+) ]] ||
    { echo failed; return; }
  echo "${BASH_REMATCH[5]} ${BASH_REMATCH[6]} ${BASH_REMATCH[7]} ${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]}"
}

# measured GEOMETRY_FILE INT13_FILE: "C H S MAXCYL PC PH PS T", or "failed ..." with the reason.
measured() {
  local g i
  g=$(geometry_fields "$1") i=$(int13_fields "$2")
  if [ "$g" = failed ] || [ "$i" = failed ]; then
    echo "failed: no geometry line or no AH=08h answer"
    return
  fi
  read -r c h s pc ph ps t <<<"$g"
  read -r m ih is <<<"$i"
  if [ "$ih $is" != "$h $s" ]; then
    echo "failed: AH=08h says $ih heads and $is sectors, the geometry line $h/$s"
    return
  fi
  echo "$c $h $s $m $pc $ph $ps $t"
}

qemu_run() {  # CASE FAMILY IMAGE MACHINE DEVICE...
  local case=$1 family=$2 image=$3 machine=$4 log
  shift 4
  log=$work/$case-${family//,/-}.log
  timeout 30 "$qemu" -machine "$machine" -display none -no-reboot -m 16 -boot a \
    -drive "file=$work/probe.img,if=floppy,format=raw,readonly=on" \
    -drive "file=$image,format=raw,if=none,id=d0,file.locking=off" "$@" \
    -chardev "file,id=debug,path=$log" -device isa-debugcon,iobase=0x402,chardev=debug \
    -device isa-debug-exit,iobase=0x501,iosize=1 >/dev/null 2>&1
  local m
  m=$(measured "$log" "$log")
  if [[ "$m" == failed* ]]; then echo "FAIL $case $family: $m"; else compare "$case" "$family" "$m" "$image"; fi
}

bochs_run() {  # CASE TRANSLATION IMAGE
  local case=$1 translation=$2 image=$3 rc=$work/$1-bochs-$2
  {
    echo "megs: 16"
    echo "romimage: file=$bios"
    echo "vgaromimage: file=$vgabios"
    echo "floppya: 1_44=$work/probe.img, status=inserted"
    echo "boot: floppy"
    echo "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14"
    echo "ata0-master: type=disk, path=$image, mode=flat, cylinders=0, heads=16, spt=63, translation=$translation"
    echo 'display_library: rfb, options="timeout=0"'
    echo "log: $rc.log"
    echo "clock: sync=none"
  } >"$rc.bochsrc"
  # Bochs 2.7 now and then crashes (mostly on its way out, after the log is written; under
  # load sooner): up to two retries.
  local m try
  for try in 1 2 3; do
    { printf 'c\nquit\n' | timeout 60 bochs -q -f "$rc.bochsrc" >"$rc.out" 2>&1; } 2>/dev/null
    rm -f "$image.lock"
    m=$(measured "$rc.log" "$rc.log")
    [[ "$m" == failed* ]] || break
    cp "$rc.out" "$rc.out.$try"
  done
  if [[ "$m" == failed* ]]; then echo "FAIL $case bochs,$translation: $m"; else compare "$case" "bochs,$translation" "$m" "$image"; fi
}

dosbox_run() {  # CASE IMAGE
  local case=$1 image=$2 out=$work/$1.dosbox try line i m h s
  # The WebAssembly build crashes now and then ("null function"), more often under load: up
  # to five retries.
  for try in 1 2 3 4 5 6; do
    timeout 120 node "$here/dosbox_imgmount.mjs" "$modules" "$work/probe.com" "$image" "$out" \
      >"$out.node" 2>&1 && break
  done
  line=$(grep -a -o 'auto detection: -size [0-9,]*' "$out" 2>/dev/null | head -1)
  i=$(int13_fields "$out" 2>/dev/null)
  if [ "$i" = failed ]; then
    echo "FAIL $case dosboxx: no AH=08h answer after $try runs: $(grep -a -o -m1 'dosbox_imgmount: .*\|[A-Za-z]*Error[: ].\{0,80\}' "$out.node")"
    return
  fi
  read -r m h s <<<"$i"
  # AH=08h gives the cylinders only as the maximum (no cylinders are reserved here: C - 1).
  compare "$case" dosboxx,old "$((m + 1)) $h $s $m 0 0 0 -" "$image" | sed "s|\$| [${line:-no detection}]|"
}

# One image: every family, one after the other (Bochs locks the image while it runs).
run_image() {  # CASE IMAGE
  local case=$1 image=$2
  qemu_run "$case" qemu-pc "$image" pc -device ide-hd,drive=d0,bus=ide.0,unit=0
  qemu_run "$case" qemu-pc,lba "$image" pc -device ide-hd,drive=d0,bus=ide.0,unit=0,bios-chs-trans=lba
  qemu_run "$case" qemu-q35 "$image" q35 -device ide-hd,drive=d0,bus=ide.0
  qemu_run "$case" qemu-virtio "$image" pc -device virtio-blk-pci,drive=d0
  for translation in auto none lba; do bochs_run "$case" "$translation" "$image"; done
}

cases=()
for size in "${sizes[@]}"; do
  for table in "${tables[@]}"; do cases+=("$size=$table"); done
done
for e in "${extra[@]}"; do
  [ "$tier" = dosbox ] && [ "${e%%=*}" = 4G ] && continue
  cases+=("$e")
done
for c in "${cases[@]}"; do
  image=$work/${c//[=:]/-}.img
  truncate -s "${c%%=*}" "$image"
  "$predict" table "$image" "${c#*=}" || { echo "FAIL $c: no table"; exit 1; }
done

if [ "$tier" = qemu-bochs ]; then
  nasm -f bin -o "$work/probe.bin" "$here/int13_probe.asm" || exit 1
  truncate -s 1440K "$work/probe.img"
  dd if="$work/probe.bin" of="$work/probe.img" conv=notrunc status=none
  export -f run_image qemu_run bochs_run measured geometry_fields int13_fields compare
  export predict qemu bios vgabios work
  printf '%s\n' "${cases[@]}" |
    xargs -P 4 -I{} bash -c 'c={}; run_image "$c" "$work/$(echo "${c//[=:]/-}").img"' >"$work/results"
else
  nasm -f bin -DCOM -o "$work/probe.com" "$here/int13_probe.asm" || exit 1
  export -f dosbox_run int13_fields compare
  export predict work here modules
  printf '%s\n' "${cases[@]}" |
    xargs -P 2 -I{} bash -c 'c={}; dosbox_run "$c" "$work/$(echo "${c//[=:]/-}").img"' >"$work/results"
fi

cp "$work/results" "${PIVLORN_ORACLE_RESULTS:-/dev/null}"
grep -c '^ok ' "$work/results" | sed 's/$/ cases agree/'
if grep -q '^FAIL' "$work/results"; then
  grep '^FAIL' "$work/results"
  exit 1
fi
