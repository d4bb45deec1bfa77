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

// The fields of an entry, from its start (continued): the two CHS triples, each head, then
// the packed word of sector (bits 5-0) and cylinder (bits 9-8 in bits 7-6, 7-0 in the next byte).
constexpr size_t kEntryStartChs = 1;
constexpr size_t kEntryEndChs = 5;

// The cylinder and the sector (1-based, as stored) of a packed word.
constexpr uint16_t PackedCylinder(uint16_t packed) {
  return uint16_t(((packed & 0x00C0) << 2) | (packed >> 8));
}
constexpr uint8_t PackedSector(uint16_t packed) { return uint8_t(packed & 0x3F); }

// A CHS triple as stored in an entry (the sector 1-based; 0 when the field holds 0).
struct ChsTriple {
  uint16_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
  bool operator==(const ChsTriple&) const = default;
};
// The triple of the three bytes at triple (head, then the packed word).
constexpr ChsTriple UnpackChs(const uint8_t* triple) {
  const uint16_t packed = uint16_t(triple[1] | (triple[2] << 8));
  return ChsTriple{PackedCylinder(packed), triple[0], PackedSector(packed)};
}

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
