#include "pc/memory.h"

namespace pc {

alignas(4096) uint8_t Memory[kMemorySize];

}  // namespace pc
