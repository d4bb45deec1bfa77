#include "partition/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/machine_fixture.h"

namespace {

using testsupport::EntryFields;
using testsupport::MbrImage;
using testsupport::PutEntry;
using testsupport::PutLe32;

// ---------------------------------------------------------------------------------------
// Compaction

struct CompactCase {
  const char* name;
  // Slot contents as (type, startLba); every slot also gets its own head and sector count
  // so that a moved slot can be recognised whole.
  uint8_t type[4];
  uint32_t start[4];
  // For each result slot, the input slot that must land there, or -1 for sixteen zeros.
  int expected[4];
};

std::vector<uint8_t> CompactInput(const CompactCase& c) {
  std::vector<uint8_t> image = MbrImage({});
  for (int i = 0; i < 4; ++i) {
    EntryFields f;
    f.type = c.type[i];
    f.startLba = c.start[i];
    if (c.type[i] != 0 || c.start[i] != 0) {
      f.boot = uint8_t(i == 1 ? 0x80 : 0);
      f.startHead = uint8_t(10 + i);
      f.startCylSec = uint16_t(0x0101 * (i + 1));
      f.endHead = uint8_t(20 + i);
      f.endCylSec = uint16_t(0x1111 * (i + 1));
      f.sectorCount = 1000u * uint32_t(i + 1);
    }
    PutEntry(image.data(), i, f);
  }
  return image;
}

const CompactCase kCompactCases[] = {
    {"LbaOrderAcrossSlots", {0x07, 0, 0x06, 0}, {2048, 0, 63, 0}, {2, 0, -1, -1}},
    {"AlreadyOrdered", {0x06, 0x07, 0x0F, 0x83}, {63, 2048, 4096, 8192}, {0, 1, 2, 3}},
    {"Reversed", {0x06, 0x07, 0x0F, 0x83}, {8192, 4096, 2048, 63}, {3, 2, 1, 0}},
    {"EqualStartsKeepSlotOrder", {0x07, 0x06, 0x83, 0}, {4096, 2048, 2048, 0}, {1, 2, 0, -1}},
    {"TypeWithoutStartIsDropped", {0x06, 0x07, 0, 0}, {2048, 0, 0, 0}, {0, -1, -1, -1}},
    {"HighestLbaComesLast", {0x83, 0x07, 0, 0}, {0xFFFFFFFFu, 1, 0, 0}, {1, 0, -1, -1}},
    {"SingleEntryInLastSlotMovesToFront", {0, 0, 0, 0x0C}, {0, 0, 0, 2048}, {3, -1, -1, -1}},
    // An entry of type 0 takes no part in the ordering, however low its start: only the
    // present entries fill the first places.
    {"TypeZeroWithStartIsPassedOver", {0, 0x07, 0x06, 0}, {100, 5000, 3000, 0}, {2, 1, -1, -1}},
    {"TypeZeroAtLowestStartBeforeFullTable", {0x07, 0, 0x06, 0x83}, {9000, 5, 3000, 6000},
     {2, 3, 0, -1}},
};

class CompactTest : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactTest, PresentEntriesInStartOrderOthersZeroed) {
  const CompactCase& c = GetParam();
  const std::vector<uint8_t> before = CompactInput(c);
  std::vector<uint8_t> image = before;
  EXPECT_EQ(partition::CompactPartitionTable(image.data()), 0);
  const uint8_t zeros[16] = {};
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* got = image.data() + 446 + 16 * slot;
    const uint8_t* want = c.expected[slot] < 0 ? zeros : before.data() + 446 + 16 * c.expected[slot];
    EXPECT_EQ(std::memcmp(got, want, 16), 0) << "slot " << slot;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(partition::EntryView[slot]), image.data() + 446 + 16 * slot);
  }
  // Nothing outside the table moves.
  EXPECT_EQ(std::memcmp(image.data(), before.data(), 446), 0);
  EXPECT_EQ(image[510], 0x55);
  EXPECT_EQ(image[511], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactTest, ::testing::ValuesIn(kCompactCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompactTableTest, WithoutPresentEntriesTheImageIsUnchanged) {
  // Slots whose type or start is 0 carry other bytes; with no present entry none is touched.
  const struct {
    uint8_t type[4];
    uint32_t start[4];
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{0x07, 0, 0x06, 0}, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, {0, 63, 0, 2048}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image = MbrImage({});
    for (int i = 0; i < 4; ++i) {
      EntryFields f;
      f.type = c.type[i];
      f.startLba = c.start[i];
      f.boot = 0x80;
      f.startHead = uint8_t(i + 1);
      f.endCylSec = 0xFFFF;
      f.sectorCount = 77;
      PutEntry(image.data(), i, f);
    }
    const std::vector<uint8_t> before = image;
    partition::CompactPartitionTable(image.data());
    EXPECT_EQ(image, before);
  }
}

// ---------------------------------------------------------------------------------------
// Extended types and type names

TEST(ExtendedTypeTest, ExactlyFourTypesStartAChain) {
  for (int type = 0; type < 256; ++type) {
    const bool expected = type == 0x05 || type == 0x0F || type == 0x1F || type == 0x85;
    EXPECT_EQ(partition::IsExtendedType(uint8_t(type)), expected) << std::hex << type;
  }
}

TEST(TypeNameTest, NamedTextsExactlyAndUnknownTypes) {
  const struct {
    uint8_t type;
    const char* name;
  } cases[] = {
      {0x00, "Not used            "},
      {0x07, "NTFS (Microsoft)    "},
      {0x0A, "OS/2 boot manager    "},  // 21 characters
      {0x0C, "FAT32(Int13ex)      "},
      {0x12, "IBM recovery/diagnos"},
      {0x20, "unused"},
      {0x21, "Reserved  "},
      {0x24, "NEC DOS3 "},
      {0x32, "NOS"},
      {0x40, "MINIX/DRDOS "},
      {0x63, "Unix System V (SCO)   "},  // 22 characters
      {0x64, "Netware 386  "},
      {0x83, "Linux EXT2,EXT3,EXT4"},
      {0xA8, "Apple's   Mac OS-X"},
      {0xC5, "DR-DOS (extended)   "},
      {0xEE, "EFI-GPT formatted   "},
      {0xFC, "Linux RAID "},
      {0xFE, "IBM OEM part.  (end)"},
      {0x09, " ??? "},
      {0x41, " ??? "},
      {0xF0, " ??? "},
      {0xFD, " ??? "},
      {0xFF, " ??? "},
  };
  for (const auto& c : cases) {
    ASSERT_NE(partition::TypeNameTable[c.type], nullptr);
    EXPECT_STREQ(partition::TypeNameTable[c.type], c.name) << std::hex << int(c.type);
  }
  EXPECT_EQ(std::strlen(partition::TypeNameTable[0x0A]), 21u);
  int named = 0;
  for (int type = 0; type < 256; ++type) {
    ASSERT_NE(partition::TypeNameTable[type], nullptr) << type;
    if (std::strcmp(partition::TypeNameTable[type], " ??? ") != 0) ++named;
  }
  EXPECT_EQ(named, 92);
}

// ---------------------------------------------------------------------------------------
// EBR chain walk

constexpr uint8_t kDrive = 0x80;
constexpr uint32_t kBase = 100000;  // start of the primary extended partition

// One EBR: its logical partition (type, start relative to the EBR, size) and the link to
// the next EBR relative to kBase.
void PutEbr(host::MemoryDisk& disk, uint32_t lba, uint8_t type, uint32_t rel, uint32_t size,
            uint32_t next, bool signature = true) {
  std::vector<uint8_t> ebr = MbrImage({}, signature);
  EntryFields first;
  first.type = type;
  first.startLba = rel;
  first.sectorCount = size;
  PutEntry(ebr.data(), 0, first);
  EntryFields link;
  link.type = next != 0 ? 0x05 : 0;
  link.startLba = next;
  link.sectorCount = 5000;
  PutEntry(ebr.data(), 1, link);
  disk.Put(lba, ebr.data(), ebr.size());
}

class ChainTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    disk_ = &testsupport::AttachMemoryDisk(kDrive, 4000000);
    partition::LogicalPartitionList.count = 0;
    partition::LogicalPartitionList.extendedBase = kBase;
  }
  static int16_t Walk() { return partition::WalkExtendedChain(kDrive, kBase); }
  static const partition::LogicalPartition& Record(int i) {
    return partition::LogicalPartitionList.records[i];
  }
  host::MemoryDisk* disk_ = nullptr;
};

TEST_F(ChainTest, FirstEbrWithoutSignatureGivesNoRecord) {
  PutEbr(*disk_, kBase, 0x07, 63, 1000, 0, /*signature=*/false);
  EXPECT_EQ(Walk(), 1);
  EXPECT_EQ(partition::LogicalPartitionList.count, 0);
}

TEST_F(ChainTest, ChainOfThree) {
  // Each following EBR lies at kBase + the previous link; each start is its own EBR + rel.
  PutEbr(*disk_, kBase, 0x07, 63, 20000, 30000);
  PutEbr(*disk_, kBase + 30000, 0x83, 2048, 40000, 90000);
  PutEbr(*disk_, kBase + 90000, 0x0B, 63, 8000, 0);
  EXPECT_EQ(Walk(), 0);
  ASSERT_EQ(partition::LogicalPartitionList.count, 3);
  const struct {
    uint16_t type;
    uint32_t ebr, start, end;
  } expected[] = {
      {0x07, kBase, kBase + 63, kBase + 63 + 20000},
      {0x83, kBase + 30000, kBase + 30000 + 2048, kBase + 30000 + 2048 + 40000},
      {0x0B, kBase + 90000, kBase + 90000 + 63, kBase + 90000 + 63 + 8000},
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Record(i).type, expected[i].type) << i;
    EXPECT_EQ(Record(i).ebrLba, expected[i].ebr) << i;
    EXPECT_EQ(Record(i).startLba, expected[i].start) << i;
    EXPECT_EQ(Record(i).endLba, expected[i].end) << i;
  }
  // The sector-0 image is not used for the EBRs.
  EXPECT_EQ(partition::LogicalPartitionList.EbrBuffer[450], 0x0B);
}

TEST_F(ChainTest, ZeroStartEndsTheChainWithoutARecord) {
  PutEbr(*disk_, kBase, 0x07, 63, 1000, 2000);
  PutEbr(*disk_, kBase + 2000, 0x06, 0, 1000, 4000);
  PutEbr(*disk_, kBase + 4000, 0x06, 63, 1000, 0);
  EXPECT_EQ(Walk(), 0);
  EXPECT_EQ(partition::LogicalPartitionList.count, 1);
}

TEST_F(ChainTest, FailuresPartWayKeepTheRecordsBefore) {
  PutEbr(*disk_, kBase, 0x07, 63, 1000, 2000);
  PutEbr(*disk_, kBase + 2000, 0x06, 63, 1000, 4000);
  PutEbr(*disk_, kBase + 4000, 0x06, 63, 1000, 0, /*signature=*/false);
  EXPECT_EQ(Walk(), 1);
  EXPECT_EQ(partition::LogicalPartitionList.count, 2);

  partition::LogicalPartitionList.count = 0;
  disk_->FailReadAt(kBase + 2000, 0x10);
  EXPECT_EQ(Walk(), 1);
  EXPECT_EQ(partition::LogicalPartitionList.count, 1);
}

TEST_F(ChainTest, LinkBeyondTheDiskEndsTheWalk) {
  PutEbr(*disk_, kBase, 0x07, 63, 1000, 5000000);  // past the end of the disk
  EXPECT_EQ(Walk(), 1);
  EXPECT_EQ(partition::LogicalPartitionList.count, 1);
}

// Hostile chains: the walk stops at a link back to an EBR it has read, and keeps at most 35
// records; both end it with 1 (intended behaviour: such a chain is damaged, not ended).
TEST_F(ChainTest, SelfLinkStopsAfterOneRecord) {
  PutEbr(*disk_, kBase + 500, 0x07, 63, 1000, 500);
  PutEbr(*disk_, kBase, 0x07, 63, 400, 500);
  EXPECT_EQ(Walk(), 1);
  EXPECT_EQ(partition::LogicalPartitionList.count, 2);
  EXPECT_EQ(Record(1).ebrLba, kBase + 500);
}

TEST_F(ChainTest, LoopOfTwoStopsWhenItCloses) {
  // The first EBR cannot be linked back to (a link of 0 ends the chain); the loop is between
  // the second and the third.
  PutEbr(*disk_, kBase, 0x07, 63, 1000, 3000);
  PutEbr(*disk_, kBase + 3000, 0x83, 63, 1000, 6000);
  PutEbr(*disk_, kBase + 6000, 0x82, 63, 1000, 3000);
  EXPECT_EQ(Walk(), 1);
  ASSERT_EQ(partition::LogicalPartitionList.count, 3);
  EXPECT_EQ(Record(2).type, 0x82);
}

TEST_F(ChainTest, ChainOfFiftyKeepsThirtyFive) {
  for (uint32_t k = 0; k < 50; ++k)
    PutEbr(*disk_, kBase + 1000 * k, uint8_t(0x10 + k), 63, 900, k < 49 ? 1000 * (k + 1) : 0);
  EXPECT_EQ(Walk(), 1);
  ASSERT_EQ(partition::LogicalPartitionList.count, 35);
  EXPECT_EQ(Record(34).type, 0x10 + 34);
  EXPECT_EQ(Record(34).ebrLba, kBase + 34000);
}

TEST_F(ChainTest, ThirtyFiveLinksEndNormally) {
  for (uint32_t k = 0; k < 35; ++k)
    PutEbr(*disk_, kBase + 1000 * k, 0x07, 63, 900, k < 34 ? 1000 * (k + 1) : 0);
  EXPECT_EQ(Walk(), 0);
  EXPECT_EQ(partition::LogicalPartitionList.count, 35);

  // A 36th EBR that only ends the chain (start 0) still ends it normally.
  partition::LogicalPartitionList.count = 0;
  PutEbr(*disk_, kBase + 34000, 0x07, 63, 900, 35000);
  PutEbr(*disk_, kBase + 35000, 0x00, 0, 0, 0);
  EXPECT_EQ(Walk(), 0);
  EXPECT_EQ(partition::LogicalPartitionList.count, 35);
}

TEST_F(ChainTest, SumsWrapAtThirtyTwoBits) {
  const uint32_t base = 3000000;
  partition::LogicalPartitionList.extendedBase = base;
  PutEbr(*disk_, base, 0x07, 0xFFFFFFF0u, 0x20, 0);
  EXPECT_EQ(partition::WalkExtendedChain(kDrive, base), 0);
  ASSERT_EQ(partition::LogicalPartitionList.count, 1);
  EXPECT_EQ(Record(0).startLba, base - 0x10);
  EXPECT_EQ(Record(0).endLba, base + 0x10);
}

}  // namespace
