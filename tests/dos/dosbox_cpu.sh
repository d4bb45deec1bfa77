#!/bin/bash
# pivlorn.com and pivlorn-clang.com in DOSBox-X on an 8086 and on a 286 (cputype=8086, 286):
# both say "pivlorn: needs a 386 or later CPU" on standard output and end with exit code 127,
# before anything else (they must not hang on an instruction those CPUs lack).
#
# Usage: dosbox_cpu.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# Exit 77: Node, the package or the helper programs are missing.
set -u
com=$2 loader=$3
# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
# shellcheck source=dosbox.bash
source "$(dirname "$0")/dosbox.bash"
need_dosbox

mapfile -t programs < <(builds)
for cpu in 8086 286; do
  {
    echo "@echo off"
    for p in "${!programs[@]}"; do
      echo "p$p.com /s >OUT$p.TXT"
      capture_code "CODE$p"
    done
    echo "echo pivlorn-done"
  } >"$work/run$cpu.bat"
  files="{\"path\": \"run.bat\", \"from\": \"$work/run$cpu.bat\"}"
  reads=""
  for p in "${!programs[@]}"; do
    files+=", {\"path\": \"p$p.com\", \"from\": \"${programs[$p]}\"}"
    reads+="${reads:+,} {\"path\": \"OUT$p.TXT\", \"to\": \"$work/$cpu-$p.out\"},
            {\"path\": \"CODE$p.TXT\", \"to\": \"$work/$cpu-$p.code\"}"
  done
  cat >"$work/cpu$cpu.json" <<JSON
{"conf": $(json_lines "[cpu]" "core=normal" "cputype=$cpu" "cycles=max"),
 "files": [$files], "done": "pivlorn-done", "read": [$reads], "result": "$work/cpu$cpu.result"}
JSON
  session "cpu$cpu" || continue
  for p in "${!programs[@]}"; do
    name="$(basename "${programs[$p]}") on a $cpu"
    printf 'pivlorn: needs a 386 or later CPU\r\n' | cmp -s - "$work/$cpu-$p.out" ||
      fail "$name: $(od -c "$work/$cpu-$p.out" | head -3)"
    code=$(code_of "$work/$cpu-$p.code")
    [ "$code" = 127 ] || fail "$name: exit code $code"
  done
done
finish
