#!/bin/bash
# CTest's names stay readable: a parameterised GoogleTest case is named by its parameter's
# name, never by the printed bytes of the parameter, and no name is longer than 120 characters.
# Usage: test_names.sh /path/to/build/pivlorn
set -u
build=$(dirname "$1")
source "$(dirname "$0")/need.bash"
need_tools ctest
names=$(ctest --test-dir "$build" -N 2>/dev/null | sed -nE 's/^ *Test +#[0-9]+: //p')
[ -n "$names" ] || { echo "FAIL: ctest lists no tests in $build"; exit 1; }
bad=$(printf '%s\n' "$names" | awk 'length($0) > 120 || /GetParam|#/')
[ -z "$bad" ] || { echo "FAIL: test names that are not short:"; printf '%s\n' "$bad"; exit 1; }
