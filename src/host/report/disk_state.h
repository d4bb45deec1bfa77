// What the advisor reads of a disk: the size, sector 0, every primary and logical partition's
// table entry and boot sector, and the geometry the image's own metadata records; read
// through the attached drive, so that a change's in-memory overlay is read the same way.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/report/bios_families.h"

namespace host::report {

// The FAT or NTFS boot sector at a partition's start.
struct BootFields {
  std::string system;  // "FAT", "NTFS"
  uint16_t heads = 0, sectors = 0;
  uint32_t hidden = 0;
};

// A primary or logical partition as its table entry and boot sector stand.
struct PartitionBytes {
  std::string name;  // "slot 0", "logical 1" (logical partitions counted from 1 in chain order)
  bool logical = false;
  int slot = -1;  // a primary's slot in sector 0
  std::array<uint8_t, 16> entry{};  // its table entry; a logical one's start field made absolute
  uint64_t start = 0, sectors = 0;
  uint32_t ebr = 0;  // a logical partition's EBR
  bool active = false;
  bool inTable = true;  // false for the boot sector of a disk without a table (sector 0)
  std::optional<BootFields> boot;
};

// What the advisor reads of a disk.
struct DiskState {
  uint64_t totalSectors = 0;
  uint16_t bytesPerSector = 512;
  bool sector0Read = false;
  std::array<uint8_t, 512> sector0{};
  Container container = Container::Raw;
  Chs imagePchs, storedLchs;  // what the image's metadata records (0/0/0: nothing)
  std::vector<PartitionBytes> partitions;
  std::vector<std::string> errors;  // sectors that could not be read
  std::vector<std::string> notes;   // what else keeps a part of it from being read
  std::string layout;  // why nothing of it is checked: "" (a partition table), or the reason
};

// Reads the disk at drive (an attached slot): sector 0, the primaries, the logical partitions
// by the program's own chain walk, and their boot sectors. The container and the metadata
// geometry are the caller's.
DiskState ReadDiskState(uint8_t drive);

// What the families may look at (the state's sector 0 when it was read).
DiskInput InputOf(const DiskState& state);

}  // namespace host::report
