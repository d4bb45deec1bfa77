#!/bin/bash
# CTest's names stay readable: a parameterised GoogleTest case is named by its parameter's
# name, never by the printed bytes of the parameter, and no name is longer than 120 characters.
# The names are read from the test files the build wrote (running ctest here would overwrite
# the log of the run this test is part of).
# Usage: test_names.sh /path/to/build/pivlorn
set -u
build=$(dirname "$1")
names=$(find "$build" -name CTestTestfile.cmake -o -name '*_tests.cmake' | xargs -d '\n' cat |
        sed -nE 's/^ *add_test\(\[=\[(.*)\]=\] .*/\1/p')
[ -n "$names" ] || { echo "FAIL: no tests found in $build"; exit 1; }
[ "$(printf '%s\n' "$names" | grep -c '^ClassifyTest\.')" -gt 0 ] || { echo "FAIL: the unit tests are not found"; exit 1; }
bad=$(printf '%s\n' "$names" | awk 'length($0) > 120 || /GetParam|#/')
[ -z "$bad" ] || { echo "FAIL: test names that are not short:"; printf '%s\n' "$bad"; exit 1; }
