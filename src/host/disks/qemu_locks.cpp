#include "host/disks/qemu_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/process/lock_holders.h"

namespace host {

namespace {

constexpr off_t kHeldBase = 100;
constexpr off_t kUnsharedBase = 200;
constexpr int kPermissions = 4;

struct flock Span(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

// True when another open file holds a lock on [start, start + length); false also where the
// file system cannot tell (it keeps no such locks).
bool Locked(int fd, off_t start, off_t length) {
  struct flock lock = Span(F_WRLCK, start, length);
  int r;
  do r = fcntl(fd, F_OFD_GETLK, &lock);
  while (r != 0 && errno == EINTR);
  return r == 0 && lock.l_type != F_UNLCK;
}

// 0, or the errno of the refusal.
int SetLock(int fd, short type, off_t at) {
  struct flock lock = Span(type, at, 1);
  int r;
  do r = fcntl(fd, F_OFD_SETLK, &lock);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// What a writer that shares only reading and unchanged writes may not meet.
bool Conflicts(const QemuLockUse& use) {
  return (use.unshared & (kQemuConsistentRead | kQemuWrite)) != 0 || (use.held & (kQemuWrite | kQemuResize)) != 0;
}

const off_t kWriterLocks[] = {kHeldBase + 0, kHeldBase + 1, kUnsharedBase + 1, kUnsharedBase + 3};

}  // namespace

QemuLockUse TestQemuLocks(int fd) {
  QemuLockUse use;
  // One test of the whole span first: most images are open nowhere else.
  if (!Locked(fd, kHeldBase, kUnsharedBase + kPermissions - kHeldBase)) return use;
  for (int n = 0; n < kPermissions; ++n) {
    if (Locked(fd, kHeldBase + n, 1)) use.held |= uint8_t(1 << n);
    if (Locked(fd, kUnsharedBase + n, 1)) use.unshared |= uint8_t(1 << n);
  }
  return use;
}

QemuLockUse TestOthersQemuLocks(int fd) {
  QemuLockUse use = TestQemuLocks(fd);
  struct stat st {};
  if (!use.Any() || fstat(fd, &st) != 0) return use;
  const auto onlyOwn = [&](uint64_t byte) {
    return !FindLockHolders(st.st_dev, st.st_ino, {byte, true}).empty() &&
           FindLockHolders(st.st_dev, st.st_ino, {byte, false}).empty();
  };
  for (int n = 0; n < kPermissions; ++n) {
    const uint8_t bit = uint8_t(1 << n);
    if ((use.held & bit) && onlyOwn(uint64_t(kHeldBase + n))) use.held &= uint8_t(~bit);
    if ((use.unshared & bit) && onlyOwn(uint64_t(kUnsharedBase + n))) use.unshared &= uint8_t(~bit);
  }
  return use;
}

std::string QemuWriteConflict(const QemuLockUse& use, const std::string& path) {
  if (!Conflicts(use)) return "";
  const std::string holders = DescribeLockHoldersOf(path);
  const std::string who = holders.empty() ? "" : " (" + holders + ")";
  if (use.held & kQemuWrite) return "is being written by another program" + who + ", which holds QEMU's write lock on it";
  if (use.held & kQemuResize) return "is open in another program" + who + " that may resize it (QEMU's resize lock)";
  if (use.unshared & kQemuWrite) return "is open in another program" + who + " that lets no other program write it (QEMU's lock)";
  return "is open in another program" + who + " that lets no other program read it (QEMU's lock)";
}

bool TakeQemuWriteLocks(int fd) {
  int taken = 0, refusal = 0;
  for (off_t at : kWriterLocks) {
    if ((refusal = SetLock(fd, F_RDLCK, at)) != 0) break;
    ++taken;
  }
  // Taken first, tested then: of two programs that start at once, both see the other.
  const bool all = taken == int(sizeof kWriterLocks / sizeof kWriterLocks[0]);
  if (all && !Conflicts(TestQemuLocks(fd))) return true;
  for (int i = 0; i < taken; ++i) SetLock(fd, F_UNLCK, kWriterLocks[i]);
  // A file system without these locks: no QEMU process can hold them either.
  return !all && refusal != EAGAIN && refusal != EACCES;
}

}  // namespace host
