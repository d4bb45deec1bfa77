// QEMU's image locks: a QEMU process (qemu-system-*, qemu-img, qemu-nbd, ...) that has an
// image file open takes shared open-file-description locks on single bytes of it: byte
// 100 + n while it holds permission n, byte 200 + n while it lets no other program have it
// (n: 0 consistent read, 1 write, 2 unchanged write, 3 resize). Another program tests a byte by
// asking for an exclusive lock on it (F_OFD_GETLK), which any such lock refuses.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// What other open files of an image hold, as bit masks of the permissions (1 << n).
struct QemuLockUse {
  uint8_t held = 0;      // bytes 100 + n
  uint8_t unshared = 0;  // bytes 200 + n
  bool Any() const { return held != 0 || unshared != 0; }
  bool operator==(const QemuLockUse&) const = default;
};
constexpr uint8_t kQemuConsistentRead = 1 << 0;
constexpr uint8_t kQemuWrite = 1 << 1;
constexpr uint8_t kQemuWriteUnchanged = 1 << 2;
constexpr uint8_t kQemuResize = 1 << 3;

// The lock bytes that other open files of the file at fd hold (fd may be read-only).
QemuLockUse TestQemuLocks(int fd);
// The same without the bytes that only this run's own helpers (its image servers) hold, as
// far as the holders can be found.
QemuLockUse TestOthersQemuLocks(int fd);

// Why a program that writes the image (and shares only reading with others) may not, under
// those locks: "" when it may, else what follows "'PATH' " in a line ("is being written by
// another program (qemu-system-x86_64, pid 14641), which holds QEMU's write lock on it").
// path names the file, to find the lock's holders.
std::string QemuWriteConflict(const QemuLockUse& use, const std::string& path);

// Takes the locks of such a writer on fd (open for writing): it holds consistent read and
// write, and lets no other program write or resize the file; so a QEMU process that would
// write it, or that lets no other write it, refuses to open it meanwhile. False when
// another open file holds a lock that conflicts (then nothing is taken); true without them
// on a file system that keeps no such locks.
bool TakeQemuWriteLocks(int fd);

}  // namespace host
