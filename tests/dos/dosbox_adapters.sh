#!/bin/bash
# pivlorn.com under DOSBox-X on other adapters and modes:
# - a Hercules card (machine=hercules: mode 7, text memory at B000h): a question answered N
#   leaves no box behind; the text memory after the run (SCREEN.COM) is the one a VGA gives
#   after the same keys, and no cell keeps the boxes' attribute 0Eh;
# - a 40-column text mode (mode co40): the menu is drawn in the 80-column mode, pixel for
#   pixel as when started in 80 columns, and after ESC the 40-column mode, its text and the
#   cursor are back;
# - DOS/V (dosv=jp): the bar on row 1 (the chosen operation, beginning with a double-byte
#   character) looks the same after both questions (Y, then N) as before them.
#
# Usage: dosbox_adapters.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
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
printf 'label: dos\nstart=2048, size=20480, type=06\n' | sfdisk -q "$work/fat.img" >/dev/null 2>&1 ||
  fail "sfdisk"
mkfs.fat -F 16 --offset 2048 -h 2048 "$work/fat.img" 10240 >/dev/null 2>&1 || fail "mkfs.fat 16"

down=264 enter=257 y=89 n=78 esc=256
english='{"await": " Change BIOS Head / Sector number"}, {"sleep": 1200}'
japanese='{"await": "Pivlorn 1.12"}, {"sleep": 1200}'
# The menu's items, clear of the cursor (on the frame's corner) in 720 x 400 text modes.
menu_rect="[99, 48, 540, 128]"
# Row 1 of the DOS/V screen (640 x 480, 19 pixels a row), from column 1.
bar_rect="[8, 19, 632, 19]"
# name | machine | dosv | screen dumps | batch lines before the run | steps | crops
# (DOSBox-X's WebAssembly build crashes more often the more a session writes to files: each
# case dumps the screen only where it is checked.)
cases=(
  "vga|svga_s3|off|after||$english, {\"shot\": \"menu\"}, {\"keys\": [$down, $down, $enter, $enter, $n], \"gap\": 300}|{\"shot\": \"menu\", \"rect\": $menu_rect, \"to\": \"$work/vga.menu\"}"
  "hercules|hercules|off|after||$english, {\"keys\": [$down, $down, $enter, $enter, $n], \"gap\": 300}|"
  "forty|svga_s3|off|before after|mode co40;echo forty columns|$english, {\"shot\": \"menu\"}, {\"keys\": [$esc]}|{\"shot\": \"menu\", \"rect\": $menu_rect, \"to\": \"$work/forty.menu\"}"
  "dosv|svga_s3|jp|||$japanese, {\"keys\": [$down, $down, $enter], \"gap\": 300}, {\"sleep\": 800}, {\"shot\": \"list\"}, {\"keys\": [$enter, $y, $n], \"gap\": 800}|{\"shot\": \"list\", \"rect\": $bar_rect, \"to\": \"$work/dosv.bar-before\"}, {\"shot\": \"final\", \"rect\": $bar_rect, \"to\": \"$work/dosv.bar-after\"}"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name machine dosv dumps before steps crops <<<"$entry"
  {
    echo "@echo off"
    echo "imgmount 2 disk.img -size 512,63,16,40 -t hdd"
    [ -n "$before" ] && tr ';' '\n' <<<"$before"
    [[ $dumps == *before* ]] && echo "screen BEFORE.BIN"
    echo "pivlorn.com"
    capture_code CODE
    [[ $dumps == *after* ]] && echo "screen AFTER.BIN"
    echo "echo pivlorn-done"
  } >"$work/$name.bat"
  cp --sparse=always "$work/fat.img" "$work/$name.img"
  cat >"$work/$name.json" <<JSON
{"conf": $(json_lines "[dosbox]" "machine=$machine" "[dosv]" "dosv=$dosv" "[cpu]" "core=normal" "cycles=max"),
 "files": [{"path": "run.bat", "from": "$work/$name.bat"}, {"path": "pivlorn.com", "from": "$com"},
           {"path": "screen.com", "from": "$helpers/SCREEN.COM"}, {"path": "disk.img", "from": "$work/$name.img"}],
 "steps": [$steps], "crops": [$crops],
 "done": "pivlorn-done", "result": "$work/$name.result",
 "read": [{"path": "CODE.TXT", "to": "$work/$name.code"}, {"path": "disk.img", "to": "$work/$name.after.img"},
          {"path": "BEFORE.BIN", "to": "$work/$name.before"}, {"path": "AFTER.BIN", "to": "$work/$name.after"}]}
JSON
  session "$name" || continue
  code=$(code_of "$work/$name.code")
  [ "$code" = 254 ] || fail "$name: exit code ${code:-none}, not 254"
  cmp -s "$work/fat.img" "$work/$name.after.img" || fail "$name: the disk was written"
done

# The record of a dump: mode, columns, cursor column and row.
record() { od -An -tu1 -N4 "$1" | tr -s ' '; }
if [ -f "$work/hercules.after" ] && [ -f "$work/vga.after" ]; then
  [ "$(record "$work/hercules.after" | cut -d' ' -f2)" = 7 ] || fail "hercules: not in mode 7"
  cmp -s <(tail -c 4000 "$work/hercules.after") <(tail -c 4000 "$work/vga.after") ||
    fail "hercules: the text after the run differs from the VGA's"
  attributes=$(tail -c 4000 "$work/hercules.after" | od -An -tx1 -v | tr -s ' \n' '\n\n' | grep . | sed -n '2~2p')
  grep -qx 0e <<<"$attributes" && fail "hercules: a box is left behind (cells in attribute 0Eh)"
fi
if [ -f "$work/forty.after" ]; then
  [ "$(record "$work/forty.before")" = "$(record "$work/forty.after")" ] ||
    fail "forty: mode, columns and cursor $(record "$work/forty.after"), before $(record "$work/forty.before")"
  [ "$(record "$work/forty.before" | cut -d' ' -f2,3)" = "1 40" ] || fail "forty: not started in mode 1"
  cmp -s <(head -c 2016 "$work/forty.before" | tail -c 2000) <(head -c 2016 "$work/forty.after" | tail -c 2000) ||
    fail "forty: the 40-column text is not back"
  cmp -s "$work/forty.menu" "$work/vga.menu" || fail "forty: the menu differs from the one in 80 columns"
fi
if [ -f "$work/dosv.bar-after" ]; then
  cmp -s "$work/dosv.bar-before" "$work/dosv.bar-after" || fail "dosv: the bar on row 1 changed after the questions"
fi
finish
