# Shared by the kill loops: the tools they need, a work folder with its own backup folder,
# failure counting, and the image they change: three FAT partitions made by sfdisk and
# mkfs.fat at 255 heads and 63 sectors, whose change to 16 heads (operation 2) writes six
# sectors in this order: sector 0, the FAT16 boot sector, and each FAT32 boot sector with its
# backup copy.
#   source kill_common.bash; kill_setup TOOL...   (exits 77 when a tool is missing)
# Then: $work, $original (the image), $changed (it after the change), change_sectors, fail.

. "$(dirname "${BASH_SOURCE[0]}")/need.bash"

kill_setup() {
  need_tools strace sfdisk mkfs.fat cmp "$@"
  strace -f -o /dev/null true >/dev/null 2>&1 || skip_test "strace cannot trace here"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export XDG_STATE_HOME=$work/state
  failures=0
  original=$work/original.img
  changed=$work/changed.img
  truncate -s 64M "$original"
  printf 'label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=40960, type=c\nstart=83968, size=40960, type=c\n' |
    sfdisk -q "$original" >/dev/null 2>&1 || skip_test "sfdisk failed"
  mkfs.fat -F 16 --offset 2048 -g 255/63 "$original" 20480 >/dev/null 2>&1 &&
    mkfs.fat -F 32 --offset 43008 -g 255/63 "$original" 20480 >/dev/null 2>&1 &&
    mkfs.fat -F 32 --offset 83968 -g 255/63 "$original" 20480 >/dev/null 2>&1 ||
    skip_test "mkfs.fat failed"
  cp "$original" "$changed"
  "$pivlorn" --no-backup --disk "$changed" --change 80=2 --yes >/dev/null 2>&1 ||
    { echo "FAIL: the change itself fails"; exit 1; }
}
change_sectors=(0 2048 43008 43014 83968 83974)

fail() {
  echo "FAIL (round $round): $*"
  failures=$((failures + 1))
}

# The backup files of the work folder's backup folder, one per line.
backups() { ls "$XDG_STATE_HOME"/pivlorn/*.pivlorn-backup 2>/dev/null; }

# The sectors of change_sectors where image $1 differs from the original.
differing() {
  local lba
  for lba in "${change_sectors[@]}"; do
    cmp -s -i $((lba * 512)):$((lba * 512)) -n 512 "$original" "$1" || echo "$lba"
  done
}

kill_summary() {
  [ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
}
