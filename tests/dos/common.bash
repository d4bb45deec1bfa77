# Shared by the tests of pivlorn.com under PC emulators (sourced): a scratch folder, the
# images, the Linux build's runs and the comparison. Expects $pivlorn and $tool.

# The scratch folder is removed at the end, unless PIVLORN_KEEP is set (to look into a failure).
work=$(mktemp -d)
trap '[ -n "${PIVLORN_KEEP:-}" ] || rm -rf "$work"' EXIT
# Backups of the Linux runs stay in the scratch folder, never in the home folder.
export XDG_STATE_HOME="$work/state"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run_linux NAME TAIL KEYS IMAGE...: the same files from the Linux build, its BIOS answering
# function 08h with the geometry that linux_geometry IMAGE (of the emulator's script) prints
# as "C H S"; the build's own "pivlorn: " lines on standard error are left out.
run_linux() {
  local name=$1 tail=$2 keys=$3
  shift 3
  local args=() drive=128 c h s
  for image in "$@"; do
    read -r c h s < <(linux_geometry "$image")
    args+=(--disk "$(printf %x $drive)=$image" --geometry "$(printf %x $drive)=$c/$h/$s")
    drive=$((drive + 1))
  done
  [ -n "$keys" ] && args+=(--keys "$keys")
  [ -n "${dosv:-}" ] && args+=(--dosv)
  # shellcheck disable=SC2086
  "$pivlorn" --text=dos "${args[@]}" $tail >"$work/$name.out" 2>"$work/$name.err.all" </dev/null
  echo $? >"$work/$name.code"
  grep -av '^pivlorn: ' "$work/$name.err.all" >"$work/$name.err"
}

same() {  # NAME: the DOS and Linux runs agree
  for part in out err code; do
    if ! cmp -s "$work/$1-dos.$part" "$work/$1-linux.$part"; then
      fail "$1: the .$part of the DOS and Linux runs differ"
      diff <(od -c "$work/$1-linux.$part") <(od -c "$work/$1-dos.$part") | head -20
    fi
  done
}

# The images: the demo disks (groups of at most four, the IDE disks of the emulated PCs) and
# images laid out by sfdisk and formatted by mkfs.fat.
make_images() {
  "$tool" demo "$work" >"$work/demo.list" || { fail "demo images"; exit 1; }
  # Images laid out by sfdisk and formatted by mkfs.fat: FAT16 and FAT32 primaries and a logical
  # FAT16 partition; a FAT32 super floppy.
  truncate -s 300M "$work/fat.img"
  printf 'label: dos\nstart=2048, size=65536, type=06\nstart=67584, size=204800, type=0c, bootable\nstart=272384, size=342016, type=05\nstart=274432, size=131072, type=06\n' |
    sfdisk -q "$work/fat.img" >/dev/null 2>&1 || fail "sfdisk"
  mkfs.fat -F 16 --offset 2048 -h 2048 "$work/fat.img" 32768 >/dev/null 2>&1 || fail "mkfs.fat 16"
  mkfs.fat -F 32 --offset 67584 -h 67584 "$work/fat.img" 102400 >/dev/null 2>&1 || fail "mkfs.fat 32"
  mkfs.fat -F 16 --offset 274432 -h 274432 "$work/fat.img" 65536 >/dev/null 2>&1 || fail "mkfs.fat logical"
  truncate -s 100M "$work/superfloppy.img"
  mkfs.fat -F 32 "$work/superfloppy.img" >/dev/null 2>&1 || fail "mkfs.fat super floppy"
  groups=("$work/demo-80.img $work/demo-81.img $work/demo-82.img $work/demo-83.img"
          "$work/demo-84.img $work/demo-86.img $work/demo-87.img $work/demo-88.img"
          "$work/demo-89.img" "$work/fat.img $work/superfloppy.img")
}

finish() {
  [ "$failures" -eq 0 ] && echo "ok" || echo "$failures failure(s)"
  [ "$failures" -eq 0 ]
}
