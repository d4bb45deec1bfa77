// The geometry change: sector 0 and the FAT/NTFS boot sectors rewritten for a geometry.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace geometry {

// Rewrites the disk for heads x sectors (0 for either: the all-LBA form, boot sectors told
// 255 x 63) after two yes/no boxes: the CHS fields and types of sector 0's four entries, then
// the geometry fields of each primary FAT or NTFS boot sector (and of its backup copy when it
// was an exact copy), reporting every partition on standard output. Returns:
//   0                             at least one boot sector was changed ("Configured." and
//                                 the restart notice are written)
//   common::kResultCanceled       no boot sector was changed
//   common::kResultCanceledByKey  N or ESC at either box; nothing was written
//   > 0                           a BIOS failure value: of the query or a read (shown in the
//                                 drive error box; the change stops there), of the write of
//                                 sector 0 (it stops there), or of the first failed boot
//                                 sector write (reported once the others are done)
int16_t ChangeGeometry(disk::DriveNumber drive, uint16_t heads, uint16_t sectors);
// Nothing remembered, as before the first change of a run.
void ResetGeometryChange();

}  // namespace geometry
