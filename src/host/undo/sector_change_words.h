// What a change to one sector does, in words: the fields of a partition table entry and of
// a FAT or NTFS boot sector by name, any other bytes as ranges.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// "" when the bytes are equal. Otherwise what follows "sector N of 'PATH'" in a host line:
// ": entry 2 start CHS 0/32/33 -> 2/0/33, type 05 -> 0F" for sector 0 (lba 0) with a table,
// " (EBR): entry 1 ..." for another signed sector changed in its table alone, " (FAT16 boot
// sector): heads 255 -> 16" for a boot sector, ": bytes 0x1BE-0x1CD" else.
// before is empty when the sector could not be read.
std::string DescribeSectorChange(uint64_t lba, const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& after);

// The kind of boot sector the bytes hold ("FAT16 boot sector"), or "".
std::string BootSectorKind(const std::vector<uint8_t>& sector);

}  // namespace host
