#!/usr/bin/env bash
# The fuzz targets: build them, run them for a bounded time, measure their coverage.
#
#   fuzz/run.sh build                  configure and build the fuzz preset (build/fuzz)
#   fuzz/run.sh TARGET SECONDS         one target (listing, change, command_line,
#                                      image_metadata) for SECONDS
#                                      on a scratch corpus grown from fuzz/seeds; fails on any
#                                      finding (crash, sanitizer report, leak, broken rule,
#                                      hang, memory blow-up) and keeps the input in
#                                      build/fuzz/findings/
#   fuzz/run.sh long SECONDS           every target at once for SECONDS, corpora kept in
#                                      build/fuzz/corpus/ so that runs build on each other
#   fuzz/run.sh coverage               replays seeds and kept corpora through the
#                                      fuzz-coverage build and reports the parts' coverage
#
# Exit code 77 (skipped) where clang with libFuzzer is not installed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
targets=(listing change command_line image_metadata)

seeds_of() { case $1 in listing) echo fuzz/seeds/disk;; *) echo "fuzz/seeds/$1";; esac; }
dict_of() {
  case $1 in
    command_line) echo fuzz/command_line.dict;;
    image_metadata) echo fuzz/image.dict;;
    *) echo fuzz/disk.dict;;
  esac
}

skip() {
  echo "skipped: needs clang++ with libFuzzer (Debian packages clang libclang-rt-14-dev)"
  exit 77
}

require_libfuzzer() {
  command -v clang++ >/dev/null || skip
  local probe
  probe=$(mktemp -d)
  if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
       clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe/probe" 2>/dev/null; then
    rm -rf "$probe"
    skip
  fi
  rm -rf "$probe"
}

# run TARGET SECONDS CORPUS: libFuzzer's own error exit code is 77, the skip code; 1 instead.
run() {
  local target=$1 seconds=$2 corpus=$3
  local binary=build/fuzz/fuzz/fuzz_$target
  [ -x "$binary" ] || { echo "fuzz: $binary is not built (fuzz/run.sh build)"; exit 1; }
  mkdir -p "$corpus" build/fuzz/findings
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -error_exitcode=1 \
    -timeout_exitcode=1 -print_final_stats=1 -dict="$(dict_of "$target")" \
    -artifact_prefix="build/fuzz/findings/$target-" "$corpus" "$(seeds_of "$target")"
}

case ${1:-} in
  build)
    require_libfuzzer
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "${PIVLORN_FUZZ_BUILD_JOBS:-4}"
    ;;
  listing|change|command_line|image_metadata)
    require_libfuzzer
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    if ! run "$1" "${2:-30}" "$scratch/corpus" 2>"$scratch/log"; then
      grep -v '^#[0-9]' "$scratch/log" | tail -60
      echo "fuzz: $1 found a fault; reproduce with build/fuzz/fuzz/fuzz_$1 build/fuzz/findings/$1-*"
      exit 1
    fi
    grep -E '^stat::|^Done' "$scratch/log"
    ;;
  long)
    require_libfuzzer
    pids=()
    for target in "${targets[@]}"; do
      run "$target" "${2:-3600}" "build/fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1 &
      pids+=($!)
    done
    status=0
    for i in "${!pids[@]}"; do
      if wait "${pids[$i]}"; then
        echo "fuzz: ${targets[$i]}: $(grep -E '^Done' "build/fuzz/${targets[$i]}.log")"
      else
        echo "fuzz: ${targets[$i]} found a fault, see build/fuzz/${targets[$i]}.log"; status=1
      fi
    done
    exit $status
    ;;
  coverage)
    require_libfuzzer
    cmake --preset fuzz-coverage >/dev/null
    cmake --build --preset fuzz-coverage >/dev/null
    out=build/fuzz-coverage/profiles
    rm -rf "$out"; mkdir -p "$out"
    objects=()
    for target in "${targets[@]}"; do
      binary=build/fuzz-coverage/fuzz/fuzz_$target
      dirs=("$(seeds_of "$target")")
      [ -d "build/fuzz/corpus/$target" ] && dirs+=("build/fuzz/corpus/$target")
      LLVM_PROFILE_FILE="$out/$target.profraw" "$binary" -runs=0 "${dirs[@]}" >/dev/null 2>&1
      if [ ${#objects[@]} -eq 0 ]; then objects=("$binary"); else objects+=(-object "$binary"); fi
    done
    llvm-profdata merge -sparse "$out"/*.profraw -o "$out/all.profdata"
    llvm-cov report -instr-profile="$out/all.profdata" "${objects[@]}" \
      src/common src/control src/disk src/survey src/partition src/geometry src/ui \
      src/host/images/image_metadata.cpp src/host/images/vhd.cpp src/host/images/vmdk.cpp \
      src/host/images/vdi.cpp
    ;;
  *)
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
