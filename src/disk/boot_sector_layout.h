// Where the fields of a FAT or NTFS boot sector lie (the BIOS parameter block and the fields
// after it), where the file system keeps the backup copy of its boot sector, and which
// sectors hold the geometry fields at all: the one rule that the geometry change, the host's
// check and its advisor apply alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disk/mbr_layout.h"
#include "pc/little_endian.h"

namespace disk {

// Offsets from the start of the boot sector; the widths are little-endian fields.
constexpr size_t kBootOemName = 0x03;            // 8 bytes: "NTFS    ", "EXFAT   ", others
constexpr size_t kBpbBytesPerSector = 0x0B;      // 2 bytes
constexpr size_t kBpbSectorsPerCluster = 0x0D;   // 1 byte
constexpr size_t kBpbReservedSectors = 0x0E;     // 2 bytes
constexpr size_t kBpbFatCount = 0x10;            // 1 byte
constexpr size_t kBpbRootEntries = 0x11;         // 2 bytes
constexpr size_t kBpbMedia = 0x15;               // 1 byte
constexpr size_t kBpbSectorsPerFat16 = 0x16;     // 2 bytes; 0 on FAT32
constexpr size_t kBpbSectorsPerTrack = 0x18;     // 2 bytes
constexpr size_t kBpbHeads = 0x1A;               // 2 bytes
constexpr size_t kBpbHiddenSectors = 0x1C;       // 4 bytes
constexpr size_t kBpbTotalSectors32 = 0x20;      // 4 bytes
constexpr size_t kFat16DriveNumber = 0x24;       // 1 byte, then 29h, the serial, the label
constexpr size_t kNtfsTotalSectors = 0x28;       // 8 bytes: the volume's; its backup follows
constexpr size_t kFat32SectorsPerFat = 0x24;     // 4 bytes
constexpr size_t kFat32RootCluster = 0x2C;       // 4 bytes
constexpr size_t kFat32FsInfoSector = 0x30;      // 2 bytes
constexpr size_t kFat32BackupBootSector = 0x32;  // 2 bytes: the backup's sector in the partition
constexpr size_t kFat32DriveNumber = 0x40;       // 1 byte, then the fields as FAT16's from 24h
constexpr size_t kFat16FileSystemType = 0x36;    // 8 bytes: "FAT12   ", "FAT16   ", "FAT     "
constexpr size_t kFat32FileSystemType = 0x52;    // 8 bytes: "FAT32   "
constexpr size_t kOemNameLength = 8;

// True when the eight bytes of the OEM name are name.
inline bool HasOemName(const uint8_t* bootSector, const char* name) {
  return std::memcmp(bootSector + kBootOemName, name, kOemNameLength) == 0;
}

// A sector that can hold the geometry fields: the boot signature 55 AA and a bytes-per-sector
// field that is a power of two from 512 to 4096. An unformatted partition has neither (nor has
// an exFAT boot sector, whose parameter block is zero).
inline bool IsBootSector(const uint8_t* sector) {
  if (!HasBootSignature(sector)) return false;
  const uint16_t bytes = pc::Le16(sector + kBpbBytesPerSector);
  return bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0;
}

// Where the file system keeps the backup copy of this boot sector, as a sector offset from
// the partition's start (partitionSectors long): NTFS in the sector after its volume, FAT32
// in the sector its field names within the reserved sectors. False when it keeps none.
inline bool BackupBootSectorOffset(const uint8_t* bootSector, uint64_t partitionSectors,
                                   uint64_t& offset) {
  if (HasOemName(bootSector, "NTFS    ")) {
    offset = pc::Le64(bootSector + kNtfsTotalSectors);
    return offset != 0 && offset < partitionSectors;
  }
  const uint16_t sectorsPerFat16 = pc::Le16(bootSector + kBpbSectorsPerFat16);
  const uint16_t reserved = pc::Le16(bootSector + kBpbReservedSectors);
  const uint16_t backup = pc::Le16(bootSector + kFat32BackupBootSector);
  if (sectorsPerFat16 != 0 || backup == 0 || backup == 0xFFFF || backup >= reserved) return false;
  offset = backup;
  return true;
}

// The absolute LBA of that backup for a partition from startLba, when it lies within the
// disk's totalSectors and the 32-bit LBAs.
inline bool BackupBootSectorLba(const uint8_t* bootSector, uint32_t startLba, uint32_t sectorCount,
                                uint64_t totalSectors, uint32_t& lba) {
  uint64_t offset = 0;
  if (!BackupBootSectorOffset(bootSector, sectorCount, offset)) return false;
  const uint64_t absolute = uint64_t(startLba) + offset;
  if (absolute > 0xFFFFFFFFu || absolute >= totalSectors) return false;
  lba = uint32_t(absolute);
  return true;
}

// The partition types whose boot sector receives a new geometry: FAT (01, 06, 0B, 0C, 0E, 1C)
// and NTFS (07).
inline bool ReceivesGeometry(uint8_t type) {
  switch (type) {
    case 0x07: case 0x0B: case 0x0C: case 0x01: case 0x1C: case 0x0E: case 0x06: return true;
    default: return false;
  }
}

// Sectors per track and heads into a boot sector's geometry fields.
inline void PutBootGeometry(uint8_t* bootSector, uint16_t heads, uint16_t sectors) {
  pc::PutLe16(bootSector + kBpbSectorsPerTrack, sectors);
  pc::PutLe16(bootSector + kBpbHeads, heads);
}

}  // namespace disk
