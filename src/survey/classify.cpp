#include "survey/classify.h"

#include <cstring>

#include "disk/bios_disk.h"

namespace survey {

const uint8_t ProtectiveEntryA[16] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF,
                                      0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t ProtectiveEntryB[12] = {0x00, 0x00, 0x01, 0x00, 0xEE, 0xFE,
                                      0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};

namespace {

// Patterns are at most 16 bytes, so every comparison stays in the first 2048 bytes.
bool BytesAre(size_t offset, const char* bytes, size_t length) {
  return std::memcmp(disk::SectorBuffer + offset, bytes, length) == 0;
}

bool AllZero(size_t offset, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (disk::SectorBuffer[offset + i] != 0) return false;
  return true;
}

bool Found(const char* pattern, int16_t n) { return FindPattern(pattern, n) == 0; }

// The first entry of the table describes the whole disk as one protective partition.
bool IsProtectiveEntry() {
  return std::memcmp(disk::SectorBuffer + 446, ProtectiveEntryA, sizeof ProtectiveEntryA) == 0 ||
         std::memcmp(disk::SectorBuffer + 446, ProtectiveEntryB, sizeof ProtectiveEntryB) == 0;
}

uint16_t ClassifyPc98(const char** kindLabel) {
  if (AllZero(440, 48)) {
    *kindLabel = "NEC ";
    return FmtPc98;
  }
  *kindLabel = "NEC+";
  return FmtPc98 | FmtMbr;
}

uint16_t ClassifyWithoutSignature(const char** kindLabel) {
  const uint8_t* b = disk::SectorBuffer;
  const bool endsInZeros = b[510] == 0 && b[511] == 0;
  if (endsInZeros && b[446] == 0 && b[447] == 0 && BytesAre(528, "Apple", 5)) {
    *kindLabel = "MAC ";
    return FmtApple | FmtForeign;
  }
  if (BytesAre(508, "\xDA\xBE\x20\xC1", 4)) {
    *kindLabel = "SUN ";
    return FmtForeign;
  }
  if (BytesAre(64, "\x57\x45\x56\x82", 4)) {
    *kindLabel = "BSD ";
    return FmtForeign;
  }
  if (!endsInZeros) {
    *kindLabel = "??? ";
    return FmtForeign;
  }
  if (AllZero(0, 4) && AllZero(446, 2) && AllZero(462, 2) && AllZero(478, 2) && AllZero(494, 2)) {
    *kindLabel = "    ";
    return FmtUnformatted;
  }
  *kindLabel = "*** ";
  return FmtForeign;
}

uint16_t ClassifyMbr(const char** kindLabel) {
  if (Found("GRUB", 1024)) {
    *kindLabel = "GRUB";
    return FmtMbr | FmtBootLoader;
  }
  if (BytesAre(0, "\xFA\xB8\x00\x10", 4) && BytesAre(6, "\xBC\x00\xB0\xB8", 4)) {
    *kindLabel = "IPL ";
    return FmtMbr | FmtBootLoader;
  }
  if (Found("MBM ", 512)) {
    *kindLabel = "MBM ";
    return FmtMbr | FmtMbm;
  }
  if (Found("LILO", 1024)) {
    *kindLabel = "LILO";
    return FmtMbr | FmtLilo;
  }
  const uint8_t* b = disk::SectorBuffer;
  if (b[0] == 0xEB && b[2] == 0x90) {
    if (Found("FAT ", 512) || Found("FAT1", 512) || Found("FAT3", 512) || Found("NTLD", 512)) {
      *kindLabel = "sFD ";
      return FmtSuperFloppy;
    }
    *kindLabel = "MBR ";
    return FmtMbr;
  }

  uint16_t flags = FmtMbr;
  *kindLabel = "MBR ";
  if (!AllZero(0, 4)) {
    flags = FmtMbr | FmtIbmBoot;
    *kindLabel = "IBM ";
  }
  if (BytesAre(512, "EFI PART", 8)) {
    if (IsProtectiveEntry()) {
      *kindLabel = "GPT ";
      return FmtGpt;
    }
    *kindLabel = "GPT+";
    return FmtGpt | FmtMbr;
  }
  if (BytesAre(0, "\xFA\x33\xC0\x8E", 4)) {
    *kindLabel = "MS95";
  } else if (BytesAre(0, "\x33\xC0\x8E\xD0", 4)) {
    if (BytesAre(368, "ting", 4)) *kindLabel = "IBM5";
    if (BytesAre(336, "erat", 4)) *kindLabel = "IBM4";
    if (BytesAre(436, "\x00\x63\x7B\x9A", 4)) *kindLabel = "WIN7";
  }
  return flags;
}

}  // namespace

uint16_t ClassifySector0(const char** kindLabel) {
  if (Found("NEC ", 1112) && Found("IPL1", 16)) return ClassifyPc98(kindLabel);
  const uint8_t* b = disk::SectorBuffer;
  if (b[510] != 0x55 || b[511] != 0xAA) return ClassifyWithoutSignature(kindLabel);
  return ClassifyMbr(kindLabel);
}

int16_t FindPattern(const char* pattern, int16_t n) {
  // The window's last four positions are never tried; no window reaches past the buffer.
  const int32_t window = n > int16_t(disk::kSectorBufferSize) ? int32_t(disk::kSectorBufferSize) : n;
  for (int32_t p = 0; p <= window - 5; ++p)
    if (std::memcmp(disk::SectorBuffer + p, pattern, 4) == 0) return 0;
  return -1;
}

}  // namespace survey
