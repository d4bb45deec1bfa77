#include <gtest/gtest.h>

#include <vector>

#include "host/file_disk.h"

namespace {

// The digest that stands for a served sector: any one byte changed, anywhere, in sectors of
// each size, changes it; the same bytes give the same digest.
TEST(SectorDigest, EveryChangedByteChangesIt) {
  for (size_t size : {size_t(512), size_t(2048), size_t(4096), size_t(13)}) {
    std::vector<uint8_t> sector(size, 0);
    const host::SectorDigest zeros = host::DigestOf(sector.data(), size);
    EXPECT_EQ(host::DigestOf(sector.data(), size), zeros);
    for (size_t i = 0; i < size; ++i)
      for (uint8_t value : {uint8_t(1), uint8_t(0x80), uint8_t(0xFF)}) {
        sector[i] = value;
        ASSERT_NE(host::DigestOf(sector.data(), size), zeros) << size << " " << i;
        sector[i] = 0;
      }
  }
  // Two sectors that differ in two words, swapped: the lanes are not fooled by the order.
  std::vector<uint8_t> first(512, 0), second(512, 0);
  first[0] = 1, first[8] = 2, second[0] = 2, second[8] = 1;
  EXPECT_NE(host::DigestOf(first.data(), 512), host::DigestOf(second.data(), 512));
}

}  // namespace
