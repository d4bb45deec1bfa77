#!/bin/bash
# The BIOS families' predictions against the BIOSes themselves. Sparse images of 20 MiB to
# 10 GiB, each with one of several partition tables, are attached to QEMU with SeaBIOS
# (-machine pc IDE with bios-chs-trans auto and lba, -machine q35 AHCI, virtio-blk) and to
# Bochs with its BIOS (translation auto, none, lba); a boot floppy asks INT 13h AH=08h for
# disk 80h. What SeaBIOS writes to its debug console (PCHS, translation, LCHS) or the Bochs
# BIOS to its log, and the AH=08h answer, must equal what bios_predict predicts for that
# family, field by field, and so must the prediction of `pivlorn --advise --json` for that
# family (read back by bios_predict advice).
#
# What --advise predicts for a change is checked the same way: on an image whose BIOS
# geometry a change alters, each of operations 1 to 7 is made by pivlorn on a copy, the copy
# booted, and what the BIOS reports compared with what --advise predicted for that change
# before it was made. End to end: on a 1 GiB card formatted for 255 heads, which QEMU's
# -machine pc reports with 64, --change with what `--advise --bios qemu-pc` recommends makes
# QEMU report the recommended geometry, and --advise then finds the card a fixed point.
#
# The tier "dosbox" does the same with DOSBox-X (the npm package "emulators", which holds the
# image in memory: images up to 1 GiB): IMGMOUNT without -size, then a DOS program asks
# AH=08h. The package is looked for in $PIVLORN_NPM_DIR/node_modules (default
# ~/.cache/pivlorn-npm).
#
# Usage: bios_oracle.sh BIOS_PREDICT qemu-bochs|dosbox PIVLORN (exit 77: a tool is missing)
set -u
predict=$1 tier=$2 pivlorn=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v nasm >/dev/null 2>&1 || { echo "skipped: nasm is missing (Debian: nasm)"; exit 77; }
"$predict" recommended /dev/null >/dev/null 2>&1
[ $? = 3 ] && { echo "skipped: --advise --json needs nlohmann-json (Debian: nlohmann-json3-dev)"; exit 77; }
if [ "$tier" = qemu-bochs ]; then
  qemu=$(command -v qemu-system-i386 || command -v qemu-system-x86_64 || true)
  bios=/usr/share/bochs/BIOS-bochs-latest vgabios=/usr/share/vgabios/vgabios.bin
  [ -n "$qemu" ] || { echo "skipped: QEMU is missing (Debian: qemu-system-x86)"; exit 77; }
  command -v bochs >/dev/null 2>&1 || { echo "skipped: Bochs is missing (Debian: bochs)"; exit 77; }
  [ -f "$bios" ] || { echo "skipped: the Bochs BIOS is missing (Debian: bochsbios)"; exit 77; }
  [ -f "$vgabios" ] || { echo "skipped: the VGA BIOS is missing (Debian: vgabios)"; exit 77; }
  sizes=(20M 500M 1G 2G 4G 10G)
  whatif=(1G=fat 512M=mib:16:63 500M=mib:255:63)
else
  modules=${PIVLORN_NPM_DIR:-$HOME/.cache/pivlorn-npm}/node_modules
  command -v node >/dev/null 2>&1 || { echo "skipped: node is missing (Debian: nodejs)"; exit 77; }
  [ -d "$modules/emulators" ] || { echo "skipped: the npm package emulators is missing in $modules"; exit 77; }
  sizes=(20M 500M 1G)
  whatif=(512M=mib:16:63)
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

# The advisor's name of an oracle family.
advise_family() {
  case $1 in
    qemu-pc,*) echo "qemu-pc:${1#*,}" ;;
    qemu-virtio) echo qemu-q35 ;;
    bochs,auto) echo bochs ;;
    bochs,*) echo "bochs:${1#*,}" ;;
    dosboxx,old) echo dosbox-x:old ;;
    *) echo "$1" ;;
  esac
}
advise_families=qemu-pc,qemu-pc:lba,qemu-q35,bochs,bochs:none,bochs:lba,dosbox-x:old

# advise IMAGE [PIVLORN OPTIONS]: pivlorn --advise --json for the oracle's families into
# IMAGE.advice.json; false when it fails.
advise() {
  local image=$1
  shift
  "$pivlorn" --advise --json --bios "$advise_families" "$@" --disk "$image" >"$image.advice.json" 2>"$image.advice.err"
  [ $? -lt 2 ]
}

# compare CASE FAMILY MEASURED IMAGE [ADVICE OPERATION]: MEASURED is "C H S MAXCYL PC PH PS
# TRANSLATION" as the BIOS reported it (PC PH PS: 0 0 0 when the BIOS does not say); one line
# per difference. The prediction is bios_predict's for IMAGE, and --advise's in ADVICE (default
# IMAGE.advice.json) for the disk as it stands, or for the change OPERATION it tried.
compare() {
  local case=$1 family=$2 measured=$3 image=$4 advice=${5:-$4.advice.json} operation=${6:-} predicted advised
  predicted=$("$predict" predict "$image" "$family") || { echo "FAIL $case $family: bios_predict failed"; return; }
  advised=$("$predict" advice "$advice" "$(advise_family "$family")" $operation) ||
    { echo "FAIL $case $family: no --advise prediction"; return; }
  if [ "$advised" != "$predicted" ]; then
    echo "FAIL $case $family: --advise predicts '$advised', bios_predict '$predicted'"
    return
  fi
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

# The BIOS's answer of a QEMU run, "C H S MAXCYL PC PH PS T" or "failed: ...".
qemu_measure() {  # LOG IMAGE MACHINE DEVICE...
  local log=$1 image=$2 machine=$3
  shift 3
  timeout 30 "$qemu" -machine "$machine" -display none -no-reboot -m 16 -boot a \
    -drive "file=$work/probe.img,if=floppy,format=raw,readonly=on" \
    -drive "file=$image,format=raw,if=none,id=d0,file.locking=off" "$@" \
    -chardev "file,id=debug,path=$log" -device isa-debugcon,iobase=0x402,chardev=debug \
    -device isa-debug-exit,iobase=0x501,iosize=1 >/dev/null 2>&1
  measured "$log" "$log"
}

qemu_run() {  # CASE FAMILY IMAGE MACHINE DEVICE...
  local case=$1 family=$2 image=$3 machine=$4 log
  shift 4
  log=$work/$case-${family//,/-}.log
  local m
  m=$(qemu_measure "$log" "$image" "$machine" "$@")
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

dosbox_run() {  # CASE IMAGE [ADVICE OPERATION]
  local case=$1 image=$2 out=$work/$1.dosbox try line i m h s
  # The WebAssembly build crashes now and then ("null function"), more often under load: up
  # to five retries, each after a longer pause, so that a moment of load can pass.
  for try in 1 2 3 4 5 6; do
    timeout 120 node "$here/dosbox_imgmount.mjs" "$modules" "$work/probe.com" "$image" "$out" \
      >"$out.node" 2>&1 && break
    cp "$out.node" "$out.node.$try"
    sleep "$try"
  done
  line=$(grep -a -o 'auto detection: -size [0-9,]*' "$out" 2>/dev/null | head -1)
  i=$(int13_fields "$out" 2>/dev/null)
  if [ "$i" = failed ]; then
    echo "FAIL $case dosboxx: no AH=08h answer after $try runs: $(grep -a -o -m1 'dosbox_imgmount: .*\|[A-Za-z]*Error[: ].\{0,80\}' "$out.node")"
    return
  fi
  read -r m h s <<<"$i"
  # AH=08h gives the cylinders only as the maximum (no cylinders are reserved here: C - 1).
  compare "$case" dosboxx,old "$((m + 1)) $h $s $m 0 0 0 -" "$image" "${3:-}" "${4:-}" |
    sed "s|\$| [${line:-no detection}]|"
}

# One image: every family, one after the other (Bochs locks the image while it runs).
run_image() {  # CASE IMAGE
  local case=$1 image=$2
  advise "$image" || { echo "FAIL $case: pivlorn --advise failed: $(cat "$image.advice.err")"; return; }
  qemu_run "$case" qemu-pc "$image" pc -device ide-hd,drive=d0,bus=ide.0,unit=0
  qemu_run "$case" qemu-pc,lba "$image" pc -device ide-hd,drive=d0,bus=ide.0,unit=0,bios-chs-trans=lba
  qemu_run "$case" qemu-q35 "$image" q35 -device ide-hd,drive=d0,bus=ide.0
  qemu_run "$case" qemu-virtio "$image" pc -device virtio-blk-pci,drive=d0
  for translation in auto none lba; do bochs_run "$case" "$translation" "$image"; done
}

# The changes --advise tried, each made by pivlorn on a copy of the image and booted: what the
# BIOS reports must be what --advise predicted for that change, and what bios_predict predicts
# for the copy. On the card formatted for 255 heads, then the recommendation for QEMU's pc.
whatif_run() {  # CASE IMAGE
  local case=$1 image=$2 op copy m
  advise "$image" || { echo "FAIL $case: pivlorn --advise failed: $(cat "$image.advice.err")"; return; }
  for op in 1 2 3 4 5 6 7; do
    copy=$work/$case-op$op.img
    cp --sparse=always "$image" "$copy"
    # 255: the change wrote the table but found no boot sector to patch.
    "$pivlorn" --disk "$copy" --change "80=$op" --yes --no-backup >"$copy.out" 2>&1
    local code=$?
    if [ $code != 0 ] && [ $code != 255 ]; then
      echo "FAIL $case op $op: the change ended with exit code $code: $(tail -1 "$copy.out")"
      continue
    fi
    if [ "$tier" = dosbox ]; then
      dosbox_run "$case-op$op" "$copy" "$image.advice.json" "$op"
    else
      m=$(qemu_measure "$work/$case-op$op.log" "$copy" pc -device ide-hd,drive=d0,bus=ide.0,unit=0)
      if [[ "$m" == failed* ]]; then echo "FAIL $case op $op qemu-pc: $m"
      else compare "$case op $op" qemu-pc "$m" "$copy" "$image.advice.json" "$op"; fi
    fi
    rm -f "$copy"
  done
  [ "$tier" = qemu-bochs ] && [ "${case#*=}" = fat ] && recommend_run "$case" "$image"
}

recommend_run() {  # CASE IMAGE
  local case="$1 recommended" image=$2 copy=$work/recommended.img rec op heads sectors m
  cp --sparse=always "$image" "$copy"
  "$pivlorn" --advise --json --bios qemu-pc --disk "$copy" >"$copy.json"
  [ $? = 1 ] || { echo "FAIL $case: --advise --bios qemu-pc finds no fault on the card"; return; }
  m=$(qemu_measure "$work/recommended-before.log" "$copy" pc -device ide-hd,drive=d0,bus=ide.0,unit=0)
  read -r _ heads _ <<<"$m"
  [ "$heads" != 255 ] || { echo "FAIL $case: QEMU reports the card's 255 heads already"; return; }
  read -r op heads sectors <<<"$("$predict" recommended "$copy.json")"
  [ "$op" != none ] || { echo "FAIL $case: --advise recommends no change"; return; }
  "$pivlorn" --disk "$copy" --change "80=$op" --yes --no-backup >"$copy.out" 2>&1 ||
    { echo "FAIL $case: --change 80=$op failed: $(tail -1 "$copy.out")"; return; }
  m=$(qemu_measure "$work/recommended-after.log" "$copy" pc -device ide-hd,drive=d0,bus=ide.0,unit=0)
  read -r _ mh ms _ <<<"$m"
  if [ "$mh/$ms" != "$heads/$sectors" ]; then
    echo "FAIL $case: after --change 80=$op QEMU reports $m, not $heads/$sectors"
  elif ! "$pivlorn" --advise --bios qemu-pc --disk "$copy" >/dev/null; then
    echo "FAIL $case: after --change 80=$op --advise still finds the card no fixed point for qemu-pc"
  else
    echo "ok $case: --change 80=$op, QEMU reports $heads/$sectors"
  fi
}

# A job of the runs below: an image of a case, or a what-if of one.
run_job() {  # JOB
  local job=$1
  case $job in
    whatif:*) whatif_run "${job#whatif:}" "$work/whatif-$(echo "${job#whatif:}" | tr '=:' '--').img" ;;
    *) if [ "$tier" = dosbox ]; then dosbox_run "$job" "$work/${job//[=:]/-}.img"
       else run_image "$job" "$work/${job//[=:]/-}.img"; fi ;;
  esac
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
# The what-if images: a table of the oracle's, or "fat", a card as a 255-head machine formats
# it: one active FAT16 partition from LBA 63 to the end of the last whole cylinder of 255 x 63,
# its boot sector saying 255 x 63 (needs sfdisk and mkfs.fat).
jobs=("${cases[@]}")
for w in "${whatif[@]}"; do
  image=$work/whatif-$(echo "$w" | tr '=:' '--').img
  truncate -s "${w%%=*}" "$image"
  if [ "${w#*=}" = fat ]; then
    if ! command -v sfdisk >/dev/null 2>&1 || ! command -v mkfs.fat >/dev/null 2>&1; then
      echo "the what-if of $w is skipped: sfdisk or mkfs.fat is missing (Debian: fdisk dosfstools)"
      continue
    fi
    end=$(( $(stat -c %s "$image") / 512 / 16065 * 16065 ))
    printf 'start=63, size=%d, type=6, bootable\n' $((end - 63)) | sfdisk -q "$image" >/dev/null 2>&1 &&
      mkfs.fat -F 16 -h 63 -g 255/63 --offset 63 "$image" $(((end - 63) / 2)) >/dev/null 2>&1 ||
      { echo "FAIL $w: the card cannot be made"; exit 1; }
  else
    "$predict" table "$image" "${w#*=}" || { echo "FAIL $w: no table"; exit 1; }
  fi
  jobs+=("whatif:$w")
done

if [ "$tier" = qemu-bochs ]; then
  nasm -f bin -o "$work/probe.bin" "$here/int13_probe.asm" || exit 1
  truncate -s 1440K "$work/probe.img"
  dd if="$work/probe.bin" of="$work/probe.img" conv=notrunc status=none
  export -f run_job run_image whatif_run recommend_run qemu_run qemu_measure bochs_run measured geometry_fields \
    int13_fields compare advise advise_family
  export predict pivlorn tier qemu bios vgabios work advise_families
  printf '%s\n' "${jobs[@]}" | xargs -P 4 -I{} bash -c 'run_job "{}"' >"$work/results"
else
  nasm -f bin -DCOM -o "$work/probe.com" "$here/int13_probe.asm" || exit 1
  # Each image's advice first (the emulator holds a copy of the image in memory).
  for c in "${cases[@]}"; do
    advise "$work/${c//[=:]/-}.img" || { echo "FAIL $c: pivlorn --advise failed"; exit 1; }
  done
  export -f run_job dosbox_run whatif_run int13_fields compare advise advise_family
  export predict pivlorn tier work here modules advise_families
  printf '%s\n' "${jobs[@]}" | xargs -P 2 -I{} bash -c 'run_job "{}"' >"$work/results"
fi

cp "$work/results" "${PIVLORN_ORACLE_RESULTS:-/dev/null}"
grep -c '^ok ' "$work/results" | sed 's/$/ cases agree/'
if grep -q '^FAIL' "$work/results"; then
  grep '^FAIL' "$work/results"
  exit 1
fi
