#!/bin/bash
# pivlorn.com and pivlorn-clang.com in DOSBox-X on a 386 (cputype=386: no 486 instruction
# runs), a real DOS with extended INT 13h, against the Linux build: /s, /s /c and /s /z print
# the same bytes on standard output and end with the same exit code. The disks are mounted
# with a geometry (imgmount -size), which DOSBox-X's BIOS reports exactly, with C x H x S
# sectors; so the images are made that size and the Linux run is told the same geometry.
# Standard error goes to DOSBox-X's console and is not compared.
#
# Usage: dosbox_compare.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# The package is looked for in $PIVLORN_NPM_DIR/node_modules (default ~/.cache/pivlorn-npm,
# where tests/run_all.sh installs it). Exit 77: Node, the package or a tool is missing.
set -u
pivlorn=$1 com=$2 loader=$3 tool=$4
source "$(dirname "$0")/../scripts/need.bash"
need_tools sfdisk mkfs.fat truncate cmp od
# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
# shellcheck source=dosbox.bash
source "$(dirname "$0")/dosbox.bash"
need_dosbox

# Two disks of whole cylinders of 16 heads x 63 sectors: FAT16 and FAT12 primaries laid out by
# sfdisk and formatted by mkfs.fat, and an empty disk.
truncate -s $((40 * 16 * 63 * 512)) "$work/fat.img"
printf 'label: dos\nstart=2048, size=20480, type=06\nstart=22528, size=16384, type=01\n' |
  sfdisk -q "$work/fat.img" >/dev/null 2>&1 || fail "sfdisk"
mkfs.fat -F 16 --offset 2048 -h 2048 "$work/fat.img" 10240 >/dev/null 2>&1 || fail "mkfs.fat 16"
mkfs.fat -F 12 --offset 22528 -h 22528 "$work/fat.img" 8192 >/dev/null 2>&1 || fail "mkfs.fat 12"
truncate -s $((20 * 16 * 63 * 512)) "$work/empty.img"
linux_geometry() { case $1 in *fat.img) echo "40 16 63" ;; *) echo "20 16 63" ;; esac; }

# Every build and every tail in one session: run n writes OUT<n>.TXT and its exit code
# CODE<n>.TXT.
mapfile -t programs < <(builds)
tails=("/s" "/s /c" "/s /z")
{
  echo "@echo off"
  echo "imgmount 2 fat.img -size 512,63,16,40 -t hdd"
  echo "imgmount 3 empty.img -size 512,63,16,20 -t hdd"
  n=0
  for p in "${!programs[@]}"; do
    for tail in "${tails[@]}"; do
      echo "p$p.com $tail >OUT$n.TXT"
      capture_code "CODE$n"
      n=$((n + 1))
    done
  done
  echo "echo pivlorn-done"
} >"$work/run.bat"
files="{\"path\": \"run.bat\", \"from\": \"$work/run.bat\"},
       {\"path\": \"fat.img\", \"from\": \"$work/fat.img\"},
       {\"path\": \"empty.img\", \"from\": \"$work/empty.img\"}"
reads=""
for p in "${!programs[@]}"; do files+=", {\"path\": \"p$p.com\", \"from\": \"${programs[$p]}\"}"; done
for ((i = 0; i < n; ++i)); do
  reads+="${reads:+,} {\"path\": \"OUT$i.TXT\", \"to\": \"$work/r$i-dos.out\"},
          {\"path\": \"CODE$i.TXT\", \"to\": \"$work/r$i.code\"}"
done
cat >"$work/s386.json" <<JSON
{"conf": $(json_lines "[cpu]" "core=normal" "cputype=386" "cycles=max"),
 "files": [$files], "done": "pivlorn-done", "read": [$reads], "result": "$work/s386.result"}
JSON
session s386 || finish
n=0
for p in "${!programs[@]}"; do
  for tail in "${tails[@]}"; do
    name="$(basename "${programs[$p]}" .com) ${tail}"
    code_of "$work/r$n.code" >"$work/r$n-dos.code"; echo >>"$work/r$n-dos.code"
    run_linux "r$n-linux" "$tail" "" "$work/fat.img" "$work/empty.img"
    : >"$work/r$n-dos.err"
    : >"$work/r$n-linux.err"
    same "r$n" || true
    [ -s "$work/r$n-dos.out" ] || fail "$name: no output"
    n=$((n + 1))
  done
done
finish
