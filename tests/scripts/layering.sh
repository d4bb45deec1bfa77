#!/usr/bin/env bash
# The folders of src/ are layers: each file includes only headers of its own folder and of the
# layers below it. disk and common are side by side and do not include each other; the program
# (every folder but host) never includes host/; pcdos, the DOS build's real services, sits
# beside host. The check runs on the real tree, and first on
# small generated trees, to show that it passes a sound tree and fails each kind of fault.
set -uo pipefail
src="$(cd "$(dirname "$0")/../../src" && pwd)"

# The rank of a layer; folders of the same rank may not include each other.
rank() {
  case "$1" in
    pc) echo 0 ;;
    disk | common) echo 1 ;;
    ui) echo 2 ;;
    survey) echo 3 ;;
    partition) echo 4 ;;
    geometry) echo 5 ;;
    control) echo 6 ;;
    host | pcdos) echo 7 ;;
    *) echo "" ;;
  esac
}

# Prints one line for every include against the order in the tree below $1; fails if any.
check_tree() {
  local root="$1" faults=0 file folder target line number r t
  while IFS= read -r file; do
    folder="${file#"$root"/}"
    folder="${folder%%/*}"
    r="$(rank "$folder")"
    if [ -z "$r" ]; then
      echo "${file#"$root"/}: the folder '$folder' has no place in the layer order"
      faults=$((faults + 1))
      continue
    fi
    while IFS= read -r line; do
      number="${line%%:*}"
      [[ "$line" =~ include[[:space:]]*[\"\<]([^\">]*) ]] || continue
      target="${BASH_REMATCH[1]}"
      case "$target" in
        */*) ;;
        *) continue ;;  # a standard or system header
      esac
      if [[ "$target" == *..* ]]; then
        echo "${file#"$root"/}:$number: includes '$target' by a relative path"
        faults=$((faults + 1))
        continue
      fi
      t="$(rank "${target%%/*}")"
      [ -n "$t" ] || continue  # a library header such as <gtest/gtest.h>
      if [ "${target%%/*}" = host ] && [ "$folder" != host ]; then
        echo "${file#"$root"/}:$number: the program includes '$target' of the host"
        faults=$((faults + 1))
      elif [ "${target%%/*}" != "$folder" ] && [ "$t" -ge "$r" ]; then
        echo "${file#"$root"/}:$number: '$folder' includes '$target', which is not below it"
        faults=$((faults + 1))
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
  done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  [ "$faults" -eq 0 ]
}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# A small tree: one file per layer, each including the layer just below it.
make_tree() {
  local root="$1"
  mkdir -p "$root"/{pc,disk,common,ui,survey,partition,geometry,control,host}
  printf '#include <cstdint>\n' >"$root/pc/machine.h"
  printf '#include "pc/machine.h"\n' >"$root/disk/bios_disk.h"
  printf '#include "pc/machine.h"\n' >"$root/common/console.h"
  printf '#include "common/console.h"\n#include "disk/bios_disk.h"\n' >"$root/ui/screen.h"
  printf '#include "ui/screen.h"\n#include "survey/classify.h"\n' >"$root/survey/drive_table.cpp"
  printf '#include <cstring>\n' >"$root/survey/classify.h"
  printf '#include "survey/drive_table.h"\n' >"$root/partition/partition_table.cpp"
  printf '#include "partition/partition_table.h"\n' >"$root/geometry/change_geometry.cpp"
  printf '#include "geometry/change_geometry.h"\n' >"$root/control/main_sequence.cpp"
  printf '#include "control/main_sequence.h"\n#include "pc/machine.h"\n' >"$root/host/main.cpp"
}

failed=0
n=0
make_tree "$scratch/sound"
if ! out="$(check_tree "$scratch/sound")"; then
  echo "FAIL: a sound tree is refused:"
  echo "$out"
  failed=1
fi

# Each fault: the file it goes into, the line added, and what the report must name.
faults=(
  "ui/box.cpp|#include \"control/main_sequence.h\"|'ui' includes 'control/main_sequence.h'"
  "pc/video.cpp|#include \"ui/screen.h\"|'pc' includes 'ui/screen.h'"
  "disk/bios_disk.cpp|#include \"common/console.h\"|'disk' includes 'common/console.h'"
  "common/exits.cpp|#include \"disk/bios_disk.h\"|'common' includes 'disk/bios_disk.h'"
  "survey/classify.cpp|  #  include <partition/partition_table.h>|'survey' includes 'partition/partition_table.h'"
  "geometry/change_geometry.cpp|#include \"host/terminal.h\"|the program includes 'host/terminal.h'"
  "pc/memory.cpp|#include \"host/streams.h\"|the program includes 'host/streams.h'"
  "partition/partition_table.cpp|#include \"../host/streams.h\"|by a relative path"
  "tools/dump.cpp|#include \"pc/machine.h\"|the folder 'tools' has no place"
)
for fault in "${faults[@]}"; do
  IFS='|' read -r where line expected <<<"$fault"
  tree="$scratch/bad$((++n))"
  make_tree "$tree"
  mkdir -p "$(dirname "$tree/$where")"
  printf '%s\n' "$line" >>"$tree/$where"
  if out="$(check_tree "$tree")"; then
    echo "FAIL: '$line' in $where passes the check"
    failed=1
  elif [[ "$out" != *"$expected"* ]]; then
    echo "FAIL: '$line' in $where is reported as: $out"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

if ! out="$(check_tree "$src")"; then
  echo "Includes against the layer order pc < disk, common < ui < survey < partition < geometry"
  echo "< control < host:"
  echo "$out"
  exit 1
fi
