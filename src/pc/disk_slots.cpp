/*
 * Keeps the drive slots of the machine M(): attaching fills one, and the other lookups go through
 * AttachedSlot, which treats a slot without a disk like a number out of range.
 */
#include "pc/disk_slots.h"

namespace pc {

AttachedDisk* AttachedSlot(uint8_t drive) {
  if (drive < kFirstDrive || drive >= kFirstDrive + kDriveSlots) return nullptr;
  AttachedDisk& slot = M().disks[drive - kFirstDrive];
  return slot.disk ? &slot : nullptr;
}

void AttachDisk(uint8_t drive, std::unique_ptr<Disk> disk, std::optional<LegacyGeometry> forced) {
  if (drive < kFirstDrive || drive >= kFirstDrive + kDriveSlots || !disk) return;
  AttachedDisk& slot = M().disks[drive - kFirstDrive];
  if (forced) {
    slot.legacy = *forced;
    slot.legacySource = GeometrySource::Option;
  } else {
    const uint16_t size = disk->BytesPerSector();
    std::unique_ptr<uint8_t[]> sector0;
    if (size >= 512 && disk->TotalSectors() >= 1) {
      sector0 = std::make_unique<uint8_t[]>(size);
      // A null sector0 tells DeriveLegacyGeometry that there is no table to use; sectors under 512
      // bytes and empty disks end up there too.
      if (disk->Read(0, 1, sector0.get()).carry) sector0.reset();
    }
    slot.legacy = DeriveLegacyGeometry(sector0.get(), disk->TotalSectors(), &slot.legacySource);
  }
  // Moved last, because the geometry steps above still read through disk. Any disk the slot held
  // before is destroyed here.
  slot.disk = std::move(disk);
}

Disk* AttachedDiskAt(uint8_t drive) {
  AttachedDisk* slot = AttachedSlot(drive);
  return slot != nullptr ? slot->disk.get() : nullptr;
}

LegacyGeometry LegacyGeometryOf(uint8_t drive) {
  AttachedDisk* slot = AttachedSlot(drive);
  return slot != nullptr ? slot->legacy : LegacyGeometry{};
}

}  // namespace pc
