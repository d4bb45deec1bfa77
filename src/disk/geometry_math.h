// Pure arithmetic on the numbers the disk parts exchange.
#pragma once
#include <cstdint>

namespace disk {

// Bytes 2-3 (or 6-7) of a partition entry: sector in bits 5-0, cylinder bits 9-8 in bits
// 7-6, cylinder bits 7-0 in the high byte.
using PackedChs = uint16_t;

// The 10-bit cylinder, and the sector as an index from 0, of a packed word.
uint16_t CylinderOf(PackedChs packed);
uint8_t SectorIndexOf(PackedChs packed);
// The packed word of a cylinder (its low 10 bits) and a sector index from 0.
PackedChs PackCylinderSector(uint16_t cylinder, uint16_t sectorIndex);
uint32_t ByteSwap32(uint32_t value);
// Whole megabytes of sectors, counted in half megabytes and halved; 0 for a sector size of 0,
// FFFFFFFFh when the count passes 32 bits.
uint32_t SectorsToMegabytes(uint16_t bytesPerSector, uint64_t sectors);
// 1 when a + b does not fit 32 bits, else 0.
uint16_t AddCarries32(uint32_t a, uint32_t b);

}  // namespace disk
