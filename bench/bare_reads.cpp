// The floor of a status report: the reads pivlorn makes for `/s` over MBR image files, and
// nothing else (no output). Every image is probed; then each is opened and its sector 0 read
// when attached; then sectors 0-3 of every image; then, image by image, sectors 0-1 and each
// extended boot record of the chain. Without arguments it is the empty process of the
// comparison.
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

}  // namespace

int main(int argc, char** argv) {
  int fds[kMaxDisks];
  const int disks = argc - 1 < kMaxDisks ? argc - 1 : kMaxDisks;
  static uint8_t buffer[2048];
  static uint8_t probe[4096];
  struct stat st;
  for (int i = 0; i < disks; ++i) {
    // Every image's format is told from its first 4 KiB and its last sector, before any is
    // attached.
    if (stat(argv[i + 1], &st) != 0) return 1;
    int fd = open(argv[i + 1], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    if (pread(fd, probe, sizeof probe, 0) != ssize_t(sizeof probe)) return 1;
    if (pread(fd, buffer, 512, st.st_size - 512) != 512) return 1;
    close(fd);
  }
  for (int i = 0; i < disks; ++i) {
    // Then each raw image is opened for good.
    fds[i] = open(argv[i + 1], O_RDONLY | O_CLOEXEC);
    if (fds[i] < 0 || fstat(fds[i], &st) != 0 || stat(argv[i + 1], &st) != 0) return 1;
    if (pread(fds[i], buffer, 512, 0) != 512) return 1;
  }
  for (int i = 0; i < disks; ++i)
    if (pread(fds[i], buffer, 2048, 0) != 2048) return 1;
  for (int i = 0; i < disks; ++i) {
    if (pread(fds[i], buffer, 1024, 0) != 1024) return 1;
    uint32_t extended = 0;
    for (int slot = 0; slot < 4; ++slot) {
      const uint8_t* entry = buffer + 0x1BE + slot * 16;
      if (IsExtended(entry[4])) extended = Le32(entry + 8);
    }
    uint32_t next = extended;
    for (int link = 0; next != 0 && link < kMaxLinks; ++link) {
      if (pread(fds[i], buffer, 512, off_t(next) * 512) != 512) return 1;
      if (buffer[510] != 0x55 || buffer[511] != 0xAA) break;
      const uint8_t* second = buffer + 0x1BE + 16;
      next = IsExtended(second[4]) && Le32(second + 8) != 0 ? extended + Le32(second + 8) : 0;
    }
  }
  return 0;
}
