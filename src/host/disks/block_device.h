// A disk over a block device: sector size and size from the kernel; the first write reopens
// the device with O_EXCL, so a mounted or busy device is refused, and every write reaches the
// medium (fdatasync) before it returns.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/disks/file_disk.h"

namespace host {

class BlockDevice : public FileDisk {
 public:
  // Null when the device cannot be opened, its size cannot be read or it holds no sector;
  // error says why, and reason (when given) the same without the path.
  static std::unique_ptr<BlockDevice> Open(const std::string& path, std::string& error,
                                           std::string* reason = nullptr);

 private:
  BlockDevice(std::string path, int fd, uint64_t total, uint16_t size, dev_t device);
  // The same device, reopened read-write with O_EXCL.
  int OpenForWriting() override;
  bool ProbeWritable() override;

  dev_t device_;
};

}  // namespace host
