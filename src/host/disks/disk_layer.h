// A disk that stands over another one (the dry-run overlay, the backup, read-only, the logical
// chains), the base that hands every call down, and the search through such layers for the
// disk of a given kind below them.
#pragma once
#include <memory>
#include <utility>

#include "pc/disk.h"

namespace host {

class DiskLayer {
 public:
  virtual ~DiskLayer() = default;
  virtual pc::Disk* Below() const = 0;
};

// A layer that hands every call to the disk below it; each layer overrides what it adds.
class ForwardingDisk : public pc::Disk, public DiskLayer {
 public:
  explicit ForwardingDisk(std::unique_ptr<pc::Disk> inner) : inner_(std::move(inner)) {}
  pc::Disk* Below() const override { return inner_.get(); }

  uint64_t TotalSectors() const override { return inner_->TotalSectors(); }
  uint16_t BytesPerSector() const override { return inner_->BytesPerSector(); }
  pc::DiskOutcome QueryExtended() override { return inner_->QueryExtended(); }
  pc::DiskOutcome QueryLegacy() override { return inner_->QueryLegacy(); }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override {
    return inner_->Read(lba, count, out);
  }
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override {
    return inner_->Write(lba, count, in);
  }

 protected:
  std::unique_ptr<pc::Disk> inner_;
};

// disk itself when it is a T, else the first T below it, else null.
template <class T>
T* FindDisk(pc::Disk* disk) {
  while (disk != nullptr) {
    if (auto* found = dynamic_cast<T*>(disk)) return found;
    const auto* layer = dynamic_cast<const DiskLayer*>(disk);
    disk = layer != nullptr ? layer->Below() : nullptr;
  }
  return nullptr;
}

}  // namespace host
