#!/bin/bash
# The code of pivlorn.com and pivlorn-clang.com, disassembled from the linked programs: no
# instruction of a 486 or later (both promise a 386), and up to the end of the CPU check at
# pcdos_is386 nothing an 8086 lacks (no 0Fh opcode such as a near conditional jump, no 32-bit
# operand or address prefix, no instruction of the 186 or 286), so that an 8086 or a 286
# reaches the check's message.
#
# Usage: cpu_instructions.sh PIVLORN PIVLORN.COM LOADER.BIN DOS_IMAGE_TOOL PIVLORN.ELF
# (exit 77: objdump is missing)
set -u
elf=$5
source "$(dirname "$0")/../scripts/need.bash"
need_tools objdump
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Instructions a 386 does not have: of the 486 (bswap, cmpxchg, xadd, invd, wbinvd, invlpg),
# of the Pentium and later (cpuid, rdtsc, rdmsr, wrmsr, rsm, cmpxchg8b, cmov*, fcomi, ud2,
# sysenter, ...), MMX and SSE registers, and later extensions.
later='\b(bswap|cmpxchg|cmpxchg8b|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdtscp|rdmsr|wrmsr|rsm|cmov[a-z]+|fcomip?|fucomip?|fcmov[a-z]+|ud2|sysenter|sysexit|syscall|sysret|rdpmc|movbe|popcnt|lzcnt|tzcnt|prefetch[a-z0-9]*|[lsm]fence|clflush|emms|movnti)\b|%[xy]?mm[0-9]'
# Of the 186 and 286, besides 0Fh opcodes and the 66h/67h prefixes.
not8086='\b(pusha|popa|enter|leave|bound|ins[bw]?|outs[bw]?|arpl|push +\$|imul +\$)'

for program in "$elf" "$(dirname "$elf")/pivlorn-clang.elf"; do
  if [ ! -f "$program" ]; then
    echo "note: $(basename "$program") is missing (clang is not installed)"
    continue
  fi
  name=$(basename "$program" .elf).com
  listing=$(objdump -d --no-show-raw-insn -m i8086 "$program") || { fail "$name: objdump"; continue; }
  found=$(grep -E "$later" <<<"$listing")
  [ -z "$found" ] || fail "$name: instructions a 386 lacks:"$'\n'"$found"
  [ "$(grep -c . <<<"$listing")" -gt 1000 ] || fail "$name: the listing is too short to be the program"

  end=$(nm "$program" | sed -n 's/^\([0-9a-f]*\) . pcdos_is386$/\1/p')
  [ -n "$end" ] || { fail "$name: no symbol pcdos_is386 where the CPU check ends"; continue; }
  check=$(objdump -d -m i8086 --start-address=0x100 --stop-address="0x$end" "$program" |
          grep -E '^ +[0-9a-f]+:')
  [ -n "$check" ] || { fail "$name: no CPU check before pcdos_is386"; continue; }
  # The raw bytes: the first byte of each instruction must not be 0Fh, 66h or 67h.
  bad=$(awk -F'\t' '{ split($2, b, " "); if (b[1] == "0f" || b[1] == "66" || b[1] == "67") print }' <<<"$check")
  bad+=$(grep -E "$not8086" <<<"$check")
  [ -z "$bad" ] || fail "$name: the CPU check uses what an 8086 lacks:"$'\n'"$bad"
done
[ "$failures" -eq 0 ] && echo "ok" || echo "$failures failure(s)"
[ "$failures" -eq 0 ]
