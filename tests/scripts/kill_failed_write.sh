#!/bin/bash
# A rewrite whose Nth write or flush fails (strace injects EIO into one pwrite64 or fdatasync
# of the run, backup and image alike): no write of the image may follow the failure; a run
# that may have changed the image names its backup and the undo command; the next run names
# that change as failed, and its restore gives the original image back byte for byte; a run
# that changed nothing leaves no backup and no warning behind.
# Usage: kill_failed_write.sh /path/to/pivlorn [ROUNDS]    (exit 77: a tool is missing)
set -u
pivlorn=$1
rounds=${2:-30}
source "$(dirname "$0")/kill_common.bash"
kill_setup awk

injected=0 untouched=0
for ((round = 1; round <= rounds; ++round)); do
  cp "$original" "$work/disk.img"
  rm -rf "$XDG_STATE_HOME"
  if ((RANDOM % 2)); then call=fdatasync; else call=pwrite64; fi
  when=$((1 + RANDOM % 9))
  strace -f -o "$work/trace" -e trace=openat,pwrite64,fdatasync -e inject=$call:error=EIO:when=$when \
    "$pivlorn" --disk "$work/disk.img" --change 80=2 --yes >/dev/null 2>"$work/err"
  code=$?
  if ! grep -q '(INJECTED)' "$work/trace"; then
    [ "$code" = 0 ] && cmp -s "$work/disk.img" "$changed" || fail "no failure, yet exit $code or another image"
    continue
  fi
  injected=$((injected + 1))
  # The image's descriptor open for writing; whether the failed call was the image's; a write
  # of the image after it.
  read -r image_call late < <(awk '
    /openat\(.*disk\.img", O_RDWR/ { fd = $NF }
    /\(INJECTED\)/ { failed = 1; mine = fd != "" && index($0, "(" fd) > 0; next }
    failed && fd != "" && index($0, "pwrite64(" fd ",") { late = late "+" }
    END { print (mine ? "image" : "backup"), (late == "" ? "-" : late) }' "$work/trace")
  [ "$late" = - ] || fail "$call #$when: the image was written after the failure"
  next=$("$pivlorn" --disk "$work/disk.img" /s 2>&1 >/dev/null | grep '^pivlorn: ')
  if cmp -s "$work/disk.img" "$original"; then
    untouched=$((untouched + 1))
    [ -z "$next" ] || fail "$call #$when: nothing was changed, yet the next run says: ${next%%$'\n'*}"
    # A backup stays only where the run named it (a sector whose write failed may be written).
    for backup in $(backups); do
      grep -qF "; backup '$backup'; undo with: " "$work/err" || fail "$call #$when: a backup is left that no line names"
    done
    continue
  fi
  if [ "$image_call" = backup ]; then
    # Only the completion mark comes after the image's writes: they all happened.
    cmp -s "$work/disk.img" "$changed" || fail "$call #$when: a failed backup write, and the image is half changed"
    [ -z "$next" ] || fail "$call #$when: the change is whole, yet the next run says: ${next%%$'\n'*}"
    continue
  fi
  line=$(grep "^pivlorn: drive 80h '$work/disk.img': " "$work/err")
  backup=$(sed -n "s/.*; backup '\([^']*\)'; undo with: pivlorn --restore '\1'\$/\1/p" <<<"$line")
  if [ -z "$backup" ]; then
    fail "$call #$when: the image changed, and no line names the backup and the undo command"
    backup=$(backups | head -1)
    [ -n "$backup" ] || continue
  fi
  first=${next%%$'\n'*}
  case $first in
    *"a change failed part-way: the backup '$backup' has a failure mark; undo it with: pivlorn --restore '$backup'") ;;
    *) fail "$call #$when: the next run's first line: $first" ;;
  esac
  "$pivlorn" --restore "$backup" >/dev/null 2>"$work/restore.log" || fail "the restore failed: $(cat "$work/restore.log")"
  cmp -s "$work/disk.img" "$original" || fail "$call #$when: the restore did not give the original back"
done
echo "$rounds rounds: $injected with a failure, $untouched of them left the image as it was"
[ "$injected" -gt 0 ] || fail "no failure was injected"
kill_summary
