// The geometry change: sector 0 and the FAT/NTFS boot sectors rewritten for a geometry.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"
#include "partition/partition_table.h"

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
// The parts of the change that apply to any partition entry and boot sector:
// The types whose boot sector receives the geometry: FAT (01, 06, 0B, 0C, 0E, 1C) and NTFS (07).
bool IsPatchedType(uint8_t type);
// The LBA of the copy that the file system keeps of this boot sector (NTFS: the sector after
// the volume; FAT32: the reserved sector it names), inside the partition and the disk
// (disk::DriveParameters); false when it has none.
bool BackupLocation(const uint8_t* bootSector, uint32_t startLba, uint32_t sectorCount, uint32_t& lba);
// Sectors per track and heads into a boot sector's fields at 18h and 1Ah.
void PatchGeometry(uint8_t* bootSector, uint16_t heads, uint16_t sectors);
// The entry fields of the all-LBA form: both triples 1023/254/63, the LBA type variants of
// 0B, 06 and 05.
void MakeAllLba(partition::PartitionEntry* entry);

// Nothing remembered, as before the first change of a run.
void ResetGeometryChange();

}  // namespace geometry
