#!/usr/bin/env bash
# One line that says which tests skipped themselves, or a part of themselves, and why, from
# the logs CTest keeps of its last run (BUILD/Testing/Temporary/LastTest.log):
#   skipped: script_fault_nbd_disk (needs nbdkit (Debian package nbdkit)); ...
# A test that skips prints "skipped: WHY" (GoogleTest: "FILE:LINE: Skipped" and WHY on the next
# line); one that leaves out a part prints "skipped part: WHAT, WHY". A test skipped in some of
# the builds only is marked with those builds' folder names.
# Usage: skipped_summary.sh BUILD_DIR...
set -u
logs=()
for build in "$@"; do
  log=$build/Testing/Temporary/LastTest.log
  [ -f "$log" ] && logs+=("$(basename "$build")" "$log")
done
[ ${#logs[@]} -gt 0 ] || { echo "skipped: (no test log found)"; exit 0; }

for ((i = 0; i < ${#logs[@]}; i += 2)); do
  awk -v build="${logs[i]}" '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); output = 0; next }
    /^Output:$/ { output = 1; next }
    /^<end of output>$/ { output = 0; next }
    !output { next }
    /^skipped: / { why = $0; sub(/^skipped: /, "", why); print build "\t" name " (" why ")"; next }
    /^skipped part: / { why = $0; sub(/^skipped part: /, "", why); print build "\t" name ": part " why; next }
    /: Skipped$/ { gtest = 1; next }
    gtest { print build "\t" name " (" $0 ")"; gtest = 0 }
  ' "${logs[i + 1]}"
done | awk -F '\t' -v builds=$((${#logs[@]} / 2)) '
  ($1, $2) in both { next }
  { both[$1, $2] = 1 }
  !($2 in seen) { order[++n] = $2 }
  { seen[$2] = seen[$2] (seen[$2] == "" ? "" : ", ") $1; count[$2]++ }
  END {
    line = ""
    for (i = 1; i <= n; ++i) {
      entry = order[i]
      if (count[entry] < builds) entry = entry " [" seen[order[i]] "]"
      line = line (line == "" ? "" : "; ") entry
    }
    print "skipped: " (line == "" ? "nothing" : line)
  }'
