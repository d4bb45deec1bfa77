// A disk over an image file: opened for reading; the first write reopens it for writing
// under an exclusive flock, and every write reaches the medium (fdatasync) before it returns.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pc/disk.h"

namespace host {

class ImageDisk : public pc::Disk {
 public:
  // Null when the file cannot be opened or is not a regular file; error says why.
  static std::unique_ptr<ImageDisk> Open(const std::string& path, uint16_t bytesPerSector,
                                         std::string& error);
  ~ImageDisk() override;

  uint64_t TotalSectors() const override { return total_; }
  uint16_t BytesPerSector() const override { return size_; }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

 private:
  ImageDisk(std::string path, int fd, uint64_t total, uint16_t size, dev_t device, ino_t inode);
  bool MakeWritable();

  std::string path_;
  int fd_;
  uint64_t total_;
  uint16_t size_;
  dev_t device_;
  ino_t inode_;
  bool writable_ = false;
  bool refused_ = false;
};

// Whole-buffer pread/pwrite that go on after EINTR and partial transfers; false on an error
// or (reads) the end of the file.
bool ReadFully(int fd, uint8_t* out, size_t length, uint64_t offset);
bool WriteFully(int fd, const uint8_t* in, size_t length, uint64_t offset);

}  // namespace host
