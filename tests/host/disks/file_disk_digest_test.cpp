#include <gtest/gtest.h>

#include <vector>

#include "host/disks/file_disk.h"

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

// Changes of several words at once, as a rewrite of a table makes them (the words of one
// group are summed before they are mixed): each changes the digest.
TEST(SectorDigest, ChangesOfSeveralWordsChangeIt) {
  struct Change {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> bytes;
  };
  const Change changes[] = {
      {"CHS fields of an entry", {{0x1BF, 0xFE}, {0x1C0, 0xFF}, {0x1C1, 0xFF}, {0x1C3, 0xFE}, {0x1C4, 0xFF}}},
      {"the same byte of each word of a group", {{0x00, 1}, {0x08, 1}, {0x10, 1}, {0x18, 1}}},
      {"one bit in two words", {{0x07, 0x80}, {0x0E, 0x80}}},
      {"the whole first group", {{0, 0xFF}, {7, 0xFF}, {8, 0xFF}, {15, 0xFF}, {16, 0xFF}, {23, 0xFF}, {31, 0xFF}}},
  };
  std::vector<uint8_t> sector(512, 0x5A);
  const host::SectorDigest before = host::DigestOf(sector.data(), sector.size());
  for (const Change& change : changes) {
    std::vector<uint8_t> changed = sector;
    for (const auto& [at, value] : change.bytes) changed[at] = value;
    EXPECT_NE(host::DigestOf(changed.data(), changed.size()), before) << change.name;
  }
}

}  // namespace
