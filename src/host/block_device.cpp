/*
 * Opens a block device read-only, takes its sector size and byte size from the kernel and hands
 * the descriptor with those figures to the FileDisk base. OpenForWriting later yields a separate
 * writable descriptor for the same path, but only if it still leads to the device number recorded
 * by Open.
 */
#include "host/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/streams.h"

namespace host {

std::unique_ptr<BlockDevice> BlockDevice::Open(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  int sectorSize = 0;
  uint64_t bytes = 0;
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
    close(fd);
    error = "'" + path + "' is not a block device";
    return nullptr;
  }
  if (ioctl(fd, BLKSSZGET, &sectorSize) != 0 || ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    // The message is built before close, which may overwrite errno.
    error = "cannot read the size of '" + path + "': " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // The lower bound keeps the division below from dividing by zero, and the upper one lets the
  // size fit in uint16_t.
  if (sectorSize < 128 || sectorSize > 32768) {
    close(fd);
    error = "'" + path + "' has an unusable sector size";
    return nullptr;
  }
  return std::unique_ptr<BlockDevice>(
      new BlockDevice(path, fd, bytes / uint64_t(sectorSize), uint16_t(sectorSize), st.st_rdev));
}

BlockDevice::BlockDevice(std::string path, int fd, uint64_t total, uint16_t size, dev_t device)
    : FileDisk(std::move(path), fd, total, size), device_(device) {}

int BlockDevice::OpenForWriting() {
  const std::string& path = Path();
  // On a block device O_EXCL without O_CREAT makes Linux fail with EBUSY while the device is
  // mounted or otherwise held.
  const int fd = open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY)
      HostDiagnostic("'" + path + "' is in use (mounted, or held by another program); not written");
    else
      HostDiagnostic("cannot open '" + path + "' for writing: " + std::strerror(errno) + "; not written");
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device_) {
    close(fd);
    HostDiagnostic("'" + path + "' names another device since it was opened; not written");
    return -1;
  }
  return fd;
}

}  // namespace host
