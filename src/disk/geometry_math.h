// Pure arithmetic on the numbers the disk parts exchange.
#pragma once
#include <cstdint>

namespace disk {

// Bytes 2-3 (or 6-7) of a partition entry: sector in bits 5-0, cylinder bits 9-8 in bits
// 7-6, cylinder bits 7-0 in the high byte.
using PackedChs = uint16_t;

uint16_t CylinderOf(PackedChs packed);
uint8_t SectorIndexOf(PackedChs packed);
PackedChs PackCylinderSector(uint16_t cylinder, uint16_t sectorIndex);
uint32_t ByteSwap32(uint32_t value);
uint32_t SectorsToMegabytes(uint16_t bytesPerSector, uint64_t sectors);
uint16_t AddCarries32(uint32_t a, uint32_t b);

}  // namespace disk
