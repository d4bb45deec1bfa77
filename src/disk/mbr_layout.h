// Where the parts of a master boot record lie in its sector; an extended boot record has the
// same table and signature, and a boot sector the same signature.
#pragma once
#include <cstddef>
#include <cstdint>

namespace disk {

constexpr size_t kDiskSignatureOffset = 440;   // 4 bytes, little-endian
constexpr size_t kPartitionTableOffset = 446;  // kPrimarySlots entries of kPartitionEntrySize
constexpr size_t kPartitionEntrySize = 16;
constexpr int kPrimarySlots = 4;
constexpr size_t kBootSignatureOffset = 510;  // 55h AAh
constexpr uint8_t kBootSignature0 = 0x55;
constexpr uint8_t kBootSignature1 = 0xAA;

// The fields of an entry, from its start.
constexpr size_t kEntryType = 4;
constexpr size_t kEntryStartLba = 8;      // 4 bytes, little-endian
constexpr size_t kEntrySectorCount = 12;  // 4 bytes, little-endian

// The first entry of a GPT disk's protective MBR, in the two fixed forms (the second compared
// in its first 12 bytes only).
inline constexpr uint8_t ProtectiveEntryA[16] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF,
                                                 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr uint8_t ProtectiveEntryB[12] = {0x00, 0x00, 0x01, 0x00, 0xEE, 0xFE,
                                                 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};

// The offset of the entry in slot 0..3.
constexpr size_t EntryOffset(int slot) {
  return kPartitionTableOffset + kPartitionEntrySize * size_t(slot);
}

// True when the 512 bytes at sector end in the boot signature 55h AAh.
inline bool HasBootSignature(const uint8_t* sector) {
  return sector[kBootSignatureOffset] == kBootSignature0 &&
         sector[kBootSignatureOffset + 1] == kBootSignature1;
}

}  // namespace disk
