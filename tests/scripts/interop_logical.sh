#!/bin/bash
# --logical on disks laid out by sfdisk with 1, 3 and 35 logical partitions, formatted by
# mkfs.fat and mkntfs: every operation, by --change NN=OP --logical --yes, must leave --check
# finding every layer in agreement, fsck.fat -n and ntfsfix -n clean, every boot sector with
# the new geometry, a dry run that names exactly the sectors the real run changes, and a
# backup whose --restore gives the image back byte for byte. A chain whose link leads back to
# an EBR already read is refused with nothing written.
# Usage: interop_logical.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
. "$(dirname "$0")/need.bash"
pivlorn=$1
need_tools sfdisk mkfs.fat mkntfs fsck.fat ntfsfix dd cmp od truncate awk

work=$(mktemp -d)
export XDG_STATE_HOME="$work/state"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
quiet() { "$@" >"$work/tool.log" 2>&1 || { cat "$work/tool.log"; return 1; }; }

# "start size type" of every partition but the extended one (05, or 0F after operation 7).
partitions() {
  sfdisk --dump "$1" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p' |
    awk '$3 != "5" && $3 != "f"'
}

# make_disk FILE N: a FAT16 primary and an extended partition of N logical partitions of
# 3 MiB, FAT16, NTFS and FAT12 in turn, all formatted for 64 heads and 32 sectors.
make_disk() {
  local image=$1 n=$2 i types=(06 07 01) script
  script=$'label: dos\nstart=2048, size=16384, type=06\nstart=18432, type=05\n'
  for ((i = 0; i < n; i++)); do script+="size=6144, type=${types[i % 3]}"$'\n'; done
  truncate -s $(((20480 + n * 8192) * 512)) "$image"
  printf '%s' "$script" | quiet sfdisk -q "$image" || return 1
  local start size type
  while read -r start size type; do
    case $type in
      6) quiet mkfs.fat -F 16 -s 1 -g 64/32 --offset "$start" -h "$start" "$image" $((size / 2)) || return 1 ;;
      1) quiet mkfs.fat -F 12 -s 2 -g 64/32 --offset "$start" -h "$start" "$image" $((size / 2)) || return 1 ;;
      7)
        rm -f "$work/ntfs.img"
        truncate -s $((size * 512)) "$work/ntfs.img"
        quiet mkntfs -F -q --fast -p "$start" -H 64 -S 32 -s 512 "$work/ntfs.img" || return 1
        dd if="$work/ntfs.img" of="$image" bs=512 seek="$start" conv=notrunc,sparse status=none || return 1 ;;
    esac
  done < <(partitions "$image")
}

field16() {  # image byte-offset
  od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '
}

# The file systems after a change: clean, and carrying heads x sectors.
check_volumes() {  # label image heads sectors
  local label=$1 image=$2 heads=$3 sectors=$4 start size type
  while read -r start size type; do
    dd if="$image" of="$work/part.img" bs=512 skip="$start" count="$size" status=none
    case $type in
      7) ntfsfix -n "$work/part.img" >"$work/fsck.log" 2>&1 || { fail "$label: ntfsfix -n at $start"; cat "$work/fsck.log"; } ;;
      *) fsck.fat -n "$work/part.img" >"$work/fsck.log" 2>&1 || { fail "$label: fsck.fat -n at $start"; cat "$work/fsck.log"; } ;;
    esac
    [ "$(field16 "$image" $((start * 512 + 26)))/$(field16 "$image" $((start * 512 + 24)))" = "$heads/$sectors" ] ||
      fail "$label: the boot sector at $start holds $(field16 "$image" $((start * 512 + 26))) heads"
  done < <(partitions "$image")
}

# The sectors in which two images differ, ascending, one a line.
changed_sectors() {
  cmp -l "$1" "$2" | awk '{ print int(($1 - 1) / 512) }' | uniq
}

geometry_of() {  # operation -> "heads sectors"
  case $1 in 1|7) echo "255 63" ;; 2) echo "16 63" ;; 3) echo "64 63" ;; 4) echo "128 63" ;; 5) echo "240 63" ;; 6) echo "64 32" ;; esac
}

for n in 1 3 35; do
  make_disk "$work/disk$n.img" "$n" || { fail "making the disk with $n logical partitions"; continue; }
  [ "$(partitions "$work/disk$n.img" | wc -l)" -eq $((n + 1)) ] || fail "disk $n: sfdisk made $(partitions "$work/disk$n.img" | wc -l) partitions"
  for op in 1 2 3 4 5 6 7; do
    label="$n logical, operation $op"
    read -r heads sectors < <(geometry_of "$op")
    image=$work/op.img
    cp --sparse=always "$work/disk$n.img" "$image"
    "$pivlorn" --dry-run --disk "$image" --change "80=$op" --logical --yes >/dev/null 2>"$work/dry.log"
    rc=$?
    [ "$rc" -eq 0 ] || { fail "$label: dry run exit code $rc"; cat "$work/dry.log"; }
    cmp -s "$image" "$work/disk$n.img" || fail "$label: the dry run changed the image"
    sed -n "s/^pivlorn: would write sector \([0-9]*\) of .*/\1/p" "$work/dry.log" | sort -n >"$work/would"

    "$pivlorn" --disk "$image" --change "80=$op" --logical --yes >/dev/null 2>"$work/run.log"
    rc=$?
    [ "$rc" -eq 0 ] || { fail "$label: exit code $rc"; cat "$work/run.log"; continue; }
    changed_sectors "$work/disk$n.img" "$image" >"$work/changed"
    cmp -s "$work/would" "$work/changed" ||
      { fail "$label: the dry run names other sectors than the run changes"; diff "$work/would" "$work/changed" | head; }
    grep -q 'logical partitions keep' "$work/run.log" && fail "$label: logical partitions left behind"

    "$pivlorn" --disk "$image" --check >"$work/check.log" 2>&1 ||
      { fail "$label: --check disagrees"; grep -v '^pivlorn:   ' "$work/check.log" | head -5; }
    check_volumes "$label" "$image" "$heads" "$sectors"

    backup=$(sed -n "s/.*; undo with: pivlorn --restore '\(.*\)'$/\1/p" "$work/run.log")
    quiet "$pivlorn" --restore "$backup" || fail "$label: --restore failed"
    cmp -s "$image" "$work/disk$n.img" || fail "$label: --restore did not give the original back"
  done
done

# The second EBR of the 3-partition disk linked back to itself.
image=$work/loop.img
cp --sparse=always "$work/disk3.img" "$image"
extended=$(sfdisk --dump "$image" | sed -n 's/.*start= *\([0-9]*\), size=.*type=5$/\1/p')
second=$((extended + $(od -An -tu4 -j $((extended * 512 + 470)) -N 4 "$image" | tr -d ' ')))
printf "$(printf '\\%03o' $(((second - extended) & 255)) $((((second - extended) >> 8) & 255)) $((((second - extended) >> 16) & 255)) 0)" |
  dd of="$image" bs=1 seek=$((second * 512 + 470)) conv=notrunc status=none
cp --sparse=always "$image" "$work/loop.orig"
backups=$(ls "$XDG_STATE_HOME/pivlorn" 2>/dev/null | wc -l)
"$pivlorn" --disk "$image" --change 80=2 --logical --yes >"$work/out.log" 2>"$work/err.log"
rc=$?
[ "$rc" -eq 2 ] || fail "looped chain: exit code $rc"
grep -qx "pivlorn: --change: drive 80h: the EBR chain of slot 1 leads back to the EBR at $second, so --logical cannot rewrite it; nothing is written" "$work/err.log" ||
  { fail "looped chain: no refusal line"; cat "$work/err.log"; }
cmp -s "$image" "$work/loop.orig" || fail "looped chain: the image was written"
[ "$(ls "$XDG_STATE_HOME/pivlorn" 2>/dev/null | wc -l)" -eq "$backups" ] || fail "looped chain: a backup was made"

[ "$failures" -eq 0 ] && echo "ok" || echo "$failures failure(s)"
[ "$failures" -eq 0 ]
