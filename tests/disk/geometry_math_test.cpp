#include "disk/geometry_math.h"

#include <gtest/gtest.h>

namespace {

using namespace disk;

TEST(GeometryMath, UnpacksCylinderAndSectorIndex) {
  struct Case {
    PackedChs packed;
    uint16_t cylinder;
    uint8_t sectorIndex;
  };
  const Case cases[] = {
      {0xFFFF, 1023, 62},  // all bits set
      {0x0000, 0, 255},    // sector field 0 wraps to 255
      {0x2C4B, 300, 10},   // cylinder bits 9-8 from bits 7-6 of the low byte
      {0x0001, 0, 0},
      {0x00C1, 768, 0},    // only the high cylinder bits
      {0xFF3F, 255, 62},   // only the low cylinder byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    EXPECT_EQ(CylinderOf(c.packed), c.cylinder);
    EXPECT_EQ(SectorIndexOf(c.packed), c.sectorIndex);
  }
}

TEST(GeometryMath, PacksCylinderAndSectorIndex) {
  struct Case {
    uint16_t cylinder, sectorIndex;
    PackedChs packed;
  };
  const Case cases[] = {
      {1023, 62, 0xFFFF},
      {1024, 0, 0x0001},  // cylinder keeps its low ten bits
      {300, 10, 0x2C4B},
      {5, 63, 0x0500},    // sector 64 keeps its low six bits: 0
      {0, 0, 0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cylinder);
    EXPECT_EQ(PackCylinderSector(c.cylinder, c.sectorIndex), c.packed);
  }
}

TEST(GeometryMath, ByteSwapReversesTheFourBytes) {
  EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(ByteSwap32(0xFF000001u), 0x010000FFu);
}

TEST(GeometryMath, SectorsToMegabytes) {
  struct Case {
    uint16_t bytesPerSector;
    uint64_t sectors;
    uint32_t megabytes;
  };
  const Case cases[] = {
      {512, 0, 0},
      {512, 2047, 0},
      {512, 2048, 1},
      {512, 976773168ull, 476940},
      {512, 1ull << 32, 2097152},
      {512, (1ull << 42) - 1, 0x7FFFFFFFu},  // the largest count whose quotient fits
      {4096, 1ull << 28, 1048576},
      {4096, 255, 0},
      {520, 2016, 1},  // odd sectors per megabyte (2016.49): divisor 2016
      {520, 2015, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    EXPECT_EQ(SectorsToMegabytes(c.bytesPerSector, c.sectors), c.megabytes);
  }
}

TEST(GeometryMath, SectorsToMegabytesSaturatesBeyondItsRange) {
  EXPECT_EQ(SectorsToMegabytes(512, ~0ull), 0xFFFFFFFFu);
  EXPECT_EQ(SectorsToMegabytes(0, 1000), 0u);
}

TEST(GeometryMath, AddCarries32) {
  EXPECT_EQ(AddCarries32(0xFFFFFFFFu, 1), 1);
  EXPECT_EQ(AddCarries32(0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(AddCarries32(0x80000000u, 0x80000000u), 1);
  EXPECT_EQ(AddCarries32(0x7FFFFFFFu, 0x80000000u), 0);
}

}  // namespace
