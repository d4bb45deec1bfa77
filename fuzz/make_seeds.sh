#!/usr/bin/env bash
# Makes the seed inputs and the disk dictionary of the fuzz targets from disks that real
# tools build: partition tables by sfdisk and sgdisk, boot sectors by mkfs.fat, mkntfs and
# mkfs.exfat. Only the sectors the program reads (sector 0, 1 and 2, the EBRs, the first
# sectors of each partition and the boot-sector copies) go into a seed, so the seeds stay
# small. Run it from anywhere; it rewrites fuzz/seeds/ and fuzz/disk.dict.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in sfdisk sgdisk mkfs.fat mkntfs mkfs.exfat od dd truncate; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin:/sbin
  command -v "$tool" >/dev/null || { echo "make_seeds: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$here/seeds/disk" "$here/seeds/change"
mkdir -p "$here/seeds/disk" "$here/seeds/change"
dict_boot="$work/dict"
: > "$dict_boot"

le() {  # value, bytes: the value little-endian as printf escapes
  local v=$1 n=$2 out=""
  for ((i = 0; i < n; i++)); do out+=$(printf '\\x%02x' $((v & 255))); v=$((v >> 8)); done
  printf "$out"
}
sector_is_zero() { [ -z "$(dd if="$1" bs=512 skip="$2" count=1 status=none | tr -d '\0' | head -c1)" ]; }
le32_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# seed NAME IMAGE LBA...: the header (512-byte sectors, drive 80h, geometry derived, the
# image's size) and one record per named sector that is not all zeros.
seed() {
  local name=$1 image=$2; shift 2
  local total=$(( $(stat -c %s "$image") / 512 ))
  local out="$here/seeds/disk/$name"
  { printf '\x00\x00\x00'; le "$total" 8; le 0 5; } > "$out"
  local seen=" "
  for lba in "$@"; do
    [[ "$seen" == *" $lba "* ]] && continue
    seen+="$lba "
    [ "$lba" -lt "$total" ] || continue
    sector_is_zero "$image" "$lba" && [ "$lba" != 0 ] && continue
    { printf '\x00'; le "$lba" 4; dd if="$image" bs=512 skip="$lba" count=1 status=none; } >> "$out"
  done
}

# The sectors the program reads on an MBR disk: 0..2, each primary partition's first
# sectors, its copies (FAT32 at +6, NTFS at its end), and the EBR chain of extended ones.
mbr_sectors() {
  local image=$1 list="0 1 2"
  while read -r start size type; do
    list+=" $start $((start + 1)) $((start + 6)) $((start + size - 1))"
    case $type in
      5|f|85)
        local ebr=$start
        for ((k = 0; k < 40; k++)); do
          list+=" $ebr $((ebr + $(le32_at "$image" $((ebr * 512 + 454)))))"
          local next; next=$(le32_at "$image" $((ebr * 512 + 470)))
          [ "$next" = 0 ] && break
          ebr=$((start + next))
        done;;
    esac
  done < <(sfdisk -d "$image" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p')
  echo "$list"
}

# format IMAGE START SIZE COMMAND...: runs the mkfs command on a file of the partition's
# size and puts the result into the image at START.
format() {
  local image=$1 start=$2 size=$3; shift 3
  local part="$work/part"
  rm -f "$part"; truncate -s $((size * 512)) "$part"
  "$@" "$part" >/dev/null 2>&1
  dd if="$part" of="$image" bs=512 seek="$start" conv=notrunc,sparse status=none
  dd if="$part" bs=1 skip=3 count=8 status=none >> "$dict_boot"; echo >> "$dict_boot"
  rm -f "$part"
}

img="$work/disk.img"

# FAT16, an extended partition with two logical drives, NTFS.
rm -f "$img"; truncate -s 64M "$img"
sfdisk -q "$img" <<'T'
label: dos
label-id: 0x1234abcd
start=2048, size=32768, type=6, bootable
start=34816, size=40960, type=5
start=77824, size=32768, type=7
start=36864, size=16384, type=83
start=55296, size=16384, type=6
T
format "$img" 2048 32768 mkfs.fat -F 16 -h 2048
format "$img" 55296 16384 mkfs.fat -F 16 -s 1 -h 55296
format "$img" 77824 32768 mkntfs -F -Q -q -p 77824 -H 255 -S 63
seed mbr-fat16-logical-ntfs "$img" $(mbr_sectors "$img")

# FAT32 (LBA type) with its backup boot sector, on 63-sector tracks.
rm -f "$img"; truncate -s 80M "$img"
sfdisk -q "$img" <<'T'
label: dos
label-id: 0x1234abcd
start=63, size=100000, type=c
start=100800, size=20000, type=b
T
format "$img" 63 100000 mkfs.fat -F 32 -s 1 -h 63
seed mbr-fat32-chs "$img" $(mbr_sectors "$img")

# exFAT under the NTFS type byte, and a FAT12 partition.
rm -f "$img"; truncate -s 32M "$img"
sfdisk -q "$img" <<'T'
label: dos
label-id: 0x1234abcd
start=2048, size=24576, type=7
start=26624, size=8192, type=1
T
format "$img" 2048 24576 mkfs.exfat
format "$img" 26624 8192 mkfs.fat -F 12 -h 26624
seed mbr-exfat-fat12 "$img" $(mbr_sectors "$img")

# A long chain of logical drives.
rm -f "$img"; truncate -s 48M "$img"
{ echo "label: dos"; echo "start=2048, size=96256, type=f"
  for i in 0 1 2 3 4 5; do echo "size=8192, type=83"; done; } | sfdisk -q "$img"
seed mbr-logical-chain "$img" $(mbr_sectors "$img")

# A 2 TiB-class disk whose partition reaches the end of what 32 bits address.
rm -f "$img"; truncate -s 2199023255040 "$img"
sfdisk -q "$img" <<'T'
label: dos
label-id: 0x1234abcd
start=2048, size=4294965247, type=7
T
seed mbr-2tib "$img" 0 1 2

# GPT behind a protective MBR, and a hybrid MBR.
rm -f "$img"; truncate -s 16M "$img"
sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:0 -t 2:8300 "$img" >/dev/null
seed gpt-protective "$img" 0 1 2
sgdisk -h 1:EE "$img" >/dev/null
seed gpt-hybrid "$img" 0 1 2 2048

# A super floppy: a FAT file system over the whole disk, no partition table.
rm -f "$img"; truncate -s 4M "$img"
mkfs.fat -F 12 "$img" >/dev/null
seed super-floppy "$img" 0 1 2

# An empty disk.
rm -f "$img"; truncate -s 1M "$img"
seed empty "$img" 0

# The change target: the same disks, each behind an operation and the answers byte.
op=0
for f in "$here"/seeds/disk/*; do
  { printf "\\x$(printf %02x $op)\\x00"; cat "$f"; } > "$here/seeds/change/$(basename "$f")"
  op=$(( (op + 1) % 7 ))
done

# The image-metadata target: images made by qemu-img, each as its head (up to 12 KiB) and
# its last 1 KiB (where a VHD keeps its footer), with the file size between.
rm -rf "$here/seeds/image_metadata"; mkdir -p "$here/seeds/image_metadata"
if command -v qemu-img >/dev/null; then
  image_seed() {  # NAME FILE
    local file=$2 size; size=$(stat -c %s "$file")
    local head=$(( size < 12288 ? size : 12288 )) tail=0
    [ "$size" -gt 12288 ] && tail=$(( size - 12288 < 1024 ? size - 12288 : 1024 ))
    { printf '\x00\x00'; le $((size / 512)) 4; le $((size / 1024)) 4; le "$size" 4; le "$head" 2
      head -c "$head" "$file"; [ "$tail" -gt 0 ] && tail -c "$tail" "$file"; true
    } > "$here/seeds/image_metadata/$1"
  }
  q="$work/q"
  qemu-img create -q -f vpc "$q" 8M && image_seed vhd-dynamic "$q"; rm -f "$q"
  qemu-img create -q -f vpc -o subformat=fixed "$q" 64K && image_seed vhd-fixed "$q"; rm -f "$q"
  qemu-img create -q -f vmdk "$q" 8M && image_seed vmdk-sparse "$q"; rm -f "$q"
  qemu-img create -q -f vmdk -o subformat=monolithicFlat "$q" 1M && image_seed vmdk-descriptor "$q"
  rm -f "$q" "$work"/q-flat*
  qemu-img create -q -f vdi "$q" 8M && image_seed vdi "$q"; rm -f "$q"
  qemu-img create -q -f qcow2 "$q" 8M && image_seed qcow2 "$q"; rm -f "$q"
else
  echo "make_seeds: qemu-img is missing, no image seeds" >&2
fi

# The command-line target: words one per line, on the demo disks.
rm -rf "$here/seeds/command_line"; mkdir -p "$here/seeds/command_line"
n=0
while IFS= read -r line; do
  printf '%s' "$line" | tr '|' '\n' > "$here/seeds/command_line/words-$n"; n=$((n + 1))
done <<'W'
--demo|/s
--demo|/s|/c
--demo|-s|/z|--text=dos
--demo|--dosv|/s,/c
--demo|/?
--demo|--keys|enter enter up enter esc
--demo|--keys|down down enter enter y y
--demo|--read-only|--keys|end enter down enter Y Y
--demo|--geometry|80=1024/255/63|--sector-size|81=4096|/s
--no-disks|/s
--disk|82=image.img|--keys|0x1c0d 0x011b|--|/s
--help
--demo|--json
--demo|--check
--demo|--check|--json|--geometry-from=table
--demo|--geometry-from=size|/s
W

# The dictionary: the names mkfs wrote into the boot sectors, and the marks the survey reads.
{
  echo '# Made by make_seeds.sh: boot-sector names from mkfs, and the marks of sector 0.'
  sort -u "$dict_boot" | while IFS= read -r name; do
    [ -n "$name" ] && printf '"%s"\n' "$(printf '%s' "$name" | od -An -tx1 | tr -s ' ' | sed 's/ /\\x/g')"
  done
  for mark in '\x55\xaa' 'EFI PART' 'NTFS    ' 'EXFAT   ' 'FAT12   ' 'FAT16   ' 'FAT32   ' \
              'NEC ' 'IPL1' 'GRUB' 'LILO' 'MBM ' 'NTLD' 'Apple' '\xeb\x3c\x90' '\xfe\xff\xff' \
              '\xff\xff\xff\xff' '\x00\x08\x00\x00' '\x3f\x00\x00\x00' '\xda\xbe\x20\xc1'; do
    printf '"%s"\n' "$mark"
  done
} > "$here/disk.dict"
du -sh "$here/seeds"
