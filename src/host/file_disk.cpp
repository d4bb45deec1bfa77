/*
 * Serves a disk's sectors through one file descriptor, turning a sector number and count into a
 * byte offset and length. Reads use the descriptor given at construction. The first write, or
 * PrepareToWrite, goes through MakeWritable, which swaps in the one that the derived class's
 * OpenForWriting returns. The object owns the descriptor it holds and closes it when destroyed.
 */
#include "host/file_disk.h"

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

FileDisk::FileDisk(std::string path, int fd, uint64_t total, uint16_t size)
    : path_(std::move(path)), fd_(fd), total_(total), size_(size) {}

FileDisk::~FileDisk() { close(fd_); }

pc::DiskOutcome FileDisk::Read(uint64_t lba, uint32_t count, uint8_t* out) {
  // A failed or short read (the file shrank) is a controller failure; the program reports it.
  if (!ReadFully(fd_, out, size_t(count) * size_, lba * size_))
    return pc::DiskFailure(pc::kStatusController);
  return pc::kDiskOk;
}

bool FileDisk::MakeWritable() {
  if (writable_) return true;
  if (refused_) return false;
  // Set before the attempt, so a failure is already remembered and later writes are refused
  // without a second try.
  refused_ = true;
  const int fd = OpenForWriting();
  if (fd < 0) return false;
  // Closed only once its replacement is open, so reads still work after a refusal.
  close(fd_);
  fd_ = fd;
  writable_ = true;
  refused_ = false;
  return true;
}

pc::DiskOutcome FileDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  if (!MakeWritable()) return pc::DiskFailure(pc::kStatusWriteProtected);
  NoteDiskWriteBegun();
  // A pwrite that returns 0 sets no errno; clearing it keeps an older error out of the message.
  errno = 0;
  if (!WriteFully(fd_, in, size_t(count) * size_, lba * size_) || fdatasync(fd_) != 0) {
    HostDiagnostic("writing '" + path_ + "' failed: " + std::strerror(errno != 0 ? errno : EIO));
    return pc::DiskFailure(pc::kStatusController);
  }
  return pc::kDiskOk;
}

}  // namespace host
