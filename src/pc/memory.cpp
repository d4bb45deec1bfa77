#include "pc/memory.h"

namespace pc {

uint8_t Memory[kMemorySize];

}  // namespace pc
