#include "disk/geometry_math.h"

#include "disk/mbr_layout.h"

namespace disk {

uint16_t CylinderOf(PackedChs packed) { return PackedCylinder(packed); }

uint8_t SectorIndexOf(PackedChs packed) { return uint8_t(PackedSector(packed) - 1); }

PackedChs PackCylinderSector(uint16_t cylinder, uint16_t sectorIndex) {
  const uint16_t low = uint16_t(((sectorIndex + 1) & 0x3F) | ((cylinder >> 2) & 0xC0));
  return PackedChs((uint16_t(cylinder & 0xFF) << 8) | low);
}

uint32_t ByteSwap32(uint32_t value) {
  uint32_t low = ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
  // An empty asm the optimizer cannot see through: without it clang fuses the two halves into
  // bswap, which the 386 of the DOS build does not have.
  asm("" : "+r"(low));
  const uint32_t high = ((value >> 24) & 0xFFu) | ((value >> 8) & 0xFF00u);
  return (low << 16) | high;
}

uint32_t SectorsToMegabytes(uint16_t bytesPerSector, uint64_t sectors) {
  if (bytesPerSector == 0) return 0;
  const uint32_t perMegabyte = 1048576u / bytesPerSector;
  const uint32_t half = perMegabyte / 2;
  // A quotient beyond 32 bits (no disk reaches it) saturates instead of wrapping.
  const uint64_t quotient = sectors / half;
  if (quotient > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return uint32_t(quotient) / 2;
}

uint16_t AddCarries32(uint32_t a, uint32_t b) { return uint64_t(a) + b > 0xFFFFFFFFull ? 1 : 0; }

}  // namespace disk
