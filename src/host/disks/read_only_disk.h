// A disk that refuses every write: --read-only.
#pragma once
#include <memory>
#include <utility>

#include "host/disks/disk_layer.h"
#include "pc/disk.h"
#include "pc/disk_status.h"

namespace host {

// A disk that refuses every write with status 03h.
class ReadOnlyDisk : public ForwardingDisk {
 public:
  explicit ReadOnlyDisk(std::unique_ptr<pc::Disk> inner) : ForwardingDisk(std::move(inner)) {}
  pc::DiskOutcome Write(uint64_t, uint32_t, const uint8_t*) override {
    return pc::DiskFailure(pc::kStatusWriteProtected);
  }
};

}  // namespace host
