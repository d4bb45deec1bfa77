#include "pc/memory.h"

namespace pc {

uint8_t Memory[kMemorySize];

uint8_t* Address(Far address) { return Memory + LinearOf(address); }

Far FarOf(const uint8_t* pointer) {
  const uint32_t linear = uint32_t(pointer - Memory);
  return Far{uint16_t(linear >> 4), uint16_t(linear & 0x0F)};
}

bool InMemory(Far address, uint32_t length) {
  return uint64_t(LinearOf(address)) + length <= kMemorySize;
}

}  // namespace pc
