#include <gtest/gtest.h>

#include <cstring>

#include "geometry/chs_recompute.h"
#include "partition/partition_table.h"

namespace {

struct RecomputeCase {
  const char* name;
  uint16_t heads, sectors;
  uint32_t startLba, sectorCount;
  uint8_t typeBefore;
  uint8_t startHead;
  uint16_t startCylSec;
  uint8_t endHead;
  uint16_t endCylSec;
  uint8_t typeAfter;
};

constexpr uint16_t kBeyond = 0xFFFF;

const RecomputeCase kCases[] = {
    // Start and end inside the CHS range.
    {"Fat32AtTrackOneBecomesChsType", 255, 63, 63, 160587, 0x0C, 1, 0x0001, 254, 0x093F, 0x0B},
    {"StartOnCylinder1022IsStillWritten", 255, 63, 16418430, 16065, 0x83, 0, 0xFEC1, 254, 0xFEFF, 0x83},
    {"AlignedStartMidCylinderEnd", 255, 63, 2048, 4096000, 0x07, 32, 0x0021, 23, 0xFF18, 0x07},
    {"SixteenHeads", 16, 63, 2048, 1000000, 0x83, 0, 0x0221, 1, 0xE2E1, 0x83},
    // Start on cylinder 1023: both triples beyond, the type takes its LBA variant.
    {"StartOnCylinder1023", 255, 63, 16434495, 16065, 0x06, 254, kBeyond, 254, kBeyond, 0x0E},
    // The end alone beyond cylinder 1022.
    {"NtfsEndBeyondKeepsType", 255, 63, 2048, 20000000, 0x07, 32, 0x0021, 254, kBeyond, 0x07},
    {"Fat32EndBeyondBecomesLbaType", 255, 63, 2048, 20000000, 0x0B, 32, 0x0021, 254, kBeyond, 0x0C},
    // A start below 16,450,560 whose cylinder is 1023 in a small geometry.
    {"SmallGeometryStartOnCylinder1023", 16, 63, 1031184, 100, 0x83, 15, kBeyond, 15, kBeyond, 0x83},
    // The 16,450,560 limit holds for the start only: with 255 x 255 the same LBA is cylinder 252.
    {"StartLimitAppliesToStartOnly", 255, 255, 16450560, 1, 0x0C, 254, kBeyond, 252, 0xFC01, 0x0B},
    {"StartBelowLimitIsComputed", 255, 255, 16386300, 1, 0x83, 0, 0xFC01, 0, 0xFC01, 0x83},
    // Ends just below, at and past 2^32: a sum that carries must not wrap to a small end LBA.
    {"EndJustBelowTwoTo32", 255, 63, 0xFFFFF000, 0xFFF, 0x0C, 254, kBeyond, 254, kBeyond, 0x0C},
    {"EndAtTwoTo32Minus1", 255, 63, 0xFFFFF000, 0x1000, 0x06, 254, kBeyond, 254, kBeyond, 0x0E},
    {"EndOneSectorPastTwoTo32", 255, 63, 0xFFFFF000, 0x1001, 0x0C, 254, kBeyond, 254, kBeyond, 0x0C},
    {"EndPastTwoTo32FromALowStart", 255, 63, 1000448, 4294966848u, 0x0C, 70, 0x3E09, 254, kBeyond, 0x0C},
    {"LargestCountEndsAtTwoTo32Minus1", 16, 63, 1, 0xFFFFFFFF, 0x0E, 0, 0x0002, 15, kBeyond, 0x0E},
};

class RecomputeTest : public ::testing::TestWithParam<RecomputeCase> {
 protected:
  void SetUp() override {
    std::memset(image_, 0, sizeof image_);
    partition::SetEntryView(image_);
  }
  uint8_t image_[512];
};

TEST_P(RecomputeTest, WritesTriplesAndType) {
  const RecomputeCase& c = GetParam();
  const int slot = 2;
  partition::PartitionEntry* entry = partition::EntryView[slot];
  entry->bootIndicator = 0x80;
  entry->startHead = 0x11;
  entry->startCylSec = 0x2233;
  entry->endHead = 0x44;
  entry->endCylSec = 0x5566;
  entry->type = c.typeBefore;
  entry->startLba = c.startLba;
  entry->sectorCount = c.sectorCount;

  geometry::RecomputeEntryChs(slot, c.heads, c.sectors);

  EXPECT_EQ(entry->startHead, c.startHead);
  EXPECT_EQ(entry->startCylSec, c.startCylSec);
  EXPECT_EQ(entry->endHead, c.endHead);
  EXPECT_EQ(entry->endCylSec, c.endCylSec);
  EXPECT_EQ(entry->type, c.typeAfter);
  // Only the triples and the type change; the other slots stay zero.
  EXPECT_EQ(entry->bootIndicator, 0x80);
  EXPECT_EQ(entry->startLba, c.startLba);
  EXPECT_EQ(entry->sectorCount, c.sectorCount);
  for (int i = 0; i < 512; ++i) {
    if (i >= 446 + 16 * slot && i < 462 + 16 * slot) continue;
    ASSERT_EQ(image_[i], 0) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecomputeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every geometry of the menu, and two it lacks (32 x 63 for 505-1008 MiB, 15 x 17 for old
// BIOSes): an end below, on and past cylinder 1022, and one past 2^32. Past cylinder 1022 a
// triple names the geometry's last CHS address, 1023 / heads - 1 / sectors.
struct GeometryCase {
  const char* name;
  uint16_t heads, sectors;
  uint16_t onCylinder1022;  // the packed word of the last sector of cylinder 1022
  uint16_t beyond;          // the packed word of 1023 / sectors
};
const GeometryCase kGeometries[] = {
    {"H255S63", 255, 63, 0xFEFF, 0xFFFF}, {"H16S63", 16, 63, 0xFEFF, 0xFFFF},
    {"H64S63", 64, 63, 0xFEFF, 0xFFFF},   {"H128S63", 128, 63, 0xFEFF, 0xFFFF},
    {"H240S63", 240, 63, 0xFEFF, 0xFFFF}, {"H64S32", 64, 32, 0xFEE0, 0xFFE0},
    {"H32S63", 32, 63, 0xFEFF, 0xFFFF},   {"H15S17", 15, 17, 0xFED1, 0xFFD1},
};

class RecomputeGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(RecomputeGeometryTest, EndsBelowOnAndPastCylinder1022) {
  const GeometryCase& g = GetParam();
  const uint32_t hs = uint32_t(g.heads) * g.sectors;
  const uint8_t lastHead = uint8_t(g.heads - 1);
  struct Row {
    const char* what;
    uint32_t start, count;
    uint8_t typeBefore;
    uint8_t startHead;
    uint16_t startCylSec;
    uint8_t endHead;
    uint16_t endCylSec;
    uint8_t typeAfter;
  };
  // Every start but the last is head 1, sector 1 of cylinder 0.
  const Row rows[] = {
      // The end at head 1, sector 1 of cylinder 500.
      {"end below cylinder 1022", g.sectors, 500 * hs + 1, 0x0C, 1, 0x0001, 1, 0xF441, 0x0B},
      {"end on the last sector of cylinder 1022", g.sectors, 1023 * hs - g.sectors, 0x0E, 1, 0x0001,
       lastHead, g.onCylinder1022, 0x06},
      {"end on the first sector of cylinder 1023", g.sectors, 1023 * hs - g.sectors + 1, 0x06, 1, 0x0001,
       lastHead, g.beyond, 0x0E},
      // From cylinder 1023 to one sector past 2^32 - 1.
      {"start on cylinder 1023, end past 2^32", 1023 * hs, uint32_t(0x100000001ull - 1023 * hs), 0x0B,
       lastHead, g.beyond, lastHead, g.beyond, 0x0C},
  };
  uint8_t image[512] = {};
  partition::SetEntryView(image);
  partition::PartitionEntry* entry = partition::EntryView[3];
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    entry->startLba = r.start;
    entry->sectorCount = r.count;
    entry->type = r.typeBefore;
    geometry::RecomputeEntryChs(3, g.heads, g.sectors);
    EXPECT_EQ(entry->startHead, r.startHead);
    EXPECT_EQ(entry->startCylSec, r.startCylSec);
    EXPECT_EQ(entry->endHead, r.endHead);
    EXPECT_EQ(entry->endCylSec, r.endCylSec);
    EXPECT_EQ(entry->type, r.typeAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, RecomputeGeometryTest, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

// The type table in both directions, each type converted at most once: a partition whose end
// is in CHS range (LBA 63, 1000 sectors) and one whose end is not (LBA 63, 20,000,000).
struct TypeCase {
  uint8_t before, afterChsEnd, afterBeyondEnd;
};
const TypeCase kTypeCases[] = {
    {0x0C, 0x0B, 0x0C}, {0x0E, 0x06, 0x0E}, {0x0F, 0x05, 0x0F}, {0x01, 0x01, 0x0E},
    {0x02, 0x02, 0x0E}, {0x04, 0x04, 0x0E}, {0x06, 0x06, 0x0E}, {0x0B, 0x0B, 0x0C},
    {0x05, 0x05, 0x0F}, {0x07, 0x07, 0x07}, {0x83, 0x83, 0x83}, {0x11, 0x11, 0x11},
    {0x14, 0x14, 0x14}, {0x16, 0x16, 0x16}, {0x1B, 0x1B, 0x1B}, {0x1C, 0x1C, 0x1C},
    {0x1E, 0x1E, 0x1E}, {0x00, 0x00, 0x00}, {0x85, 0x85, 0x85}, {0xEE, 0xEE, 0xEE},
};

TEST(RecomputeTypeTest, ChsAndLbaVariants) {
  uint8_t image[512] = {};
  partition::SetEntryView(image);
  partition::PartitionEntry* entry = partition::EntryView[0];
  for (const TypeCase& c : kTypeCases) {
    entry->startLba = 63;
    entry->sectorCount = 1000;
    entry->type = c.before;
    geometry::RecomputeEntryChs(0, 255, 63);
    EXPECT_EQ(entry->type, c.afterChsEnd) << "type " << int(c.before) << ", end in CHS range";
    entry->sectorCount = 20000000;
    entry->type = c.before;
    geometry::RecomputeEntryChs(0, 255, 63);
    EXPECT_EQ(entry->type, c.afterBeyondEnd) << "type " << int(c.before) << ", end beyond";
  }
}

// Heads x sectors is 16-bit: 256 x 256 wraps to 0, which must not be divided by.
TEST(RecomputeGuardTest, ZeroProductKeepsBeyondForm) {
  uint8_t image[512] = {};
  partition::SetEntryView(image);
  partition::PartitionEntry* entry = partition::EntryView[1];
  entry->startLba = 2048;
  entry->sectorCount = 4096;
  entry->type = 0x0C;
  geometry::RecomputeEntryChs(1, 256, 256);
  EXPECT_EQ(entry->startHead, 254);
  EXPECT_EQ(entry->startCylSec, kBeyond);
  EXPECT_EQ(entry->endHead, 254);
  EXPECT_EQ(entry->endCylSec, kBeyond);
  EXPECT_EQ(entry->type, 0x0C);
}

}  // namespace
