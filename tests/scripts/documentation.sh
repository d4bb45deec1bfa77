#!/bin/bash
# The manual page lints clean; --help fits 80 columns and names the operations, the exit
# codes and the manual; every host option of --help, short forms too, is in the manual and in
# the bash completion, every JSON field is in the manual, and the completion offers the right
# words after each option.
# Usage: documentation.sh /path/to/pivlorn
set -u
pivlorn=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
page=$source_dir/doc/pivlorn.1
completion=$source_dir/completion/pivlorn
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if command -v mandoc >/dev/null 2>&1; then
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $lint"
  [ -z "$lint" ] || fail "mandoc -T lint: $lint"
elif command -v groff >/dev/null 2>&1; then
  lint=$(groff -mdoc -w all -z "$page" 2>&1)
  [ -z "$lint" ] || fail "groff -w all: $lint"
else
  echo "neither mandoc nor groff: the manual page is not linted"
fi

help=$("$pivlorn" --help) || fail "--help did not exit 0"
long=$(printf '%s\n' "$help" | awk 'length($0) > 79')
[ -z "$long" ] || fail "--help lines wider than 79 columns: $long"
for text in "Operations" "Exit codes" "man pivlorn" "255 heads, 63 sectors" "all-LBA" "130"; do
  printf '%s\n' "$help" | grep -qF -- "$text" || fail "--help does not mention '$text'"
done

# The options of --help: the first column of its lines that begin with "  -", short forms too
# ("  -n, --dry-run   ...").
options=$(printf '%s\n' "$help" | grep -E '^  -' | sed -E 's/^  //; s/   .*//' | tr ',' '\n' |
          sed -E 's/^ +//; s/[ =].*//' | sort -u)
[ -n "$options" ] || fail "no options found in --help"
for option in $options; do
  [ "$option" = "--" ] && continue
  # An item of the manual's option list names it: ".It Fl \-dry-run", ".It Fl n , Fl \-dry-run".
  case $option in
    --*) name="\\${option:1}" ;;
    *) name=${option:1} ;;
  esac
  grep -E '^\.It ' "$page" | grep -qE -- "Fl ${name//\\/\\\\}( |\$)" || fail "the manual does not describe $option"
  grep -qwF -- "$option" "$completion" || fail "the completion does not offer $option"
done
for option in -h -V -n --help --version --dry-run; do
  printf '%s\n' "$options" | grep -qx -- "$option" || fail "--help does not name $option"
done

# Every field of the JSON documents (as the report's source names them) is in the manual.
fields=$(grep -ohE '\{"[a-z_0-9]+"|\["[a-z_0-9]+"\]' "$source_dir"/src/host/report/json_documents.cpp \
  "$source_dir"/src/host/report/advice_output.cpp | tr -d '{["]' | sort -u)
[ -n "$fields" ] || fail "no JSON fields found in the report's source"
for field in $fields; do
  grep -qE "(Qq $field( |\$)|\"$field\")" "$page" || fail "the manual does not describe the JSON field \"$field\""
done
# And so is every field that the documents of the demo disks hold.
if "$pivlorn" --demo --json 2>&1 | grep -q 'is not available'; then
  echo "this build has no --json: the fields of its documents are not checked"
else
  for field in $({ "$pivlorn" --demo --json; "$pivlorn" --demo --check --json; "$pivlorn" --demo --advise --json; } 2>/dev/null |
                 grep -oE '"[a-z_0-9]+":' | tr -d '":' | sort -u); do
    grep -qE "(Qq $field( |\$)|\"$field\")" "$page" || fail "the manual does not describe the JSON field \"$field\" of --json"
  done
fi

# The completion, as bash calls it: the words of the line up to the cursor.
complete_line() {
  bash -c 'source "$1"; COMP_LINE=$2; COMP_POINT=${#2}; _pivlorn; printf "%s\n" "${COMPREPLY[@]}"' \
    sh "$completion" "$1"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/disk.img" "$work/other.img"
expect() {  # line, words expected (one a line, sorted)
  local got
  got=$(complete_line "$1" | sort)
  [ "$got" = "$(printf '%s\n' "${@:2}" | sort)" ] || fail "completion of '$1': got '$got'"
}
expect "pivlorn --te" --text
expect "pivlorn --text=u" utf8
expect "pivlorn --text " auto dos utf8
expect "pivlorn --disk $work/d" "$work/disk.img"
expect "pivlorn --disk 81=$work/o" "$work/other.img"
expect "pivlorn --geometry 8a" 8a=
expect "pivlorn --keys pg" pgdn pgup
expect "pivlorn --restore $work/o" "$work/other.img"
expect "pivlorn --change 80=" 1 2 3 4 5 6 7
expect "pivlorn /" /s /c /z /?
expect "pivlorn --bios qemu-pc,bo" qemu-pc,bochs qemu-pc,bochs:none qemu-pc,bochs:lba qemu-pc,bochs:large \
  qemu-pc,bochs:rechs
expect "pivlorn --bios bochs,xtide:l" large lba
expect "pivlorn --geometry-target 1" 16/63 128/63 15/17

# Every rule and translation id the BIOS families can give, and every family id, is in the
# manual.
ids=$(grep -ohE '"(qemu|seabios|rombios|bochs|dosboxx|vbox|bios|xtide|scsi|advise)\.[a-z0-9-]+"' \
  "$source_dir/src/host/report/bios_families.cpp" "$source_dir/src/host/report/family_choice.cpp" | tr -d '"' | sort -u)
[ -n "$ids" ] || fail "no rule ids found in the BIOS families"
for id in $ids; do
  grep -qE -- "Cm $id( |\$)" "$page" || fail "the manual does not describe the rule or translation id $id"
done
families=$(printf '%s\n' "$help" | sed -n '/--bios FAMILIES/,/see man pivlorn/p' | sed 's/--bios//' | grep -oE '(qemu|bochs|dosbox|vbox|bios|xtide|scsi)[a-z0-9-]*' | sort -u)
[ -n "$families" ] || fail "--help names no BIOS family"
for family in $families; do
  grep -qE -- "^\.It Cm $family( |\$)" "$page" || fail "the manual does not describe the family $family"
done
for option in $options; do
  [ "$option" = "--" ] && continue
  complete_line "pivlorn ${option:0:4}" | grep -qx -- "$option" || fail "completion of '${option:0:4}' lacks $option"
done
exit $((failures > 0))
