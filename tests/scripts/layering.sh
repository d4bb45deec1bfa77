#!/usr/bin/env bash
# The folders of src/ are layers: each file includes only headers of its own folder and of the
# layers below it. disk and common are side by side and do not include each other; the program
# (every folder but host) never includes host/; pcdos, the DOS build's real services, sits
# beside host. host/ has rooms of its own, layered the same way (undo, report and terminal
# side by side), and only run/, report/ and host/main.cpp include the program's headers (the
# layout headers of disk/ excepted); the emulated PC (pc/) is open to every room, and reads
# those layout headers itself. The check runs on the real tree, and first on small generated
# trees, to show that it passes a sound tree and fails each kind of fault.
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

# The rank of a room of host/ ("" for a file directly in host/: main.cpp, the top).
room_rank() {
  case "$1" in
    generate | process) echo 0 ;;
    cli) echo 1 ;;
    disks) echo 2 ;;
    images) echo 3 ;;
    machine) echo 4 ;;
    undo | report | terminal) echo 5 ;;
    run) echo 6 ;;
    main) echo 7 ;;
    *) echo "" ;;
  esac
}

# The room of a path below host/ ("main" for a file directly in host/).
room_of() {
  local rest="${1#host/}"
  case "$rest" in
    */*) echo "${rest%%/*}" ;;
    *) echo main ;;
  esac
}

# The program's layout headers, which every room may read.
layout_header() {
  case "$1" in
    disk/mbr_layout.h | disk/boot_sector_layout.h) return 0 ;;
    *) return 1 ;;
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
    if [ "$folder" = host ] && [ -z "$(room_rank "$(room_of "${file#"$root"/}")")" ]; then
      echo "${file#"$root"/}: the room '$(room_of "${file#"$root"/}")' of host has no place in the room order"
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
      if [ "$folder" = host ]; then
        check_room "${file#"$root"/}" "$number" "$target" || faults=$((faults + 1))
        continue
      fi
      if [ "${target%%/*}" = host ] && [ "$folder" != host ]; then
        echo "${file#"$root"/}:$number: the program includes '$target' of the host"
        faults=$((faults + 1))
      elif [ "$folder" = pc ] && layout_header "$target"; then
        :  # the emulated BIOS reads sector 0 by the same layout
      elif [ "${target%%/*}" != "$folder" ] && [ "$t" -ge "$r" ]; then
        echo "${file#"$root"/}:$number: '$folder' includes '$target', which is not below it"
        faults=$((faults + 1))
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
  done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  [ "$faults" -eq 0 ]
}

# One include of a file of host/ (path relative to src/): within host, only rooms below its
# own; of the program, only from run/, report/ and main.cpp, or a layout header.
check_room() {
  local path="$1" number="$2" target="$3" room r t
  room="$(room_of "$path")"
  r="$(room_rank "$room")"
  case "$target" in
    host/*)
      local other
      other="$(room_of "$target")"
      t="$(room_rank "$other")"
      if [ -z "$t" ] || [ "$other" = main ]; then
        echo "$path:$number: includes '$target', which is in no room of host"
        return 1
      fi
      if [ "$other" != "$room" ] && [ "$t" -ge "$r" ]; then
        echo "$path:$number: room '$room' includes '$target', which is not below it"
        return 1
      fi ;;
    pc/*) ;;
    *)
      if ! layout_header "$target" && [ "$room" != run ] && [ "$room" != report ] && [ "$room" != main ]; then
        echo "$path:$number: room '$room' includes '$target' of the program"
        return 1
      fi ;;
  esac
  return 0
}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# A small tree: one file per layer, each including the layer just below it.
make_tree() {
  local root="$1"
  mkdir -p "$root"/{pc,disk,common,ui,survey,partition,geometry,control}
  mkdir -p "$root"/host/{process,cli,disks,images,machine,undo,report,terminal,run}
  printf '#include <cstdint>\n' >"$root/pc/machine.h"
  printf '#include "disk/mbr_layout.h"\n' >"$root/pc/legacy_geometry.cpp"
  printf '#include "pc/machine.h"\n' >"$root/disk/bios_disk.h"
  printf '#include "pc/machine.h"\n' >"$root/common/console.h"
  printf '#include "common/console.h"\n#include "disk/bios_disk.h"\n' >"$root/ui/screen.h"
  printf '#include "ui/screen.h"\n#include "survey/classify.h"\n' >"$root/survey/drive_table.cpp"
  printf '#include <cstring>\n' >"$root/survey/classify.h"
  printf '#include "survey/drive_table.h"\n' >"$root/partition/partition_table.cpp"
  printf '#include "partition/partition_table.h"\n' >"$root/geometry/change_geometry.cpp"
  printf '#include "geometry/change_geometry.h"\n' >"$root/control/main_sequence.cpp"
  printf '#include "control/main_sequence.h"\n#include "pc/machine.h"\n#include "host/run/program_run.h"\n' >"$root/host/main.cpp"
  printf '#include <cstdio>\n' >"$root/host/process/streams.h"
  printf '#include "host/process/streams.h"\n' >"$root/host/cli/options.h"
  printf '#include "host/cli/options.h"\n#include "pc/disk.h"\n' >"$root/host/disks/file_disk.h"
  printf '#include "host/disks/file_disk.h"\n#include "disk/mbr_layout.h"\n' >"$root/host/images/nbd_disk.cpp"
  printf '#include "host/images/nbd_disk.h"\n' >"$root/host/machine/attach.cpp"
  printf '#include "host/machine/attach.h"\n' >"$root/host/undo/backup.cpp"
  printf '#include "host/machine/attach.h"\n#include "partition/partition_table.h"\n' >"$root/host/report/json_documents.cpp"
  printf '#include "host/process/streams.h"\n' >"$root/host/terminal/terminal.cpp"
  printf '#include "host/undo/backup.h"\n#include "host/report/json_documents.h"\n#include "control/main_sequence.h"\n' >"$root/host/run/program_run.cpp"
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
  "pc/legacy_geometry.cpp|#include \"disk/bios_disk.h\"|'pc' includes 'disk/bios_disk.h'"
  "disk/bios_disk.cpp|#include \"common/console.h\"|'disk' includes 'common/console.h'"
  "common/exits.cpp|#include \"disk/bios_disk.h\"|'common' includes 'disk/bios_disk.h'"
  "survey/classify.cpp|  #  include <partition/partition_table.h>|'survey' includes 'partition/partition_table.h'"
  "geometry/change_geometry.cpp|#include \"host/terminal.h\"|the program includes 'host/terminal.h'"
  "pc/memory.cpp|#include \"host/streams.h\"|the program includes 'host/streams.h'"
  "partition/partition_table.cpp|#include \"../host/streams.h\"|by a relative path"
  "tools/dump.cpp|#include \"pc/machine.h\"|the folder 'tools' has no place"
  "host/disks/file_disk.cpp|#include \"host/machine/attach.h\"|room 'disks' includes 'host/machine/attach.h'"
  "host/process/streams.cpp|#include \"host/cli/options.h\"|room 'process' includes 'host/cli/options.h'"
  "host/undo/backup.cpp|#include \"host/report/json_documents.h\"|room 'undo' includes 'host/report/json_documents.h'"
  "host/terminal/terminal.cpp|#include \"host/run/program_run.h\"|room 'terminal' includes 'host/run/program_run.h'"
  "host/images/nbd_disk.cpp|#include \"control/main_sequence.h\"|room 'images' includes 'control/main_sequence.h' of the program"
  "host/machine/attach.cpp|#include \"survey/classify.h\"|room 'machine' includes 'survey/classify.h' of the program"
  "host/undo/backup.cpp|#include \"host/main.h\"|includes 'host/main.h', which is in no room"
  "host/helpers/util.cpp|#include \"pc/machine.h\"|the room 'helpers' of host has no place"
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
  echo "< control < host, or against the rooms of host process < cli < disks < images < machine"
  echo "< undo, report, terminal < run < main.cpp:"
  echo "$out"
  exit 1
fi
