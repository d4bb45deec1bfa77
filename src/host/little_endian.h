// Little-endian fields written into the sectors the host builds (the demo disks).
#pragma once
#include <cstdint>

namespace host {

inline void PutLe16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t value) {
  PutLe16(p, uint16_t(value));
  PutLe16(p + 2, uint16_t(value >> 16));
}

}  // namespace host
