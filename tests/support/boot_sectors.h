// Boot sectors for the geometry-change tests: FAT, NTFS and exFAT, and signed sectors that are
// none of them. Every boot sector carries kOldHeads x kOldSectors, a geometry distinct from
// every target, in its geometry fields.
#pragma once
#include <cstdint>
#include <vector>

namespace testsupport {

using Sector = std::vector<uint8_t>;

constexpr uint16_t kOldSectors = 17;
constexpr uint16_t kOldHeads = 4;

// A FAT boot sector: reserved sectors, 16-bit sectors per FAT (0: FAT32), the backup field,
// the hidden sectors (the partition's start) and the OEM name; its boot code depends on hidden.
Sector FatBoot(uint16_t reserved, uint16_t fatSize16, uint16_t backup, uint32_t hidden = 0,
               const char* oem = "MSWIN4.1");
// An NTFS boot sector whose volume ends after totalSectors (the backup copy follows them).
Sector NtfsBoot(uint64_t totalSectors, uint32_t hidden = 0);
Sector ExfatBoot();
// A sector filled with mark and signed 55 AA: no FAT or NTFS boot sector.
Sector Marked(uint8_t mark);
// The sector with its sectors-per-track and heads fields set.
Sector WithGeometry(Sector s, uint16_t heads, uint16_t sectors);

}  // namespace testsupport
