// The geometry change: sector 0 and the FAT/NTFS boot sectors rewritten for a geometry.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace geometry {

int16_t ChangeGeometry(disk::DriveNumber drive, uint16_t heads, uint16_t sectors);

}  // namespace geometry
