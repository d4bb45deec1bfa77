#!/usr/bin/env python3
"""The code that a run goes through, as linker-script lines that put it side by side.

    bench/hot_text.py BINARY MAP CALLGRIND_OUT... > cmake/hot_text.ld

BINARY is pivlorn linked with -Wl,-Map=MAP; each CALLGRIND_OUT is the output of
`valgrind --tool=callgrind --demangle=no` over a run of it. Every function a run entered is
found in the map: a function section of the program's own code gives its section name, a
function of the C or C++ library its object (with the processor-specific twins of a string
function, since valgrind runs the AVX2 forms where a processor with AVX-512 runs others).
The runs' functions come in the order of the files given, each kept once, those of one run
in the order of their names (so that the list changes only where the code does).
"""
import re
import subprocess
import sys


def input_sections(map_path):
    """(start, end, section, origin) of every input section of the program's text."""
    sections = []
    pending = None
    in_text = False
    for line in open(map_path, errors="replace"):
        if re.match(r"^\.text", line):
            in_text = True
        elif re.match(r"^\.\S", line):
            in_text = False
        if not in_text:
            continue
        m = re.match(r"^ (\.text\S*)\s*$", line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m:
            name = m.group(1) or pending
            start, size = int(m.group(2), 16), int(m.group(3), 16)
            if name and size:
                sections.append((start, start + size, name, m.group(4).strip()))
            pending = None
    sections.sort()
    return sections


def symbols(binary):
    table = {}
    out = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWwi":
            table.setdefault(parts[2], int(parts[0], 16))
    return table


def entered(callgrind_path):
    """The mangled names of the functions a run entered, in the order first named."""
    names, ids = [], {}
    for line in open(callgrind_path, errors="replace"):
        m = re.match(r"^c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        if m.group(2):
            ids[m.group(1)] = m.group(2)
        name = ids.get(m.group(1))
        if name and name not in names:
            names.append(name.split("'")[0])
    return names


def main():
    binary, map_path, runs = sys.argv[1], sys.argv[2], sys.argv[3:]
    sections = input_sections(map_path)
    starts = [s[0] for s in sections]
    table = symbols(binary)
    import bisect

    libc_objects = set(
        subprocess.run(["ar", "t", subprocess.run(["gcc", "-print-file-name=libc.a"], capture_output=True,
                                                   text=True).stdout.strip()], capture_output=True,
                       text=True).stdout.split())
    lines, seen = [], set()

    def emit(line):
        if line not in seen:
            seen.add(line)
            lines.append(line)

    for run in runs:
        group_start = len(lines)
        for name in entered(run):
            address = table.get(name)
            if address is None:
                continue
            i = bisect.bisect_right(starts, address) - 1
            if i < 0 or not sections[i][0] <= address < sections[i][1]:
                continue
            _, _, section, origin = sections[i]
            m = re.search(r"([^/]+\.a)\(([^)]+)\)$", origin)
            if (m and m.group(1).startswith("libpivlorn")) or (not m and origin.endswith(".cpp.o")):
                if section != ".text":
                    emit("    *(%s)" % section)
            elif m:
                library, obj = m.groups()
                twins = [obj]
                t = re.match(r"^(.*)-(avx2|avx|sse2|evex|avx512)(.*)\.o$", obj)
                if t and library == "libc.a":
                    for kind in ("avx2", "avx", "evex", "avx512"):
                        twin = "%s-%s%s.o" % (t.group(1), kind, t.group(3))
                        if twin in libc_objects:
                            twins.append(twin)
                for each in twins:
                    emit("    *%s:%s(.text .text.*)" % (library, each))
        lines[group_start:] = sorted(lines[group_start:])
    print("/* Made by bench/hot_text.py: the functions a status report enters, then those that")
    print("   --check and --json enter besides. */")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
