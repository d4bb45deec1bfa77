/*
 * Checks how a disk's cylinders, heads and sectors are derived from its partition table, or from
 * its size when the table yields nothing. Entry and RawEntry build table entries, from a geometry
 * or from literal triples, and Derive puts them in a sector image and passes it with the disk's
 * sector total to DeriveLegacyGeometry. The order the tests pin down is an entry that can be
 * solved, then an entry's end head and sector, then the size. The AttachDiskTest cases go through
 * AttachDisk, where a geometry given by the caller comes before all of these.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/disk.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

using pc::DeriveLegacyGeometry;
using pc::LegacyGeometry;
using testsupport::EntryFields;

// The CHS triple of an LBA under heads x sectors, as head and the packed cylinder/sector word.
struct Chs {
  uint8_t head;
  // The high byte is the low 8 bits of the cylinder; the low byte has cylinder bits 8 and 9 on top
  // of the 6-bit sector. Cylinder 1023 with sector 63 is FFFFh.
  uint16_t cylSec;
};
// Sectors count from 1, cylinders and heads from 0: LBA 2048 under 255 x 63 is cylinder 0, head
// 32, sector 33. A cylinder above 1023 is not clamped but loses its upper bits, so ends past that
// point are built with RawChs.
Chs ChsOf(uint64_t lba, uint32_t heads, uint32_t sectors) {
  const uint64_t cylinder = lba / (uint64_t(heads) * sectors);
  const uint8_t head = uint8_t((lba / sectors) % heads);
  const uint8_t sector = uint8_t(lba % sectors + 1);
  return Chs{head, uint16_t(((cylinder & 0xFF) << 8) | ((cylinder >> 2) & 0xC0) | sector)};
}
// Takes the fields as given, so it can express triples that ChsOf does not produce, such as sector
// 0. The mask keeps the sector out of the cylinder bits.
Chs RawChs(uint16_t cylinder, uint8_t head, uint8_t sector) {
  return Chs{head, uint16_t(((cylinder & 0xFF) << 8) | ((cylinder >> 2) & 0xC0) | (sector & 0x3F))};
}

// An entry whose triples a partitioning tool wrote for heads x sectors.
EntryFields Entry(uint32_t start, uint32_t count, uint32_t heads, uint32_t sectors) {
  // The end triple names the last sector of the partition, hence the - 1; the sum is made in 64
  // bits so that it cannot wrap.
  const Chs s = ChsOf(start, heads, sectors), e = ChsOf(uint64_t(start) + count - 1, heads, sectors);
  return EntryFields{0, s.head, s.cylSec, 0x83, e.head, e.cylSec, start, count};
}
// The triples and the LBA range are independent here and may contradict each other.
EntryFields RawEntry(Chs start, Chs end, uint32_t startLba, uint32_t count) {
  return EntryFields{0, start.head, start.cylSec, 0x07, end.head, end.cylSec, startLba, count};
}

LegacyGeometry Derive(std::initializer_list<EntryFields> entries, uint64_t total, bool signature = true) {
  const std::vector<uint8_t> sector = testsupport::MbrImage(entries, signature);
  return DeriveLegacyGeometry(sector.data(), total);
}

TEST(LegacyGeometry, TriplesOfAnAlignedPartitionGiveTheirGeometry) {
  // 2048-aligned partitions: neither start nor end lies on a cylinder boundary.
  struct Case {
    uint32_t heads, sectors, start, count;
    uint64_t total;
    LegacyGeometry expected;
  };
  // Each triple ties its LBA to the geometry by LBA = (C * heads + H) * sectors + S - 1. In the
  // first case the start 0/32/33 gives 32 * sectors = 2016, so 63; the end 62/95/33 at LBA 1002047
  // then gives 62 * heads * 63 = 996030, so 255 heads. Cylinders come from the disk's total:
  // 2000000 / 16065 is 124, while the 1984 of the second case is limited to 1024.
  const Case cases[] = {
      {255, 63, 2048, 1000000, 2000000, {124, 255, 63}},
      {16, 63, 2048, 500000, 2000000, {1024, 16, 63}},
      {64, 32, 4096, 300000, 400000, {195, 64, 32}},
      {240, 63, 2048, 8000000, 9000000, {595, 240, 63}},
      {128, 63, 1050624, 2000000, 4000000, {496, 128, 63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heads);
    EXPECT_EQ(Derive({Entry(c.start, c.count, c.heads, c.sectors)}, c.total), c.expected);
  }
}

TEST(LegacyGeometry, EntriesThatCannotBeSolvedAreSkipped) {
  // Stands in the second slot of every case. Its 255 x 63 shows that the first entry was passed
  // over; the 16 x 63 entries would give 1024, 16, 63 if they were used.
  const EntryFields good = Entry(2048, 1000000, 255, 63);  // 255 x 63 on 2,000,000 sectors
  EntryFields empty = Entry(2048, 500000, 16, 63);
  empty.sectorCount = 0;
  // Consistent 16 x 63 triples whose end lies on cylinder 1023.
  const EntryFields endAt1023 = Entry(2048, 1031500 - 2048 + 1, 16, 63);
  // The end LBA is 1031500, and 1031500 / 1008 is 1023. The check guards the constants above,
  // since any lower cylinder would make this entry solvable.
  ASSERT_EQ(endAt1023.endCylSec >> 8, 1023 & 0xFF);
  const EntryFields startAt1023 = Entry(1031184, 50000, 16, 63);
  EntryFields startSector0 = Entry(2048, 500000, 16, 63);
  // Clears the six sector bits and leaves the cylinder; sectors count from 1, so 0 names no
  // position.
  startSector0.startCylSec &= 0xFFC0;
  EntryFields endSector0 = Entry(2048, 500000, 16, 63);
  endSector0.endCylSec &= 0xFFC0;
  // Both triples in cylinder 0: the determinant is 0.
  const EntryFields cylinder0 = Entry(63, 900, 255, 63);
  // Triples that no geometry of whole numbers produces.
  const EntryFields inconsistent = RawEntry(RawChs(1, 7, 5), RawChs(3, 2, 9), 2048, 777);
  struct Case {
    const char* name;
    EntryFields first;
  };
  // For the last case the triples demand heads * sectors + 7 * sectors = 2044 and 3 * heads *
  // sectors + 2 * sectors = 2816. Together that is 19 * sectors = 3316, which has no whole
  // solution.
  const Case cases[] = {
      {"sector count 0", empty},          {"end cylinder 1023", endAt1023},
      {"start cylinder 1023", startAt1023}, {"start sector field 0", startSector0},
      {"end sector field 0", endSector0}, {"determinant 0", cylinder0},
      {"no whole solution", inconsistent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Derive({c.first, good}, 2000000), (LegacyGeometry{124, 255, 63}));
  }
}

TEST(LegacyGeometry, FirstSolvableEntryInSlotOrderWins) {
  // Both entries can be solved and disagree, so the result shows which was taken; the larger
  // partition does not win.
  EXPECT_EQ(Derive({Entry(2048, 500000, 16, 63), Entry(600000, 900000, 255, 63)}, 2000000),
            (LegacyGeometry{1024, 16, 63}));
  EXPECT_EQ(Derive({{}, {}, Entry(2048, 500000, 16, 63), Entry(600000, 900000, 255, 63)}, 2000000),
            (LegacyGeometry{1024, 16, 63}));
}

TEST(LegacyGeometry, EndHeadAndSectorWhenNoEntryCanBeSolved) {
  const Chs beyond = RawChs(1023, 254, 63);  // the beyond-CHS form FE FF FF
  struct Case {
    const char* name;
    std::vector<EntryFields> entries;
    uint64_t total;
    LegacyGeometry expected;
    pc::GeometrySource source = pc::GeometrySource::Table;
  };
  // The end head is a maximum counted from 0, so heads are one more: 63 with sector 32 gives 64 x
  // 32. Where the end is skipped, the size decides: 5002048 sectors need 128 heads, and 5002048 /
  // 8064 is 620.
  const Case cases[] = {
      {"254/63 read as 255 x 63", {RawEntry(beyond, beyond, 2048, 80000000)}, 80002048, {1024, 255, 63}},
      {"end head 63, sector 32", {RawEntry(RawChs(1023, 63, 32), RawChs(1023, 63, 32), 2048, 5000000)},
       5002048, {1024, 64, 32}},
      {"first entry without a count", {RawEntry(beyond, RawChs(1023, 15, 63), 2048, 0),
                                       RawEntry(beyond, beyond, 2048, 80000000)},
       80002048, {1024, 255, 63}},
      {"end head 0 is skipped", {RawEntry(beyond, RawChs(1023, 0, 63), 2048, 5000000)}, 5002048,
       {620, 128, 63}, pc::GeometrySource::Size},
      {"end sector 0 is skipped", {RawEntry(beyond, RawChs(1023, 254, 0), 2048, 5000000)}, 5002048,
       {620, 128, 63}, pc::GeometrySource::Size},
      // 100 / 255 / 63 is 0: too small for that geometry; by size 16 x 63, at least 1 cylinder.
      {"a disk too small for it", {RawEntry(beyond, beyond, 1, 99)}, 100, {1, 16, 63}, pc::GeometrySource::Size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a signed table without entries and fills the slots one by one, because Derive
    // takes an initializer list and cannot accept the case's vector.
    std::vector<uint8_t> sector = testsupport::MbrImage({});
    for (size_t slot = 0; slot < c.entries.size(); ++slot)
      testsupport::PutEntry(sector.data(), int(slot), c.entries[slot]);
    pc::GeometrySource source{};
    EXPECT_EQ(DeriveLegacyGeometry(sector.data(), c.total, &source), c.expected);
    EXPECT_EQ(source, c.source);
  }
}

// A partition rewritten for heads x sectors whose end lies past cylinder 1022: its start is
// computed, its end is 1023 / heads - 1 / sectors, and that end gives the geometry.
TEST(LegacyGeometry, TheBeyondFormOfTheChosenGeometryGivesThatGeometry) {
  struct Case {
    uint32_t heads, sectors;
    uint64_t total;
    LegacyGeometry expected;
  };
  // Each total holds at least 1024 cylinders of its geometry, so the limit of 1024 is what comes
  // out; 2097152 / (64 * 32) meets it exactly. 15 x 17 shows that head counts other than the usual
  // ones survive too.
  const Case cases[] = {
      {255, 63, 20000000, {1024, 255, 63}}, {16, 63, 2097152, {1024, 16, 63}},
      {64, 63, 16777216, {1024, 64, 63}},   {128, 63, 16777216, {1024, 128, 63}},
      {240, 63, 16777216, {1024, 240, 63}}, {64, 32, 2097152, {1024, 64, 32}},
      {32, 63, 2097152, {1024, 32, 63}},    {15, 17, 300000, {1024, 15, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.heads << " x " << c.sectors);
    const Chs start = ChsOf(2048, c.heads, c.sectors);
    const Chs end = RawChs(1023, uint8_t(c.heads - 1), uint8_t(c.sectors));
    EXPECT_EQ(Derive({RawEntry(start, end, 2048, uint32_t(c.total - 2048))}, c.total), c.expected);
  }
}

TEST(LegacyGeometry, TableWithoutBootSignatureIsNotRead) {
  // The entry would give 255 x 63 if it were read. By size, 2000000 sectors fit in 32 heads, and
  // 2000000 / 2016 is 992. A null sector must take the same path.
  EXPECT_EQ(Derive({Entry(2048, 1000000, 255, 63)}, 2000000, false), (LegacyGeometry{992, 32, 63}));
  EXPECT_EQ(DeriveLegacyGeometry(nullptr, 2000000), (LegacyGeometry{992, 32, 63}));
}

TEST(LegacyGeometry, SizeThresholdsOfTheLbaAssistedTranslation) {
  const uint64_t perHead = 1024ull * 63;
  struct Case {
    uint64_t total;
    uint16_t heads;
  };
  // Each limit belongs to the smaller head count: 64512 * 16 sectors still get 16 heads, one more
  // gets 32. Past 128 heads the next step is 255, not 256.
  const Case cases[] = {
      {perHead * 16, 16},  {perHead * 16 + 1, 32},  {perHead * 32, 32},  {perHead * 32 + 1, 64},
      {perHead * 64, 64},  {perHead * 64 + 1, 128}, {perHead * 128, 128}, {perHead * 128 + 1, 255},
      {1ull << 40, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    const LegacyGeometry g = Derive({}, c.total);
    EXPECT_EQ(g.heads, c.heads);
    EXPECT_EQ(g.sectors, 63);
  }
}

TEST(LegacyGeometry, CylindersAreClampedTo1Through1024) {
  struct Case {
    uint64_t total;
    LegacyGeometry expected;
  };
  // 1007 sectors are one short of a 16 x 63 cylinder, and the 0 is raised to 1. One sector above
  // the 128-head limit changes to 255 heads, so the cylinders drop to 8257537 / 16065 = 514.
  const Case cases[] = {
      {0, {1, 16, 63}},
      {1, {1, 16, 63}},
      {1007, {1, 16, 63}},
      {2016, {2, 16, 63}},
      {1ull << 32, {1024, 255, 63}},
      {1024ull * 16 * 63, {1024, 16, 63}},
      {1024ull * 128 * 63 + 1, {514, 255, 63}},
      {1ull << 40, {1024, 255, 63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(DeriveLegacyGeometry(nullptr, c.total), c.expected);
  }
}

class AttachDiskTest : public testsupport::MachineTest {};

TEST_F(AttachDiskTest, AChosenGeometryWinsOverTheTableWithItsSource) {
  const std::vector<uint8_t> sector = testsupport::MbrImage({Entry(2048, 1000000, 255, 63)});
  struct Case {
    std::optional<pc::ChosenGeometry> chosen;
    LegacyGeometry geometry;
    pc::GeometrySource source;
  };
  // 77 x 5 x 9 follows from neither the table nor the size, so it can only be the caller's choice.
  // Without a source of its own, a choice counts as Option.
  const Case cases[] = {
      {std::nullopt, {124, 255, 63}, pc::GeometrySource::Table},
      {pc::ChosenGeometry{{77, 5, 9}}, {77, 5, 9}, pc::GeometrySource::Option},
      {pc::ChosenGeometry{{77, 5, 9}, pc::GeometrySource::Metadata}, {77, 5, 9}, pc::GeometrySource::Metadata},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.source));
    pc::ResetMachine();
    auto disk = std::make_unique<host::MemoryDisk>(2000000);
    disk->Put(0, sector.data(), sector.size());
    pc::AttachDisk(0x82, std::move(disk), c.chosen);
    EXPECT_EQ(pc::LegacyGeometryOf(0x82), c.geometry);
    // Slots are numbered from drive 0x80, so 0x82 is slot 2.
    EXPECT_EQ(pc::M().disks[2].legacySource, c.source);
  }
}

TEST_F(AttachDiskTest, UnreadableSectorZeroFallsBackToTheSize) {
  const std::vector<uint8_t> sector = testsupport::MbrImage({Entry(2048, 1000000, 255, 63)});
  auto disk = std::make_unique<host::MemoryDisk>(2000000);
  disk->Put(0, sector.data(), sector.size());
  // The table on the disk is valid, so only the failed read explains a result by size. The fault
  // has to be set before the disk is moved into the machine.
  disk->FailReadAt(0, 0x10);
  pc::AttachDisk(0x80, std::move(disk));
  EXPECT_EQ(pc::LegacyGeometryOf(0x80), (LegacyGeometry{992, 32, 63}));
  EXPECT_EQ(pc::M().disks[0].legacySource, pc::GeometrySource::Size);
}

TEST_F(AttachDiskTest, ARewrittenTableShowsItsHeadsOnTheNextAttach) {
  // The same disk contents, first written for 16 x 63, then rewritten for 255 x 63.
  for (const uint32_t heads : {16u, 255u}) {
    SCOPED_TRACE(heads);
    // The geometry is worked out on attaching, so each pass needs a fresh machine and a new
    // attach. By size alone 1000000 sectors give 16 heads, so the pass with 255 is the one that
    // proves the table was used.
    pc::ResetMachine();
    const std::vector<uint8_t> sector = testsupport::MbrImage({Entry(2048, 900000, heads, 63)});
    auto disk = std::make_unique<host::MemoryDisk>(1000000);
    disk->Put(0, sector.data(), sector.size());
    pc::AttachDisk(0x80, std::move(disk));
    EXPECT_EQ(pc::LegacyGeometryOf(0x80).heads, heads);
  }
}

}  // namespace
