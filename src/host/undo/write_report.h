// What a change to one sector does, in words: the fields of a partition table entry and of
// a FAT or NTFS boot sector by name, any other bytes as ranges.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// "" when the bytes are equal. Otherwise what follows "sector N of 'PATH'" in a host line:
// ": entry 2 start CHS 0/32/33 -> 2/0/33, type 05 -> 0F" for sector 0 (lba 0) with a table,
// " (FAT16 boot sector): heads 255 -> 16" for a boot sector, ": bytes 0x1BE-0x1CD" else.
// before is empty when the sector could not be read.
std::string DescribeSectorChange(uint64_t lba, const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& after);

// "0, 2048, 2054": sector numbers in decimal, "and N more" after the first eight.
std::string SectorList(const std::vector<uint64_t>& lbas);

// The kind of boot sector the bytes hold ("FAT16 boot sector"), or "".
std::string BootSectorKind(const std::vector<uint8_t>& sector);

// "drive 80h 'PATH': wrote sectors 0, 2048, 2054": the sectors in the order written, the
// first eight, then "and N more"; then those whose write failed ("; sector 43008 possibly
// written (the write failed)").
std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas,
                               const std::vector<uint64_t>& possibly = {});
// That line (without "pivlorn: ") for every drive attached by AttachDisks whose image file or
// device was written, or may have been, in drive order; suffix (when given) adds what it
// returns for the drive.
std::vector<std::string> WrittenSectorsLines(const std::function<std::string(uint8_t drive)>& suffix = {});

}  // namespace host
