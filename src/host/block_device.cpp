#include "host/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/image_disk.h"
#include "host/interrupt.h"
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
    error = "cannot read the size of '" + path + "': " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  if (sectorSize < 128 || sectorSize > 32768) {
    close(fd);
    error = "'" + path + "' has an unusable sector size";
    return nullptr;
  }
  return std::unique_ptr<BlockDevice>(
      new BlockDevice(path, fd, bytes / uint64_t(sectorSize), uint16_t(sectorSize), st.st_rdev));
}

BlockDevice::BlockDevice(std::string path, int fd, uint64_t total, uint16_t size, dev_t device)
    : path_(std::move(path)), fd_(fd), total_(total), size_(size), device_(device) {}

BlockDevice::~BlockDevice() { close(fd_); }

pc::DiskOutcome BlockDevice::Read(uint64_t lba, uint32_t count, uint8_t* out) {
  if (!ReadFully(fd_, out, size_t(count) * size_, lba * size_)) return pc::DiskFailure(pc::kStatusController);
  return pc::kDiskOk;
}

// Reopens the device exclusively, once; a refusal holds for the run.
bool BlockDevice::MakeWritable() {
  if (writable_) return true;
  if (refused_) return false;
  refused_ = true;
  const int fd = open(path_.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY)
      HostDiagnostic("'" + path_ + "' is in use (mounted, or held by another program); not written");
    else
      HostDiagnostic("cannot open '" + path_ + "' for writing: " + std::strerror(errno) + "; not written");
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device_) {
    close(fd);
    HostDiagnostic("'" + path_ + "' names another device since it was opened; not written");
    return false;
  }
  close(fd_);
  fd_ = fd;
  writable_ = true;
  refused_ = false;
  return true;
}

pc::DiskOutcome BlockDevice::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  if (!MakeWritable()) return pc::DiskFailure(pc::kStatusWriteProtected);
  NoteDiskWriteBegun();
  errno = 0;
  if (!WriteFully(fd_, in, size_t(count) * size_, lba * size_) || fdatasync(fd_) != 0) {
    HostDiagnostic("writing '" + path_ + "' failed: " + std::strerror(errno != 0 ? errno : EIO));
    return pc::DiskFailure(pc::kStatusController);
  }
  return pc::kDiskOk;
}

}  // namespace host
