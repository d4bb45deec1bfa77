#!/bin/bash
# The flushes of a geometry change with its backup, and their cost: a change that writes six
# sectors (three FAT partitions made by sfdisk and mkfs.fat, operation 2), counted with strace
# (fdatasync and fsync, the backup's and the image's), then timed plainly and with every flush
# held back by strace, as on a slow medium. Each run starts on a fresh copy of the image and
# an empty backup folder. Prints min / median / max of the rounds for each program given.
#
#   bench/rewrite_flushes.sh [BUILD_DIR] [ROUNDS] [DELAY_US] [OTHER_PIVLORN]...
#
# BUILD_DIR (default build/default) gives the program measured; OTHER_PIVLORN, e.g. a build
# of an earlier commit, is measured the same way beside it. Default 15 rounds, 10000 us.
# Needs: sfdisk, mkfs.fat, strace (Debian: fdisk dosfstools strace).
set -euo pipefail

build=$(realpath "${1:-build/default}")
rounds=${2:-15}
delay=${3:-10000}
shift $(($# < 3 ? $# : 3))
programs=("$build/pivlorn" "$@")
for tool in sfdisk mkfs.fat strace; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
for program in "${programs[@]}"; do
  [[ -x $program ]] || { echo "missing $program" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
truncate -s 64M "$work/original.img"
printf 'label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=40960, type=c\nstart=83968, size=40960, type=c\n' |
  sfdisk -q "$work/original.img"
mkfs.fat -F 16 --offset 2048 -g 255/63 "$work/original.img" 20480 >/dev/null 2>&1
mkfs.fat -F 32 --offset 43008 -g 255/63 "$work/original.img" 20480 >/dev/null 2>&1
mkfs.fat -F 32 --offset 83968 -g 255/63 "$work/original.img" 20480 >/dev/null 2>&1

fresh() {
  cp "$work/original.img" "$work/disk.img"
  rm -rf "$XDG_STATE_HOME"
}
change=(--disk "$work/disk.img" --change 80=2 --yes)

# Nanoseconds since the epoch.
now() { date +%s%N; }
# min / median / max of the nanosecond counts on standard input, in milliseconds.
spread() {
  sort -n | awk '{ v[NR] = $1 / 1e6 } END { printf "%.1f / %.1f / %.1f", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

# The counts, then the timings in alternating rounds (each round runs every program once
# plainly and once slowed), so that a change of load touches all of them alike.
for i in "${!programs[@]}"; do
  fresh
  strace -f -o "$work/trace" -e trace=fdatasync,fsync,syncfs,sync_file_range "${programs[i]}" "${change[@]}" \
    >/dev/null 2>"$work/err"
  flushes[i]=$(grep -c -E '^[0-9]+ +(fdatasync|fsync|syncfs|sync_file_range)\(' "$work/trace" || true)
  sectors[i]=$(sed -n "s/.*: wrote sectors \([0-9, ]*\)[;].*/\1/p" "$work/err" | tr ',' '\n' | grep -c . || true)
  : >"$work/plain.$i"
  : >"$work/slow.$i"
done
for ((round = 0; round < rounds; ++round)); do
  for i in "${!programs[@]}"; do
    fresh
    start=$(now)
    "${programs[i]}" "${change[@]}" >/dev/null 2>&1
    echo $(($(now) - start)) >>"$work/plain.$i"
    fresh
    start=$(now)
    strace -f -o /dev/null -e trace=fdatasync,fsync -e inject=fdatasync,fsync:delay_exit="$delay" \
      "${programs[i]}" "${change[@]}" >/dev/null 2>&1
    echo $(($(now) - start)) >>"$work/slow.$i"
  done
done
printf '%-52s %8s %8s %28s %28s\n' "program" "sectors" "flushes" "wall ms, plain (min/med/max)" "wall ms, flush +${delay}us"
for i in "${!programs[@]}"; do
  printf '%-52s %8s %8s %28s %28s\n' "${programs[i]}" "${sectors[i]}" "${flushes[i]}" "$(spread <"$work/plain.$i")" \
    "$(spread <"$work/slow.$i")"
done
