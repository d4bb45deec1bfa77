// A disk over an image file: opened for reading; the first write reopens it for writing
// under an exclusive flock, and every write reaches the medium (fdatasync) before it returns.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/disks/file_disk.h"

namespace host {

class ImageDisk : public FileDisk {
 public:
  // Null when the file cannot be opened or is not a regular file; error says why.
  static std::unique_ptr<ImageDisk> Open(const std::string& path, uint16_t bytesPerSector,
                                         std::string& error);

 private:
  ImageDisk(std::string path, int fd, uint64_t total, uint16_t size, dev_t device, ino_t inode);
  // The same file, reopened read-write under an exclusive lock.
  int OpenForWriting() override;
  bool ProbeWritable() override;

  dev_t device_;
  ino_t inode_;
};

// The image file at path, reopened read-write under an exclusive flock, when it is still the
// file (device, inode) that was opened; -1 after a `pivlorn:` line saying why not.
int OpenImageLocked(const std::string& path, dev_t device, ino_t inode);
// Whether OpenImageLocked would succeed, tested without opening the file for writing and
// without keeping the lock; false after the line it would show.
bool ProbeImageLocked(const std::string& path, dev_t device, ino_t inode);

}  // namespace host
