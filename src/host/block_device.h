// A disk over a block device: sector size and size from the kernel; the first write reopens
// the device with O_EXCL, so a mounted or busy device is refused, and every write reaches the
// medium (fdatasync) before it returns.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pc/disk.h"

namespace host {

class BlockDevice : public pc::Disk {
 public:
  // Null when the device cannot be opened or its size cannot be read; error says why.
  static std::unique_ptr<BlockDevice> Open(const std::string& path, std::string& error);
  ~BlockDevice() override;

  uint64_t TotalSectors() const override { return total_; }
  uint16_t BytesPerSector() const override { return size_; }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

 private:
  BlockDevice(std::string path, int fd, uint64_t total, uint16_t size, dev_t device);
  bool MakeWritable();

  std::string path_;
  int fd_;
  uint64_t total_;
  uint16_t size_;
  dev_t device_;
  bool writable_ = false;
  bool refused_ = false;
};

}  // namespace host
