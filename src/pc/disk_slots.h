// The disks attached to the emulated machine at BIOS drives 80h..8Bh, each with the legacy
// geometry its function 08h reports.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "pc/disk.h"
#include "pc/machine.h"

namespace pc {

// Attaches a disk at BIOS drive 80h..8Bh and decides its legacy geometry once: the forced
// one when given, else DeriveLegacyGeometry() of its sector 0.
void AttachDisk(uint8_t drive, std::unique_ptr<Disk> disk,
                std::optional<LegacyGeometry> forced = std::nullopt);
Disk* AttachedDiskAt(uint8_t drive);
LegacyGeometry LegacyGeometryOf(uint8_t drive);
// The slot of an attached drive, or null when the drive number has no disk.
AttachedDisk* AttachedSlot(uint8_t drive);

}  // namespace pc
