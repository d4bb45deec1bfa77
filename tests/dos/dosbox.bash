# Shared by the tests of pivlorn.com under DOSBox-X (sourced after common.bash, which gives
# $work, fail and finish): the package, the helper programs, one session tried twice.
# Expects $com (pivlorn.com) and $loader (the boot loader: the helpers are built beside it).

modules=${PIVLORN_NPM_DIR:-$HOME/.cache/pivlorn-npm}/node_modules
helpers=${loader:+$(dirname "$loader")/dos_helpers}
clang_com=$(dirname "$com")/pivlorn-clang.com

skip() {
  echo "skipped: $*"
  exit 77
}

# Skips the test unless Node, the package (and, asked for, the helper programs) are there.
need_dosbox() {
  command -v node >/dev/null 2>&1 || skip "needs node (Debian package nodejs)"
  [ -d "$modules/emulators" ] ||
    skip "needs the npm package emulators in ${modules%/node_modules} (tests/run_all.sh installs it with npm, Debian package npm)"
  if [ "${1:-}" = helpers ] && { [ -z "${helpers:-}" ] || [ ! -f "$helpers/SCREEN.COM" ]; }; then
    skip "needs the DOS helper programs (built with nasm, Debian package nasm)"
  fi
  return 0
}

# The builds to run: pivlorn.com, and pivlorn-clang.com when clang made it.
builds() {
  echo "$com"
  if [ -f "$clang_com" ]; then echo "$clang_com"; else echo "note: no pivlorn-clang.com (clang is missing)" >&2; fi
}

# capture_code NAME: batch lines that write the exit code of the program just run to
# NAME.TXT (the shell has no %ERRORLEVEL%, and runs no redirection inside IF); they leave
# the screen alone. NAME is unique in the batch: its labels begin with it.
capture_code() {
  local n
  for n in $(seq 255 -1 0); do echo "if errorlevel $n goto $1_$n"; done
  for n in $(seq 0 255); do printf ':%s_%s\necho %s >%s.TXT\ngoto %s_end\n' "$1" "$n" "$n" "$1" "$1"; done
  echo ":$1_end"
}

# code_of FILE: the exit code in a file that capture_code had written.
code_of() { tr -dc '0-9' <"$1"; }

# json_lines LINE...: a JSON array of the lines (no quote or backslash in them).
json_lines() {
  local out="" line
  for line in "$@"; do out+="${out:+,}\"$line\""; done
  echo "[$out]"
}

# session NAME: runs the session described by $work/NAME.json (its result in NAME.result),
# again (up to four times in all, each after a longer pause) when the WebAssembly emulator
# does not reach the end, which under heavy load it has been seen not to do.
session() {
  local name=$1 try
  for try in 1 2 3 4; do
    [ "$try" -eq 1 ] || sleep "$try"
    if timeout 120 node "$(dirname "${BASH_SOURCE[0]}")/dosbox_session.mjs" "$modules" \
         "$work/$name.json" >"$work/$name.node" 2>&1; then
      return 0
    fi
    echo "note: $name: DOSBox-X session $try did not end"
  done
  fail "$name: the DOSBox-X session did not end"
  tail -c 400 "$work/$name.node"; echo
  return 1
}
