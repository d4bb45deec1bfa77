// The floors of a status report over MBR image files: reads and nothing else (no output).
//
//   bare_reads IMAGES...            the reads pivlorn makes for `/s`, the same (file, size,
//                                   offset) list in the same order
//   bare_reads --minimal IMAGES...  each image opened once and each sector read once: its
//                                   first 4 KiB and its last sector (what tells its format),
//                                   then each extended boot record of the chain
//   bare_reads --check IMAGES...    the reads pivlorn makes for `--check`: the exact reads
//                                   with the first sector of every partition besides
//   bare_reads                      the empty process of the comparison
//
// Linked as pivlorn is (one static file), so that neither floor gains or loses the loader's
// work against it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxDisks = 12;
constexpr int kMaxLinks = 1024;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The start of the extended partition that sector 0 lists (0: none).
uint32_t ExtendedStart(const uint8_t* sector0) {
  uint32_t extended = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* entry = sector0 + 0x1BE + slot * 16;
    if (IsExtended(entry[4])) extended = Le32(entry + 8);
  }
  return extended;
}

// Reads the chain of extended boot records from the one at extended.
bool ReadChain(int fd, uint32_t extended, uint8_t* buffer) {
  uint32_t next = extended;
  for (int link = 0; next != 0 && link < kMaxLinks; ++link) {
    if (pread(fd, buffer, 512, off_t(next) * 512) != 512) return false;
    if (buffer[510] != 0x55 || buffer[511] != 0xAA) break;
    const uint8_t* second = buffer + 0x1BE + 16;
    next = IsExtended(second[4]) && Le32(second + 8) != 0 ? extended + Le32(second + 8) : 0;
  }
  return true;
}

// The images opened with flags and probed, each as its attach does: its first 4 KiB (kept in
// heads) and its last sector.
uint8_t heads[kMaxDisks][4096];
uint8_t buffer[512];

bool OpenAndProbe(int disks, char** paths, int flags, int* fds) {
  for (int i = 0; i < disks; ++i) {
    struct stat st;
    fds[i] = open(paths[i], O_RDONLY | O_CLOEXEC | flags);
    if (fds[i] < 0 || fstat(fds[i], &st) != 0) return false;
    if (pread(fds[i], heads[i], sizeof heads[i], 0) != ssize_t(sizeof heads[i])) return false;
    if (pread(fds[i], buffer, 512, st.st_size - 512) != 512) return false;
  }
  return true;
}

// Each image opened and probed when attached, the descriptor kept; then, image by image, the
// chain (sectors 0-3 and 0-1, read again by the program, come from the first 4 KiB).
int ExactReads(int disks, char** paths) {
  int fds[kMaxDisks];
  if (!OpenAndProbe(disks, paths, O_NONBLOCK | O_NOCTTY, fds)) return 1;
  for (int i = 0; i < disks; ++i)
    if (!ReadChain(fds[i], ExtendedStart(heads[i]), buffer)) return 1;
  return 0;
}

// The same reads, opened plainly: the least a program that reads these disks must do.
int MinimalReads(int disks, char** paths) {
  int fds[kMaxDisks];
  if (!OpenAndProbe(disks, paths, 0, fds)) return 1;
  for (int i = 0; i < disks; ++i)
    if (!ReadChain(fds[i], ExtendedStart(heads[i]), buffer)) return 1;
  return 0;
}

// The check's reads: the probes, then image by image the first sector of each primary
// partition in slot order and, at the extended one, the chain followed by the first sector
// of each logical partition (EBRs read again come from what was read).
int CheckReads(int disks, char** paths) {
  int fds[kMaxDisks];
  static uint32_t logicals[kMaxLinks];
  if (!OpenAndProbe(disks, paths, O_NONBLOCK | O_NOCTTY, fds)) return 1;
  for (int i = 0; i < disks; ++i) {
    for (int slot = 0; slot < 4; ++slot) {
      const uint8_t* entry = heads[i] + 0x1BE + slot * 16;
      const uint32_t start = Le32(entry + 8);
      if (start == 0 || Le32(entry + 12) == 0) continue;
      if (!IsExtended(entry[4])) {
        if (pread(fds[i], buffer, 512, off_t(start) * 512) != 512) return 1;
        continue;
      }
      int count = 0;
      for (uint32_t next = start; next != 0 && count < kMaxLinks;) {
        if (pread(fds[i], buffer, 512, off_t(next) * 512) != 512) return 1;
        if (buffer[510] != 0x55 || buffer[511] != 0xAA) break;
        logicals[count++] = next + Le32(buffer + 0x1BE + 8);
        const uint8_t* second = buffer + 0x1BE + 16;
        next = IsExtended(second[4]) && Le32(second + 8) != 0 ? start + Le32(second + 8) : 0;
      }
      for (int k = 0; k < count; ++k)
        if (pread(fds[i], buffer, 512, off_t(logicals[k]) * 512) != 512) return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--minimal") == 0) {
    const int disks = argc - 2 < kMaxDisks ? argc - 2 : kMaxDisks;
    return MinimalReads(disks, argv + 2);
  }
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
    const int disks = argc - 2 < kMaxDisks ? argc - 2 : kMaxDisks;
    return CheckReads(disks, argv + 2);
  }
  const int disks = argc - 1 < kMaxDisks ? argc - 1 : kMaxDisks;
  return ExactReads(disks, argv + 1);
}
