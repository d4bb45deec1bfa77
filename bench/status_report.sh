#!/bin/bash
# The status report (`pivlorn /s`), `--json` and `--check` on 12 sparse 8 GiB images with
# three primaries and an extended partition of 35 logicals each, against `sfdisk -l` and two
# floors: the exact reads (a program that makes pivlorn's reads, checked read for read with
# strace) and the minimal reads (each image opened once, each sector read once). The floors
# and the empty process are static programs, as pivlorn is. A third floor makes exactly the
# reads of `--check` (also checked with strace): what its reads alone cost against those of /s.
#
# Then the first image converted to qcow2, VHD, VHDX, VMDK and VDI: pivlorn's read-only runs
# (/s, --json, --check, --list-disks) on each against qemu-io making the same reads (the
# NBD requests pivlorn sends, taken from strace).
#
# Prints one table: median wall time and net time (minus the empty process of the same
# round), instructions (callgrind), peak RSS (/usr/bin/time -v) and writes per stream
# (strace) per command; then the paired ratios (least / median / greatest over the rounds)
# against the goals; then the emulator images' table.
#
#   bench/status_report.sh [BUILD_DIR] [ROUNDS]      (default build/default, 41 rounds)
#
# Needs: sfdisk, strace, valgrind, /usr/bin/time (Debian: fdisk strace valgrind time); for
# the emulator images qemu-img, qemu-io and qemu-nbd (qemu-utils), else that part is left out.
set -euo pipefail

build=$(realpath "${1:-build/default}")
rounds=${2:-41}
pivlorn=$build/pivlorn
floor=$build/bench/bare_reads
paired=$build/bench/paired_runs
for tool in "$pivlorn" "$floor" "$paired"; do
  [[ -x $tool ]] || { echo "missing $tool: build with 'cmake --workflow --preset build' first" >&2; exit 1; }
done
for tool in sfdisk strace valgrind /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
sfdisk=$(command -v sfdisk)
here=$(dirname "$(realpath "$0")")
nbd_reads=$here/nbd_reads.awk

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The runs' own backup folder: backups of other disks in the user's folder are no part of
# the workload (each run reads the headers of all of them).
export XDG_STATE_HOME=$work/state

# The workload.
. "$here/workload.bash"
make_workload

# The exact floor must make exactly pivlorn's reads: the (file, size, offset) lists are
# compared.
reads() {  # strace file -> "file size offset" per pread of an image
  awk '
    /^openat\(/ && /\.img"/ { split($0, q, "\""); fd = $NF; fds[fd] = q[2] }
    /^pread64\(/ { fd = substr($1, 9); sub(",", "", fd); n = split($0, f, ", ");
                   off = f[n]; sub(/\).*/, "", off); size = f[n - 1];
                   if (fd in fds) print fds[fd], size, off }' "$1"
}
strace -o trace.pivlorn -e trace=openat,pread64 "$pivlorn" "${disk_args[@]}" /s >/dev/null 2>&1
strace -o trace.floor -e trace=openat,pread64 "$floor" "${images[@]}"
strace -o trace.minimal -e trace=openat,pread64 "$floor" --minimal "${images[@]}"
strace -o trace.check -e trace=openat,pread64 "$pivlorn" "${disk_args[@]}" --check >/dev/null 2>&1 || true
strace -o trace.checkfloor -e trace=openat,pread64 "$floor" --check "${images[@]}"
for trace in pivlorn floor minimal check checkfloor; do reads "trace.$trace" > "reads.$trace"; done
for pair in pivlorn:floor check:checkfloor; do
  if ! cmp -s "reads.${pair%%:*}" "reads.${pair##*:}"; then
    echo "the floor's reads differ from pivlorn's (${pair%%:*}):" >&2
    diff "reads.${pair%%:*}" "reads.${pair##*:}" | head -20 >&2
    exit 1
  fi
done
read_count=$(wc -l < reads.pivlorn)
check_count=$(wc -l < reads.check)
minimal_count=$(wc -l < reads.minimal)
syscalls() {  # the system calls of a command, all kinds
  strace -f -c -o "$work/count.txt" "$@" >/dev/null 2>&1 || true
  awk '/^ *[0-9]/ && $NF != "total" { n += $4 } END { print n }' "$work/count.txt"
}

# Instructions, peak RSS and writes, per command.
names=(empty floor minimal checkfloor pivlorn json check sfdisk help version)
declare -A argv image_reads
argv[empty]="$floor"
argv[floor]="$floor ${images[*]}"
argv[minimal]="$floor --minimal ${images[*]}"
argv[checkfloor]="$floor --check ${images[*]}"
argv[pivlorn]="$pivlorn ${disk_args[*]} /s"
argv[json]="$pivlorn ${disk_args[*]} --json"
argv[check]="$pivlorn ${disk_args[*]} --check"
argv[sfdisk]="$sfdisk -l ${images[*]}"
argv[help]="$pivlorn --help"
argv[version]="$sfdisk --version"
declare -A instructions rss writes calls
for name in "${names[@]}"; do
  read -r -a command <<< "${argv[$name]}"
  instructions[$name]=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${command[@]}" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }')
  samples=()
  for _ in 1 2 3 4 5; do
    /usr/bin/time -v -o time.txt "${command[@]}" >/dev/null 2>&1 || true
    samples+=("$(awk -F': ' '/Maximum resident/ { print $2 }' time.txt)")
  done
  rss[$name]=$(printf '%s\n' "${samples[@]}" | sort -n | sed -n 3p)
  strace -o trace.writes -e trace=write,writev "${command[@]}" >out.txt 2>err.txt || true
  # writes: count per stream, and the allowance of one per 4 KiB per stream plus one per switch
  writes[$name]=$(awk -v out="$(stat -c %s out.txt)" -v err="$(stat -c %s err.txt)" '
    /^writev?\([12],/ { fd = substr($1, index($1, "(") + 1, 1); count[fd]++;
                        if (last != "" && fd != last) switches++; last = fd }
    END { limit = int((out + 4095) / 4096) + int((err + 4095) / 4096) + switches;
          printf "%d+%d/%d", count[1], count[2], limit }' trace.writes)
  calls[$name]=$(syscalls "${command[@]}")
done

# Paired wall times.
spawn_args=()
for name in "${names[@]}"; do
  read -r -a command <<< "${argv[$name]}"
  spawn_args+=(-- "$name" "${command[@]}")
done
"$paired" "$rounds" --ratio pivlorn/floor --ratio pivlorn/minimal --ratio json/pivlorn --ratio check/pivlorn \
  --ratio checkfloor/floor --ratio check/checkfloor \
  --ratio pivlorn/sfdisk --ratio help/version "${spawn_args[@]}" > times.txt

declare -A wall net
while IFS=$'\t' read -r kind name a b _; do
  [[ $kind == time ]] && { wall[$name]=$a; net[$name]=$b; }
done < times.txt

lines=$("$pivlorn" "${disk_args[@]}" /s 2>/dev/null | wc -l)
echo "pivlorn /s over 12 images (3 primaries + 35 logicals each): $lines lines, $read_count reads" \
     "(exact floor: identical; minimal floor: $minimal_count); --check: $check_count reads (check floor: identical)"
linked=$(ldd "$pivlorn" 2>/dev/null | awk '/=>/ { printf "%s%s", sep, $1; sep = ", " }')
echo "pivlorn maps at start: ${linked:-nothing (one static file)}; the floors and the empty process: $(
  ldd "$floor" 2>/dev/null | grep -q "=>" && echo "shared libraries" || echo "nothing (static)")"
echo "$rounds paired rounds; times are medians in microseconds; net = minus the empty process in the same round"
echo
printf '%-18s %9s %9s %14s %9s %9s %12s\n' command wall net instructions "RSS KiB" syscalls "writes o+e/limit"
for name in "${names[@]}"; do
  label=$name
  case $name in
    pivlorn) label="pivlorn /s" ;; json) label="pivlorn --json" ;; check) label="pivlorn --check" ;;
    sfdisk) label="sfdisk -l" ;; help) label="pivlorn --help" ;; version) label="sfdisk --version" ;;
    floor) label="exact reads" ;; minimal) label="minimal reads" ;; empty) label="empty process" ;;
    checkfloor) label="--check's reads" ;;
  esac
  printf '%-18s %9s %9s %14s %9s %9s %12s\n' "$label" "${wall[$name]}" "${net[$name]}" \
    "${instructions[$name]}" "${rss[$name]}" "${calls[$name]}" "${writes[$name]}"
done
echo
printf '%-20s %11s   %-23s %s\n' "paired ratio" "wall median" "net least/median/most" goal
while IFS=$'\t' read -r kind name wl wm wg nl nm ng; do
  [[ $kind == ratio ]] || continue
  case $name in
    pivlorn/floor) goal="net <= 1.25" ;; pivlorn/minimal) goal="net <= 1.40" ;;
    json/pivlorn | check/pivlorn) goal="net <= 1.50" ;;
    pivlorn/sfdisk) goal="net <= 0.30" ;; help/version) goal="wall <= 1.00" ;;
    checkfloor/floor) goal="(the reads alone)" ;; check/checkfloor) goal="(over its reads)" ;;
  esac
  printf '%-20s %11s   %-23s %s\n' "$name" "$wm" "$nl / $nm / $ng" "$goal"
done < times.txt
printf '%-20s %11s   %-23s %s\n' "pivlorn /s peak RSS" "${rss[pivlorn]} KiB" "" "<= 1536 KiB (1.5 MB)"

# Emulator images.
for tool in qemu-img qemu-io qemu-nbd; do
  command -v "$tool" >/dev/null || { echo; echo "(no $tool: the emulator images are left out)"; exit 0; }
done
qemu_io=$(command -v qemu-io)
formats=(qcow2 vpc vhdx vmdk vdi)
modes=(s json check list)
declare -A mode_args=([s]=/s [json]=--json [check]=--check [list]=--list-disks)
image_args=()
for f in "${formats[@]}"; do
  qemu-img convert -O "$f" d01.img "e.$f"
  for m in "${modes[@]}"; do
    # The reads pivlorn sends to its server, and qemu-io making them.
    strace -f -xx -e trace=sendmsg -o trace.nbd "$pivlorn" --disk "e.$f" "${mode_args[$m]}" >/dev/null 2>&1 || true
    io=(-- "$f.$m.io" "$qemu_io" -r -f "$f" "e.$f")
    while read -r offset length; do io+=(-c "read -q $offset $length"); done < <(awk -f "$nbd_reads" trace.nbd)
    image_reads[$f.$m]=$(( (${#io[@]} - 6) / 2 ))
    image_args+=(-- "$f.$m" "$pivlorn" --disk "e.$f" "${mode_args[$m]}" "${io[@]}")
  done
done
ratios=()
for f in "${formats[@]}"; do for m in "${modes[@]}"; do ratios+=(--ratio "$f.$m/$f.$m.io"); done; done
"$paired" "$rounds" "${ratios[@]}" -- empty "$floor" "${image_args[@]}" > image_times.txt
declare -A image_wall image_net image_ratio
while IFS=$'\t' read -r kind name a b _ nl nm ng; do
  case $kind in
    time) image_wall[$name]=$a; image_net[$name]=$b ;;
    ratio) image_ratio[${name%%/*}]="$nl / $nm / $ng" ;;
  esac
done < image_times.txt
echo
echo "emulator images (d01.img converted; $rounds paired rounds; medians in microseconds; reads: NBD requests, which qemu-io makes too)"
printf '%-8s %-13s %6s %9s %9s %9s %9s   %-23s %s\n' format run reads "pivlorn" net qemu-io net "net ratio least/median/most" goal
for f in "${formats[@]}"; do
  for m in "${modes[@]}"; do
    printf '%-8s %-13s %6s %9s %9s %9s %9s   %-23s %s\n' "$f" "${mode_args[$m]}" "${image_reads[$f.$m]}" \
      "${image_wall[$f.$m]}" "${image_net[$f.$m]}" "${image_wall[$f.$m.io]}" "${image_net[$f.$m.io]}" \
      "${image_ratio[$f.$m]}" "<= 1.50"
  done
done
