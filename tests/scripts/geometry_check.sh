#!/bin/bash
# --check on images laid out by sfdisk (a table for 255 heads) and formatted by mkfs.fat:
# consistent ones agree (exit 0); boot sectors formatted for 64 heads, wrong hidden sectors
# and a changed backup boot sector each give their own line (exit 1); after a rewrite the
# primary boot sectors and their backups agree and what the rewrite leaves (logical
# partitions and their EBRs) still disagrees; a chain that leads off the disk is an error (exit 2). The check
# never changes an image.
# Usage: geometry_check.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
pivlorn=$1
source "$(dirname "$0")/need.bash"
need_tools sfdisk mkfs.fat truncate cmp dd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
quiet() { "$@" >"$work/tool.log" 2>&1 || { cat "$work/tool.log"; return 1; }; }

# A FAT16 and a FAT32 primary, and an extended partition with a FAT16 logical partition.
# geometry: the -g of mkfs.fat for the primaries and the logical; hidden: of the FAT32 one.
make_image() {  # file primary-geometry logical-geometry fat32-hidden
  truncate -s 100M "$1"
  printf 'label: dos\nstart=2048, size=40960, type=06\nstart=43008, size=90112, type=0c\nstart=133120, type=05\nstart=135168, size=30720, type=06\n' |
    quiet sfdisk -q "$1" || exit 1
  quiet mkfs.fat -F 16 --offset 2048 -h 2048 -g "$2" "$1" 20480 || exit 1
  quiet mkfs.fat -F 32 -s 1 --offset 43008 -h "$4" -g "$2" "$1" 45056 || exit 1
  quiet mkfs.fat -F 16 --offset 135168 -h 135168 -g "$3" "$1" 15360 || exit 1
}
# check FILE EXIT [expected disagreement lines...]: the exit code and exactly those lines.
check() {
  local image=$1 code=$2
  shift 2
  cp "$image" "$work/before.img"
  "$pivlorn" --disk "$image" --check >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" = "$code" ] || fail "$image: exit $got, expected $code: $(cat "$work/out" "$work/err")"
  cmp -s "$image" "$work/before.img" || fail "$image: --check changed the image"
  grep -v '^pivlorn: ' "$work/out" | grep -q . && fail "$image: a line without the prefix"
  grep '^pivlorn: drive 80h: ' "$work/out" | sed 's/^pivlorn: drive 80h: //' |
    grep -v -e '^every layer agrees$' -e '^[0-9]* disagreements*$' >"$work/lines"
  printf '%s\n' "$@" | sed '/^$/d' >"$work/expected"
  diff "$work/expected" "$work/lines" >"$work/diff" || fail "$image: disagreement lines differ:$(echo; cat "$work/diff")"
  if [ "$code" = 0 ]; then
    grep -qx 'pivlorn: drive 80h: every layer agrees' "$work/out" || fail "$image: no agreement line"
  fi
}

make_image "$work/good.img" 255/63 255/63 43008
check "$work/good.img" 0
grep -q '^pivlorn:   BIOS legacy geometry  *255  *63 .*from the partition table$' "$work/out" ||
  fail "the BIOS row: $(cat "$work/out")"
grep -q '^pivlorn:   slot 1 FAT32 backup boot sector (LBA 43014)  *255  *63  *43008' "$work/out" ||
  fail "the FAT32 backup row: $(cat "$work/out")"

# The table says 255 heads, the boot sectors 64; the FAT32 volume counts no hidden sectors,
# and its backup boot sector was changed to 16 heads afterwards.
make_image "$work/bad.img" 64/32 64/32 0
printf '\x10\x00' | dd of="$work/bad.img" bs=1 seek=$(((43008 + 6) * 512 + 26)) conv=notrunc status=none
check "$work/bad.img" 1 \
  "slot 0 FAT16 boot sector (LBA 2048): 64 heads, the BIOS 255" \
  "slot 0 FAT16 boot sector (LBA 2048): 32 sectors per track, the BIOS 63" \
  "slot 1 FAT32 boot sector (LBA 43008): 64 heads, the BIOS 255" \
  "slot 1 FAT32 boot sector (LBA 43008): 32 sectors per track, the BIOS 63" \
  "slot 1 FAT32 boot sector (LBA 43008): 0 hidden sectors, the partition starts at 43008" \
  "slot 1 FAT32 backup boot sector (LBA 43014): 16 heads, the boot sector 64" \
  "logical 0 FAT16 boot sector (LBA 135168): 64 heads, the BIOS 255" \
  "logical 0 FAT16 boot sector (LBA 135168): 32 sectors per track, the BIOS 63"
grep -qx 'pivlorn: drive 80h: 8 disagreements' "$work/out" || fail "no count of the disagreements"

# After operation 1 (255 heads, 63 sectors) the primary boot sectors and the FAT32 backup
# agree; the rewrite leaves the logical partition as it was.
make_image "$work/rewrite.img" 64/32 64/32 43008
"$pivlorn" --disk "$work/rewrite.img" --keys "down enter enter y y" >/dev/null 2>&1 ||
  fail "the rewrite failed"
check "$work/rewrite.img" 1 \
  "logical 0 FAT16 boot sector (LBA 135168): 64 heads, the BIOS 255" \
  "logical 0 FAT16 boot sector (LBA 135168): 32 sectors per track, the BIOS 63"
# Operation 2 (16 heads): the next run's BIOS takes 16 heads from the table; the EBR's
# triples, written for 255 heads, no longer name their sectors.
"$pivlorn" --disk "$work/good.img" --keys "down down enter enter y y" >/dev/null 2>&1 ||
  fail "the rewrite to 16 heads failed"
"$pivlorn" --disk "$work/good.img" --check >"$work/out"
[ $? = 1 ] || fail "after a rewrite to 16 heads: not exit 1"
grep -q '^pivlorn:   BIOS legacy geometry  *16  *63 ' "$work/out" || fail "the BIOS does not take 16 heads"
grep -q '^pivlorn: drive 80h: EBR at 133120 entry 0: its CHS triples imply 255 heads and 63 sectors per track, the BIOS 16 and 63$' "$work/out" ||
  fail "the EBR's triples: $(cat "$work/out")"
grep -q 'slot [01] FAT' <(grep '^pivlorn: drive 80h: ' "$work/out") && fail "a primary boot sector disagrees after the rewrite"

# The EBR's link points past the end of the disk: an error, exit 2.
make_image "$work/broken.img" 255/63 255/63 43008
printf '\x00\x00\xF0\x00\x00\x08\x00\x00' | dd of="$work/broken.img" bs=1 seek=$((133120 * 512 + 462 + 8)) conv=notrunc status=none
"$pivlorn" --disk "$work/broken.img" --check >"$work/out"
[ $? = 2 ] || fail "a chain off the disk: not exit 2"
grep -q '^pivlorn: drive 80h: error: sector 15861760 lies beyond the end of the disk$' "$work/out" ||
  fail "no error line: $(cat "$work/out")"
exit $((failures > 0))
