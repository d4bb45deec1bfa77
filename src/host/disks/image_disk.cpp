#include "host/disks/image_disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/disks/qemu_locks.h"
#include "host/process/lock_holders.h"
#include "host/process/streams.h"

namespace host {

std::unique_ptr<ImageDisk> ImageDisk::Open(const std::string& path, uint16_t bytesPerSector,
                                           std::string& error) {
  // Without blocking: a FIFO or a terminal must not hold the run before it is refused.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "'" + path + "' is neither a disk image file nor a block device";
    return nullptr;
  }
  // O_NONBLOCK (against a FIFO's open) can stay: reads and writes of a regular file ignore it.
  const uint64_t total = uint64_t(st.st_size) / bytesPerSector;
  if (total == 0) {
    close(fd);
    error = "'" + path + "' is smaller than one sector (" + std::to_string(st.st_size) + " bytes, sectors of " +
            std::to_string(bytesPerSector) + ")";
    return nullptr;
  }
  std::unique_ptr<ImageDisk> disk(new ImageDisk(path, fd, total, bytesPerSector, st.st_dev, st.st_ino));
  disk->SetQemuUseAtOpen(TestQemuLocks(fd));
  return disk;
}

ImageDisk::ImageDisk(std::string path, int fd, uint64_t total, uint16_t size, dev_t device, ino_t inode)
    : FileDisk(std::move(path), fd, total, size), device_(device), inode_(inode) {}

int ImageDisk::OpenForWriting() {
  const int fd = OpenImageLocked(Path(), device_, inode_);
  if (fd < 0) return -1;
  // QEMU locks with bytes of the file, not with flock: an image that a QEMU process writes,
  // or keeps others from writing, is left alone, and while this run writes, QEMU keeps off.
  if (!TakeQemuWriteLocks(fd)) {
    std::string why = QemuWriteConflict(TestQemuLocks(fd), Path());
    if (why.empty()) why = "is in use by another program (QEMU's lock)";
    close(fd);
    HostDiagnostic("'" + Path() + "' " + why + "; not written");
    return -1;
  }
  return fd;
}

namespace {

// The file at path, checked to be the one opened and locked exclusively: a descriptor open
// read-write under the lock, or (probe) true once each would succeed, with the test lock let
// go again. -1 after a `pivlorn:` line saying why not.
int OpenChecked(const std::string& path, dev_t device, ino_t inode, bool probe) {
  const int fd = open(path.c_str(), probe ? O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY : O_RDWR | O_CLOEXEC);
  if (fd < 0 || (probe && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)) {
    const int reason = errno;
    if (fd >= 0) close(fd);
    HostDiagnostic("cannot open '" + path + "' for writing: " + std::strerror(reason) + "; not written");
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
    close(fd);
    HostDiagnostic("'" + path + "' was replaced by another file since it was opened; not written");
    return -1;
  }
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int reason = errno;
    close(fd);
    if (reason == EWOULDBLOCK) {
      const std::string holders = DescribeLockHoldersOf(path);
      HostDiagnostic("'" + path + "' is held by another process" + (holders.empty() ? "" : " (" + holders + ")") +
                     "; not written");
    } else {
      HostDiagnostic("cannot lock '" + path + "': " + std::strerror(reason) + "; not written");
    }
    return -1;
  }
  if (!probe) return fd;
  flock(fd, LOCK_UN);
  close(fd);
  return 0;
}

}  // namespace

int OpenImageLocked(const std::string& path, dev_t device, ino_t inode) {
  return OpenChecked(path, device, inode, false);
}

bool ProbeImageLocked(const std::string& path, dev_t device, ino_t inode) {
  return OpenChecked(path, device, inode, true) == 0;
}

bool ImageDisk::ProbeWritable() {
  if (!ProbeImageLocked(Path(), device_, inode_)) return false;
  // QEMU's locks, tested as the first write would (not taken).
  const int fd = open(Path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const std::string why = fd >= 0 ? QemuWriteConflict(TestQemuLocks(fd), Path()) : "";
  if (fd >= 0) close(fd);
  if (why.empty()) return true;
  HostDiagnostic("'" + Path() + "' " + why + "; not written");
  return false;
}

}  // namespace host
