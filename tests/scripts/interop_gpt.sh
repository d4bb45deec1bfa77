#!/bin/bash
# GPT disks as sfdisk and sgdisk make them: a plain GPT disk, below 2 TiB (the protective entry
# with the disk's own end CHS and size) and above it, is "GPT " with no partition listed; a
# hybrid MBR made by sgdisk stays "GPT+" and lists its entries; a change is refused for both,
# naming why, and writes nothing.
# Usage: interop_gpt.sh /path/to/pivlorn    (exit 77: a tool is missing)
set -u
pivlorn=$1
source "$(dirname "$0")/need.bash"
need_tools sfdisk sgdisk truncate cksum
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# name, size, how it is made (a command line with IMG for the image)
make_image() {
  truncate -s "$2" "$work/$1.img"
  eval "${3//IMG/\"$work/$1.img\"}" >"$work/$1.log" 2>&1 || { cat "$work/$1.log"; fail "$1: could not be made"; }
}
make_image sfdisk 64M "printf 'label: gpt\nsize=20M, type=linux\ntype=linux\n' | sfdisk -q IMG"
make_image sfdisk_3t 3T "printf 'label: gpt\nsize=1G, type=linux\n' | sfdisk -q IMG"
make_image sgdisk 64M "sgdisk -n 1:2048:+20M -t 1:0700 -n 2:0:0 IMG"
make_image sgdisk_hybrid 64M "sgdisk -n 1:2048:+20M -t 1:0700 -n 2:0:0 IMG && sgdisk -h 1 IMG"

# name, kind label (as the drive line shows it), whether partitions are listed
expect() {
  local out line
  out=$("$pivlorn" --disk "$work/$1.img" /s 2>&1)
  line=$(printf '%s\n' "$out" | grep 'DiskDrive\[80\]')
  case $line in
    *"  $2 "*) ;;
    *) fail "$1: the drive line does not say '$2': $line" ;;
  esac
  if [ "$3" = listed ]; then
    printf '%s\n' "$out" | grep -q 'Partition\[0\]' || fail "$1: no partition listed: $out"
  else
    printf '%s\n' "$out" | grep -q 'Partition\[' && fail "$1: the protective entry is listed: $out"
    printf '%s\n' "$out" | grep -q 'GPT format' || fail "$1: no 'GPT format' line: $out"
  fi
  local before
  before=$(head -c 1M "$work/$1.img" | cksum)
  "$pivlorn" --disk "$work/$1.img" --change 80=2 --yes >"$work/out" 2>"$work/err" </dev/null
  local code=$?
  [ "$code" = 2 ] || fail "$1: a change ended with $code, not 2"
  grep -q "^pivlorn: --change: drive 80h cannot be chosen: GPT formatted disk is not available" "$work/err" ||
    fail "$1: the refusal does not say why: $(cat "$work/err")"
  [ "$(head -c 1M "$work/$1.img" | cksum)" = "$before" ] || fail "$1: the refused change wrote"
}
expect sfdisk "GPT " protective
expect sfdisk_3t "GPT " protective
expect sgdisk "GPT " protective
expect sgdisk_hybrid "GPT+" listed
exit $((failures > 0))
