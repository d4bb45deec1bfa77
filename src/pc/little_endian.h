// Little-endian fields of disk sectors, DOS structures and image headers, read and written
// byte by byte (no alignment needed). The one spelling for the program, the PC and the host.
#pragma once
#include <cstdint>

namespace pc {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

inline void PutLe16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t value) {
  PutLe16(p, uint16_t(value));
  PutLe16(p + 2, uint16_t(value >> 16));
}

}  // namespace pc
