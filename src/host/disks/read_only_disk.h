// A disk that refuses every write: --read-only.
#pragma once
#include <memory>
#include <utility>

#include "host/disks/disk_layer.h"
#include "pc/disk.h"
#include "pc/disk_status.h"

namespace host {

// A disk that refuses every write with status 03h.
class ReadOnlyDisk : public pc::Disk, public DiskLayer {
 public:
  explicit ReadOnlyDisk(std::unique_ptr<pc::Disk> inner) : inner_(std::move(inner)) {}
  pc::Disk* Below() const override { return inner_.get(); }
  uint64_t TotalSectors() const override { return inner_->TotalSectors(); }
  uint16_t BytesPerSector() const override { return inner_->BytesPerSector(); }
  pc::DiskOutcome QueryExtended() override { return inner_->QueryExtended(); }
  pc::DiskOutcome QueryLegacy() override { return inner_->QueryLegacy(); }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override {
    return inner_->Read(lba, count, out);
  }
  pc::DiskOutcome Write(uint64_t, uint32_t, const uint8_t*) override {
    return pc::DiskFailure(pc::kStatusWriteProtected);
  }

 private:
  std::unique_ptr<pc::Disk> inner_;
};

}  // namespace host
