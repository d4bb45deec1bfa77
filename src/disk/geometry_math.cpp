#include "disk/geometry_math.h"

namespace disk {

uint16_t CylinderOf(PackedChs) { return 0; }
uint8_t SectorIndexOf(PackedChs) { return 0; }
PackedChs PackCylinderSector(uint16_t, uint16_t) { return 0; }
uint32_t ByteSwap32(uint32_t value) { return value; }
uint32_t SectorsToMegabytes(uint16_t, uint64_t) { return 0; }
uint16_t AddCarries32(uint32_t, uint32_t) { return 0; }

}  // namespace disk
