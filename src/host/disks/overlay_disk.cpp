#include "host/disks/overlay_disk.h"

#include <cstring>

#include "host/process/interrupt.h"

namespace host {

OverlayDisk::OverlayDisk(std::unique_ptr<pc::Disk> inner, FirstWriteCheck check)
    : ForwardingDisk(std::move(inner)), check_(std::move(check)) {}

pc::DiskOutcome OverlayDisk::Read(uint64_t lba, uint32_t count, uint8_t* out) {
  const pc::DiskOutcome outcome = inner_->Read(lba, count, out);
  if (outcome.carry) {
    // A sector the run wrote reads from the overlay even where the disk fails; any other fails.
    for (uint32_t i = 0; i < count; ++i)
      if (written_.find(lba + i) == written_.end()) return outcome;
  }
  const size_t size = BytesPerSector();
  for (uint32_t i = 0; i < count; ++i) {
    const auto found = written_.find(lba + i);
    if (found != written_.end()) std::memcpy(out + i * size, found->second.data(), size);
  }
  return pc::kDiskOk;
}

pc::DiskOutcome OverlayDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  const size_t size = BytesPerSector();
  if (!checked_) {
    checked_ = true;
    if (check_) refusal_ = check_(lba, count, in);
  }
  if (refusal_.carry) return refusal_;
  // The run goes as a real one: a signal now waits for the end of the run.
  NoteDiskWriteBegun();
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t sector = lba + i;
    if (written_.find(sector) == written_.end()) {
      SectorChange change;
      change.lba = sector;
      change.before.resize(size);
      if (inner_->Read(sector, 1, change.before.data()).carry) change.before.clear();  // unreadable
      order_.push_back(std::move(change));
    }
    written_[sector].assign(in + i * size, in + (i + 1) * size);
  }
  return pc::kDiskOk;
}

std::vector<SectorChange> OverlayDisk::Changes() const {
  std::vector<SectorChange> changes = order_;
  for (SectorChange& change : changes) change.after = written_.at(change.lba);
  return changes;
}

}  // namespace host
