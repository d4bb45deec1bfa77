#!/bin/bash
# The one line at the end of tests/run_all.sh: from the CTest logs of two builds it names each
# test that skipped itself (a script's "skipped:" line, a GoogleTest skip) or left out a part,
# with its reason, once, marked with its build when the other build ran it; words like
# "skipped" elsewhere in a test's output, or outside it, count for nothing.
# Usage: skipped_summary.sh /path/to/pivlorn (unused)
set -u
summary="$(cd "$(dirname "$0")/.." && pwd)/skipped_summary.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# block NUMBER NAME OUTPUT...: one test's record as CTest writes it into LastTest.log.
block() {
  local number=$1 name=$2
  shift 2
  printf '%s/9 Testing: %s\n%s/9 Test: %s\nCommand: "x"\nDirectory: /x\n"%s" start time: x\nOutput:\n' \
    "$number" "$name" "$number" "$name" "$name"
  printf -- '----------------------------------------------------------\n'
  printf '%s\n' "$@"
  printf '<end of output>\nTest time =   0.01 sec\n----------------------------------------------------------\n'
  printf 'Test Passed.\n"%s" end time: x\n----------------------------------------------------------\n\n' "$name"
}

mkdir -p "$work/default/Testing/Temporary" "$work/asan/Testing/Temporary"
{
  echo "Start testing: x"
  block 1 script_fault_nbd_disk "skipped: needs nbdkit (Debian package nbdkit)"
  block 2 ImageDiskTest.ReadOnly "[ RUN      ] ImageDiskTest.ReadOnly" "/src/x.cpp:141: Skipped" \
    "root opens read-only files for writing" "[  SKIPPED ] ImageDiskTest.ReadOnly (0 ms)"
  block 3 script_install_package "skipped part: lintian, needs lintian (Debian package lintian)"
  block 4 script_interop_gpt "the hybrid disk is not skipped: fine" "all skipped: no"
  block 5 fuzz_listing "skipped: needs clang++ with libFuzzer (Debian packages clang libclang-rt-14-dev)"
  echo "skipped: a line outside every test"
} >"$work/default/Testing/Temporary/LastTest.log"
{
  echo "Start testing: x"
  block 1 script_fault_nbd_disk "skipped: needs nbdkit (Debian package nbdkit)"
  block 2 ImageDiskTest.ReadOnly "/src/x.cpp:141: Skipped" "root opens read-only files for writing"
} >"$work/asan/Testing/Temporary/LastTest.log"

got=$(bash "$summary" "$work/default" "$work/asan")
want="skipped: script_fault_nbd_disk (needs nbdkit (Debian package nbdkit)); ImageDiskTest.ReadOnly (root opens"
want+=" read-only files for writing); script_install_package: part lintian, needs lintian (Debian package lintian)"
want+=" [default]; fuzz_listing (needs clang++ with libFuzzer (Debian packages clang libclang-rt-14-dev)) [default]"
[ "$got" = "$want" ] || fail "two builds: got '$got'"

mkdir -p "$work/clean/Testing/Temporary"
block 1 script_layering "ok" >"$work/clean/Testing/Temporary/LastTest.log"
got=$(bash "$summary" "$work/clean")
[ "$got" = "skipped: nothing" ] || fail "nothing skipped: got '$got'"
got=$(bash "$summary" "$work/missing")
[ "$got" = "skipped: (no test log found)" ] || fail "no log: got '$got'"
exit $((failures > 0))
