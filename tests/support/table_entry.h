// Partition-table entries written by the tests themselves, independently of the code under
// test: CHS triples in a given geometry (the 1023/H-1/S form past cylinder 1023).
#pragma once

#include <cstdint>

#include "pc/little_endian.h"

namespace test_support {

// The CHS triple of lba in heads x sectors, at p (head, sector with cylinder bits 8-9, cylinder).
inline void PutTriple(uint8_t* p, uint64_t lba, uint32_t heads, uint32_t sectors) {
  uint64_t c = lba / (uint64_t(heads) * sectors);
  uint32_t h = uint32_t(lba / sectors % heads), s = uint32_t(lba % sectors + 1);
  if (c > 1023) c = 1023, h = heads - 1, s = sectors;
  p[0] = uint8_t(h);
  p[1] = uint8_t(s | ((c >> 2) & 0xC0));
  p[2] = uint8_t(c);
}

// An active 16-byte entry from start to end (exclusive), its CHS fields in heads x sectors.
inline void PutEntry(uint8_t* e, uint64_t start, uint64_t end, uint32_t heads, uint32_t sectors, uint8_t type) {
  e[0] = 0x80;
  PutTriple(e + 1, start, heads, sectors);
  e[4] = type;
  PutTriple(e + 5, end - 1, heads, sectors);
  pc::PutLe32(e + 8, uint32_t(start));
  pc::PutLe32(e + 12, uint32_t(end - start));
}

}  // namespace test_support
