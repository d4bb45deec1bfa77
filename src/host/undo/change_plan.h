// The writes a geometry change makes after its write of sector 0, foreseen from the disk: the
// boot sector of each primary partition, patched with the new heads and sectors where the
// change patches it, and the file system's backup copy of it where that is an exact copy. So
// the backup can save every sector of the change before the first one is written, in one
// flush. A guess only: the backup layer compares each real write with it, and saves (and
// flushes) what differs before that write.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/disk.h"

namespace host {

struct PlannedSector {
  uint64_t lba = 0;
  std::vector<uint8_t> before, after;
};

// sector0 as it was before the change (its partition table names the boot sectors); the
// sectors in the order the change writes them, each one once, none whose bytes stay the same.
// A sector that cannot be read is left out.
std::vector<PlannedSector> PlanBootSectorWrites(pc::Disk& disk, const std::vector<uint8_t>& sector0, uint16_t heads,
                                                uint16_t sectors);

// How many sectors a change of that disk may write at most: sector 0, and the boot sector of
// each primary partition with its copy.
int MostChangeSectors(const std::vector<uint8_t>& sector0);

}  // namespace host
