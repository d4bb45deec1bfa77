// What sector 0 (and sectors 1-3) of a disk hold: the format flags and a four-character label.
#pragma once
#include <cstdint>

namespace survey {

constexpr uint16_t FmtMbr = 0x0001;
constexpr uint16_t FmtIbmBoot = 0x0002;
constexpr uint16_t FmtBootLoader = 0x0004;
constexpr uint16_t FmtLilo = 0x0008;
constexpr uint16_t FmtMbm = 0x0010;
constexpr uint16_t FmtUnformatted = 0x0040;
constexpr uint16_t FmtForeign = 0x0080;
constexpr uint16_t FmtPc98 = 0x0100;
constexpr uint16_t FmtSuperFloppy = 0x0200;
constexpr uint16_t FmtGpt = 0x0400;
constexpr uint16_t FmtApple = 0x0800;

// Classifies the first sectors of a disk: sectors points at disk::kSectorBufferSize bytes (the
// SectorBuffer as the scan fills it: four 512-byte sectors, sector 0 first). Returns the
// DiskFormatFlags and points *kindLabel at the four-character label of the list line.
uint16_t ClassifySector0(const uint8_t* sectors, const char** kindLabel);
// 0 when the four pattern bytes start at some p in 0..n-5 of sectors (which holds
// disk::kSectorBufferSize bytes; a larger n is cut to that size), else -1.
int16_t FindPattern(const uint8_t* sectors, const char* pattern, int16_t n);

}  // namespace survey
