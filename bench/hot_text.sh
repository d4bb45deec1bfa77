#!/bin/bash
# Makes cmake/hot_text.ld again: pivlorn linked once more with a map, its runs of /s, --check
# and --json over the status report's workload (bench/status_report.sh) under callgrind, and
# bench/hot_text.py over them. Then build again.
#
#   bench/hot_text.sh [BUILD_DIR]      (default build/default; needs valgrind, sfdisk, python3)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build/default}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && $(sed "s|-o pivlorn |-o $work/pivlorn -Wl,-Map=$work/pivlorn.map |" CMakeFiles/pivlorn.dir/link.txt))
cd "$work"
export XDG_STATE_HOME=$work/state
. "$source/bench/workload.bash"
make_workload
runs=()
for mode in /s --check --json; do
  out=callgrind.${mode//[\/-]/}
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$out" ./pivlorn "${disk_args[@]}" "$mode" \
    >/dev/null 2>&1 || true
  runs+=("$out")
done
python3 "$source/bench/hot_text.py" ./pivlorn pivlorn.map "${runs[@]}" > "$source/cmake/hot_text.ld"
echo "cmake/hot_text.ld: $(grep -c '^    \*' "$source/cmake/hot_text.ld") lines"
