#!/bin/bash
# Ctrl-C and Ctrl-Break in pivlorn.com under DOSBox-X, before anything is written: Ctrl-C at
# the menu, Ctrl-C and Ctrl-Break (Ctrl+Pause, which the BIOS passes to INT 1Bh) at the first
# question of a change. Each run ends at once with exit code 130, the disk is not written, and
# the screen is the one the program found: the text memory and the cursor right after the run
# (SCREEN.COM) are those right before it.
#
# Usage: dosbox_break.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# Exit 77: Node, the package, the helper programs or a tool is missing.
set -u
com=$2 loader=$3
source "$(dirname "$0")/../scripts/need.bash"
need_tools sfdisk mkfs.fat truncate cmp od
# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
# shellcheck source=dosbox.bash
source "$(dirname "$0")/dosbox.bash"
need_dosbox helpers

truncate -s $((40 * 16 * 63 * 512)) "$work/fat.img"
printf 'label: dos\nstart=2048, size=20480, type=06\nstart=22528, size=16384, type=01\n' |
  sfdisk -q "$work/fat.img" >/dev/null 2>&1 || fail "sfdisk"
mkfs.fat -F 16 --offset 2048 -h 2048 "$work/fat.img" 10240 >/dev/null 2>&1 || fail "mkfs.fat 16"

ctrl=341 pause=284 c=67 down=264 enter=257
title='{"await": " Change BIOS Head / Sector number"}'
# The console shows standard output only: the change's own blank line after the menu's says
# that the first question is next.
question='{"await": "developers\r\n\r\n\r\n"}'
to_question="{\"keys\": [$down, $down, $enter], \"gap\": 250}, {\"sleep\": 500}, {\"keys\": [$enter]}"
# name, the steps up to the break, the key chord of the break
cases=(
  "menu|$title, {\"sleep\": 1200}|[$ctrl, $c]"
  "question|$title, {\"sleep\": 1200}, $to_question, $question, {\"sleep\": 500}|[$ctrl, $c]"
  "break|$title, {\"sleep\": 1200}, $to_question, $question, {\"sleep\": 500}|[$ctrl, $pause]"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name steps chord <<<"$entry"
  {
    echo "@echo off"
    echo "imgmount 2 disk.img -size 512,63,16,40 -t hdd"
    echo "screen BEFORE.BIN"
    echo "pivlorn.com"
    capture_code CODE
    echo "screen AFTER.BIN"
    echo "echo pivlorn-done"
  } >"$work/$name.bat"
  cp --sparse=always "$work/fat.img" "$work/$name.img"
  cat >"$work/$name.json" <<JSON
{"conf": $(json_lines "[cpu]" "core=normal" "cycles=max"),
 "files": [{"path": "run.bat", "from": "$work/$name.bat"}, {"path": "pivlorn.com", "from": "$com"},
           {"path": "screen.com", "from": "$helpers/SCREEN.COM"}, {"path": "disk.img", "from": "$work/$name.img"}],
 "steps": [$steps, {"chord": $chord}],
 "done": "pivlorn-done", "result": "$work/$name.result",
 "read": [{"path": "CODE.TXT", "to": "$work/$name.code"}, {"path": "disk.img", "to": "$work/$name.after.img"},
          {"path": "BEFORE.BIN", "to": "$work/$name.before"}, {"path": "AFTER.BIN", "to": "$work/$name.after"}]}
JSON
  session "$name" || continue
  code=$(code_of "$work/$name.code")
  [ "$code" = 130 ] || fail "$name: exit code ${code:-none}, not 130"
  cmp -s "$work/fat.img" "$work/$name.after.img" || fail "$name: the disk was written"
  if ! cmp -s "$work/$name.before" "$work/$name.after"; then
    fail "$name: the screen after the run is not the one before it"
    cmp -l "$work/$name.before" "$work/$name.after" | head -5
  fi
done
finish
