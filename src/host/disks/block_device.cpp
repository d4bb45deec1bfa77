/*
 * Opens a block device read-only, takes its dimensions from the kernel and hands the descriptor to
 * FileDisk, which does the reading and writing. FileDisk calls back through OpenForWriting before
 * the first real write and through ProbeWritable for a rehearsed one. Both open the path afresh
 * and compare its device number with the one Open recorded.
 */
#include "host/disks/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/process/streams.h"

namespace host {

std::unique_ptr<BlockDevice> BlockDevice::Open(const std::string& path, std::string& error,
                                               std::string* reason) {
  const auto fail = [&](std::string what, std::string why) {
    error = std::move(what);
    if (reason != nullptr) *reason = std::move(why);
    return nullptr;
  };
  // O_NONBLOCK keeps a FIFO from stalling the open before its type is checked; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const std::string why = std::strerror(errno);
    return fail("cannot open '" + path + "': " + why, why);
  }
  struct stat st {};
  int sectorSize = 0;
  uint64_t bytes = 0;
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
    close(fd);
    return fail("'" + path + "' is not a block device", "not a block device");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (ioctl(fd, BLKSSZGET, &sectorSize) != 0 || ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    // Taken before close(), which may change errno.
    const std::string why = std::strerror(errno);
    close(fd);
    return fail("cannot read the size of '" + path + "': " + why, "its size cannot be read: " + why);
  }
  // The upper bound also keeps the size within the uint16_t it is cast to below.
  if (sectorSize < 128 || sectorSize > 32768) {
    close(fd);
    return fail("'" + path + "' has an unusable sector size",
                "its sector size of " + std::to_string(sectorSize) + " bytes is unusable");
  }
  if (bytes < uint64_t(sectorSize)) {
    close(fd);
    return fail("'" + path + "' is smaller than one sector", "it is smaller than one sector");
  }
  // The constructor is private, out of reach of make_unique. A partial sector at the end is not
  // counted.
  return std::unique_ptr<BlockDevice>(
      new BlockDevice(path, fd, bytes / uint64_t(sectorSize), uint16_t(sectorSize), st.st_rdev));
}

BlockDevice::BlockDevice(std::string path, int fd, uint64_t total, uint16_t size, dev_t device)
    : FileDisk(std::move(path), fd, total, size), device_(device) {}

namespace {

// The device at path opened with O_EXCL, checked to be the one opened: read-write, or (probe)
// read-only once write access is granted, and closed again. -1 after a `pivlorn:` line.
int OpenExclusive(const std::string& path, dev_t device, bool probe) {
  // On a block device O_EXCL without O_CREAT makes Linux answer EBUSY while it is mounted or
  // exclusively held.
  const int fd = open(path.c_str(), (probe ? O_RDONLY | O_NONBLOCK : O_RDWR) | O_EXCL | O_CLOEXEC);
  if (fd < 0 && errno == EBUSY) {
    HostDiagnostic("'" + path + "' is in use (mounted, or held by another program); not written");
    return -1;
  }
  // The probe's read-only open proves nothing about writing, so permission is asked for
  // separately, with the effective user's rights.
  if (fd < 0 || (probe && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)) {
    const int reason = errno;
    if (fd >= 0) close(fd);
    HostDiagnostic("cannot open '" + path + "' for writing: " + std::strerror(reason) + "; not written");
    return -1;
  }
  struct stat st {};
  // The path may have come to name another device since Open, so the number is compared.
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device) {
    close(fd);
    HostDiagnostic("'" + path + "' names another device since it was opened; not written");
    return -1;
  }
  if (!probe) return fd;
  close(fd);
  // Means success only; the probe keeps no descriptor.
  return 0;
}

}  // namespace

// The caller owns the descriptor; MakeMediumWritable puts it in place of the read-only one.
int BlockDevice::OpenForWriting() { return OpenExclusive(Path(), device_, false); }

bool BlockDevice::ProbeWritable() { return OpenExclusive(Path(), device_, true) == 0; }

}  // namespace host
