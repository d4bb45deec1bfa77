#include "survey/classify.h"

#include <cstring>

#include "disk/bios_disk.h"
#include "disk/mbr_layout.h"

namespace survey {

namespace {

// s: the sectors classified. Patterns are at most 16 bytes, so every comparison stays in the
// first 2048 bytes.
bool BytesAre(const uint8_t* s, size_t offset, const char* bytes, size_t length) {
  return std::memcmp(s + offset, bytes, length) == 0;
}

bool AllZero(const uint8_t* s, size_t offset, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (s[offset + i] != 0) return false;
  return true;
}

constexpr uint8_t kProtectiveType = 0xEE;

bool Found(const uint8_t* s, const char* pattern, int16_t n) {
  return FindPattern(s, pattern, n) == 0;
}

// The table is a protective MBR: its first entry is one of the two fixed forms, or (the form
// partitioning tools write, with the disk's own end CHS and size) a type EEh entry from LBA 1
// with the other three entries empty.
bool IsProtectiveMbr(const uint8_t* s) {
  const uint8_t* first = s + disk::EntryOffset(0);
  if (std::memcmp(first, disk::ProtectiveEntryA, sizeof disk::ProtectiveEntryA) == 0 ||
      std::memcmp(first, disk::ProtectiveEntryB, sizeof disk::ProtectiveEntryB) == 0)
    return true;
  const size_t startLba = disk::EntryOffset(0) + disk::kEntryStartLba;
  const size_t otherEntries = disk::kPartitionEntrySize * (disk::kPrimarySlots - 1);
  return first[disk::kEntryType] == kProtectiveType && BytesAre(s, startLba, "\x01\x00\x00\x00", 4) &&
         AllZero(s, disk::EntryOffset(1), otherEntries);
}

uint16_t ClassifyPc98(const uint8_t* s, const char** kindLabel) {
  if (AllZero(s, 440, 48)) {
    *kindLabel = "NEC ";
    return FmtPc98;
  }
  *kindLabel = "NEC+";
  return FmtPc98 | FmtMbr;
}

uint16_t ClassifyWithoutSignature(const uint8_t* s, const char** kindLabel) {
  const bool endsInZeros = AllZero(s, disk::kBootSignatureOffset, 2);
  if (endsInZeros && AllZero(s, disk::EntryOffset(0), 2) && BytesAre(s, 528, "Apple", 5)) {
    *kindLabel = "MAC ";
    return FmtApple | FmtForeign;
  }
  if (BytesAre(s, 508, "\xDA\xBE\x20\xC1", 4)) {
    *kindLabel = "SUN ";
    return FmtForeign;
  }
  if (BytesAre(s, 64, "\x57\x45\x56\x82", 4)) {
    *kindLabel = "BSD ";
    return FmtForeign;
  }
  if (!endsInZeros) {
    *kindLabel = "??? ";
    return FmtForeign;
  }
  // No boot code and no entry with a boot indicator or a start head.
  bool blank = AllZero(s, 0, 4);
  for (int slot = 0; slot < disk::kPrimarySlots; ++slot)
    blank = blank && AllZero(s, disk::EntryOffset(slot), 2);
  if (blank) {
    *kindLabel = "    ";
    return FmtUnformatted;
  }
  *kindLabel = "*** ";
  return FmtForeign;
}

uint16_t ClassifyMbr(const uint8_t* s, const char** kindLabel) {
  if (Found(s, "GRUB", 1024)) {
    *kindLabel = "GRUB";
    return FmtMbr | FmtBootLoader;
  }
  if (BytesAre(s, 0, "\xFA\xB8\x00\x10", 4) && BytesAre(s, 6, "\xBC\x00\xB0\xB8", 4)) {
    *kindLabel = "IPL ";
    return FmtMbr | FmtBootLoader;
  }
  if (Found(s, "MBM ", 512)) {
    *kindLabel = "MBM ";
    return FmtMbr | FmtMbm;
  }
  if (Found(s, "LILO", 1024)) {
    *kindLabel = "LILO";
    return FmtMbr | FmtLilo;
  }
  if (s[0] == 0xEB && s[2] == 0x90) {
    if (Found(s, "FAT ", 512) || Found(s, "FAT1", 512) || Found(s, "FAT3", 512) ||
        Found(s, "NTLD", 512)) {
      *kindLabel = "sFD ";
      return FmtSuperFloppy;
    }
    *kindLabel = "MBR ";
    return FmtMbr;
  }

  uint16_t flags = FmtMbr;
  *kindLabel = "MBR ";
  if (!AllZero(s, 0, 4)) {
    flags = FmtMbr | FmtIbmBoot;
    *kindLabel = "IBM ";
  }
  if (BytesAre(s, 512, "EFI PART", 8)) {
    if (IsProtectiveMbr(s)) {
      *kindLabel = "GPT ";
      return FmtGpt;
    }
    *kindLabel = "GPT+";
    return FmtGpt | FmtMbr;
  }
  if (BytesAre(s, 0, "\xFA\x33\xC0\x8E", 4)) {
    *kindLabel = "MS95";
  } else if (BytesAre(s, 0, "\x33\xC0\x8E\xD0", 4)) {
    if (BytesAre(s, 368, "ting", 4)) *kindLabel = "IBM5";
    if (BytesAre(s, 336, "erat", 4)) *kindLabel = "IBM4";
    if (BytesAre(s, 436, "\x00\x63\x7B\x9A", 4)) *kindLabel = "WIN7";
  }
  return flags;
}

}  // namespace

uint16_t ClassifySector0(const uint8_t* sectors, const char** kindLabel) {
  const uint8_t* s = sectors;
  if (Found(s, "NEC ", 1112) && Found(s, "IPL1", 16)) return ClassifyPc98(s, kindLabel);
  if (!disk::HasBootSignature(s)) return ClassifyWithoutSignature(s, kindLabel);
  return ClassifyMbr(s, kindLabel);
}

int16_t FindPattern(const uint8_t* sectors, const char* pattern, int16_t n) {
  // The window's last four positions are never tried; no window reaches past the buffer.
  const int32_t size = int32_t(disk::kSectorBufferSize);
  const int32_t window = n > size ? size : n;
  for (int32_t p = 0; p <= window - 5; ++p) {
    // the next place the pattern's first byte stands, if any, among those tried
    const void* first = std::memchr(sectors + p, pattern[0], size_t(window - 4 - p));
    if (first == nullptr) return -1;
    p = int32_t(static_cast<const uint8_t*>(first) - sectors);
    if (std::memcmp(sectors + p, pattern, 4) == 0) return 0;
  }
  return -1;
}

}  // namespace survey
