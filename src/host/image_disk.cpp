/*
 * Serves a disk from a regular image file, with sector 0 at the file's first byte. Open checks the
 * file and notes its device and inode, and Read works on that read-only descriptor. The first
 * Write calls MakeWritable, which reopens the path, checks that it is still the same file, locks
 * it and swaps the descriptors. The object owns the descriptor it holds; closing it in the
 * destructor also gives up the lock.
 */
#include "host/image_disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/interrupt.h"
#include "host/streams.h"

namespace host {

bool ReadFully(int fd, uint8_t* out, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = pread(fd, out, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the end of the file; reporting it as a failure keeps a partly filled buffer from
    // passing for a full read.
    if (n <= 0) return false;
    out += n;
    length -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

bool WriteFully(int fd, const uint8_t* in, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = pwrite(fd, in, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    length -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

std::unique_ptr<ImageDisk> ImageDisk::Open(const std::string& path, uint16_t bytesPerSector,
                                           std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Checks the open descriptor, not the path, so the answer holds for the file that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "'" + path + "' is neither a disk image file nor a block device";
    return nullptr;
  }
  // A partial sector at the end is not counted: 1000 bytes in 512-byte sectors give 1.
  const uint64_t total = uint64_t(st.st_size) / bytesPerSector;
  return std::unique_ptr<ImageDisk>(new ImageDisk(path, fd, total, bytesPerSector, st.st_dev, st.st_ino));
}

ImageDisk::ImageDisk(std::string path, int fd, uint64_t total, uint16_t size, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(fd), total_(total), size_(size), device_(device), inode_(inode) {}

ImageDisk::~ImageDisk() { close(fd_); }

pc::DiskOutcome ImageDisk::Read(uint64_t lba, uint32_t count, uint8_t* out) {
  // A failed or short read (the image shrank) is a controller failure; the program reports it.
  if (!ReadFully(fd_, out, size_t(count) * size_, lba * size_)) return pc::DiskFailure(pc::kStatusController);
  return pc::kDiskOk;
}

// Reopens the image for writing under an exclusive lock, once; a refusal holds for the run.
bool ImageDisk::MakeWritable() {
  if (writable_) return true;
  if (refused_) return false;
  // Each early return below leaves this set; only full success clears it.
  refused_ = true;
  const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    HostDiagnostic("cannot open '" + path_ + "' for writing: " + std::strerror(errno) + "; not written");
    return false;
  }
  struct stat st {};
  // The path may name another file by now; device and inode together identify the one being read.
  if (fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    close(fd);
    HostDiagnostic("'" + path_ + "' was replaced by another file since it was opened; not written");
    return false;
  }
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Saved first, because close may change errno.
    const int reason = errno;
    close(fd);
    if (reason == EWOULDBLOCK)
      HostDiagnostic("'" + path_ + "' is held by another process; not written");
    else
      HostDiagnostic("cannot lock '" + path_ + "': " + std::strerror(reason) + "; not written");
    return false;
  }
  // Swapped only after every check has passed, so a refused image can still be read.
  close(fd_);
  fd_ = fd;
  writable_ = true;
  refused_ = false;
  return true;
}

pc::DiskOutcome ImageDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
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
