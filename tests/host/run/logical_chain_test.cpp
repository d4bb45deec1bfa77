// The EBR chain walked for --logical, and rewritten for a geometry through the BIOS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/run/logical_chain.h"
#include "support/boot_sectors.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::EntryFields;
using testsupport::FatBoot;
using testsupport::Marked;
using testsupport::PutEntry;
using testsupport::Sector;
using testsupport::WithGeometry;

class LogicalChainTest : public testsupport::MachineTest {};

constexpr uint32_t kExtended = 100000;  // the extended partition's start, the links' base
constexpr uint64_t kDiskSectors = 1400000;

Sector Ebr(const EntryFields& logical, const EntryFields& link, bool signature = true) {
  Sector s(512, 0);
  PutEntry(s.data(), 0, logical);
  PutEntry(s.data(), 1, link);
  s[0x1EE] = 0x77;  // an entry beyond the two, which is left as it is
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

// Triples that no geometry of the tests writes, so every rewrite shows.
EntryFields Old(uint8_t type, uint32_t start, uint32_t count) { return EntryFields{0, 1, 0x0101, type, 2, 0x0202, start, count}; }

struct ChainDisk {
  host::MemoryDisk* disk;
  Sector fat16, fat32;
};

// Sector 0 with the extended partition in slot 1, and three EBRs: at 100000 a FAT16 (type 0E)
// at +2048 with a link 60000 on; at 160000 a FAT32 at +63 with its backup boot sector 6 on and
// a link 1100000 past the base (not past this EBR); at 1200000, past cylinder 1022 of
// 16 x 63, a type 06 partition that holds no boot sector.
ChainDisk MakeChain() {
  ChainDisk c;
  c.disk = &testsupport::AttachMemoryDisk(0x80, kDiskSectors);
  const std::vector<uint8_t> mbr = testsupport::MbrImage({Old(0x06, 2048, 90000), Old(0x05, kExtended, 1300000)});
  c.disk->Put(0, mbr.data(), 512);
  const Sector ebrs[3] = {Ebr(Old(0x0E, 2048, 50000), Old(0x05, 60000, 1140000)),
                          Ebr(Old(0x0B, 63, 400000), Old(0x05, 1100000, 100000)),
                          Ebr(Old(0x06, 2048, 10000), EntryFields{})};
  const uint32_t at[3] = {kExtended, kExtended + 60000, kExtended + 1100000};
  for (int i = 0; i < 3; ++i) c.disk->Put(at[i], ebrs[i].data(), 512);
  c.fat16 = FatBoot(4, 100, 0, 2048);
  c.fat32 = FatBoot(32, 0, 6, 63);
  c.disk->Put(102048, c.fat16.data(), 512);
  c.disk->Put(160063, c.fat32.data(), 512);
  c.disk->Put(160069, c.fat32.data(), 512);
  const Sector marked = Marked(0x06);
  c.disk->Put(1202048, marked.data(), 512);
  return c;
}

struct Triples {
  uint8_t startHead;
  uint16_t startCylSec;
  uint8_t type, endHead;
  uint16_t endCylSec;
};

Triples TriplesAt(const host::MemoryDisk& disk, uint32_t ebr, int slot) {
  const Sector s = disk.Get(ebr, 512);
  const uint8_t* e = s.data() + 446 + 16 * slot;
  return Triples{e[1], uint16_t(e[2] | e[3] << 8), e[4], e[5], uint16_t(e[6] | e[7] << 8)};
}

bool operator==(const Triples& a, const Triples& b) {
  return a.startHead == b.startHead && a.startCylSec == b.startCylSec && a.type == b.type && a.endHead == b.endHead &&
         a.endCylSec == b.endCylSec;
}
void PrintTo(const Triples& t, std::ostream* os) {
  *os << int(t.startHead) << "/" << std::hex << t.startCylSec << " type " << int(t.type) << " " << std::dec
      << int(t.endHead) << "/" << std::hex << t.endCylSec;
}

// Logical entries at the EBR's LBA plus their start, links at the base plus theirs (for the
// second link 1200000, not 1260000); the LBA variant where the end lies past cylinder 1022
// of 16 x 63, whose triple is then 1023/15/63.
struct GeometryCase {
  uint16_t heads, sectors;
  Triples entries[5];  // EBR 100000 logical and link, EBR 160000 logical and link, EBR 1200000 logical
};
const GeometryCase kGeometries[] = {
    {16, 63,
     {{3, 0x6534, 0x06, 13, 0x961D},
      {11, 0x9E2C, 0x0F, 15, 0xFFFF},
      {12, 0x9E2C, 0x0B, 9, 0x2BB8},
      {15, 0xFFFF, 0x0F, 15, 0xFFFF},
      {15, 0xFFFF, 0x0E, 15, 0xFFFF}}},
    {240, 63,
     {{179, 0x0634, 0x06, 13, 0x0A1D},
      {139, 0x0A2C, 0x05, 234, 0x553A},
      {140, 0x0A2C, 0x0B, 9, 0x2538},
      {87, 0x4F28, 0x05, 234, 0x553A},
      {120, 0x4F09, 0x06, 38, 0x5036}}},
};

TEST_F(LogicalChainTest, EveryEbrAndLogicalBootSectorTakesTheGeometry) {
  for (const GeometryCase& g : kGeometries) {
    SCOPED_TRACE(g.heads);
    pc::ResetMachine();
    const ChainDisk c = MakeChain();
    const Sector mbr = c.disk->Get(0, 512);
    std::string error;
    ASSERT_TRUE(host::RewriteChains(0x80, g.heads, g.sectors, false, error)) << error;

    const std::pair<uint32_t, int> places[5] = {{100000, 0}, {100000, 1}, {160000, 0}, {160000, 1}, {1200000, 0}};
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(TriplesAt(*c.disk, places[i].first, places[i].second), g.entries[i]) << "entry " << i;

    // The start and size fields, the other bytes of the EBRs and sector 0 are as they were.
    const auto le32 = [](const Sector& s, size_t at) {
      return uint32_t(s[at] | s[at + 1] << 8 | s[at + 2] << 16 | s[at + 3] << 24);
    };
    const Sector last = c.disk->Get(1200000, 512), middle = c.disk->Get(160000, 512);
    EXPECT_EQ(last[0x1EE], 0x77);
    EXPECT_EQ(le32(last, 446 + 8), 2048u);
    EXPECT_EQ(le32(middle, 462 + 8), 1100000u);
    EXPECT_EQ(le32(middle, 462 + 12), 100000u);
    EXPECT_EQ(c.disk->Get(0, 512), mbr);

    // The boot sectors get heads and sectors alone (their hidden sectors stay), the FAT32
    // backup too; the sector that is no boot sector is not written.
    EXPECT_EQ(c.disk->Get(102048, 512), WithGeometry(c.fat16, g.heads, g.sectors));
    EXPECT_EQ(c.disk->Get(160063, 512), WithGeometry(c.fat32, g.heads, g.sectors));
    EXPECT_EQ(c.disk->Get(160069, 512), WithGeometry(c.fat32, g.heads, g.sectors));
    std::vector<uint64_t> order;
    for (const auto& w : c.disk->Writes()) order.push_back(w.lba);
    EXPECT_EQ(order, (std::vector<uint64_t>{100000, 102048, 160000, 160063, 160069, 1200000}));

    // Done again, nothing is left to write.
    ASSERT_TRUE(host::RewriteChains(0x80, g.heads, g.sectors, false, error)) << error;
    EXPECT_EQ(c.disk->Writes().size(), order.size());
  }
}

TEST_F(LogicalChainTest, TheAllLbaForm) {
  const ChainDisk c = MakeChain();
  std::string error;
  ASSERT_TRUE(host::RewriteChains(0x80, 255, 63, true, error)) << error;
  const Triples beyond = {254, 0xFFFF, 0, 254, 0xFFFF};
  const std::pair<uint32_t, int> entries[] = {{100000, 0}, {100000, 1}, {160000, 0}, {160000, 1}, {1200000, 0}};
  const uint8_t types[] = {0x0E, 0x0F, 0x0C, 0x0F, 0x0E};
  for (size_t i = 0; i < std::size(entries); ++i) {
    Triples t = beyond;
    t.type = types[i];
    EXPECT_EQ(TriplesAt(*c.disk, entries[i].first, entries[i].second), t) << i;
  }
  EXPECT_EQ(c.disk->Get(102048, 512), WithGeometry(c.fat16, 255, 63));
  EXPECT_EQ(c.disk->Get(160069, 512), WithGeometry(c.fat32, 255, 63));
}

// A chain the walk cannot finish: why, and no rewrite at all.
TEST_F(LogicalChainTest, AChainThatCannotBeFinished) {
  struct Case {
    const char* name;
    void (*spoil)(host::MemoryDisk&);
    std::string problem;
  };
  const Case cases[] = {
      {"a link back to its own EBR",
       [](host::MemoryDisk& d) {
         Sector s = d.Get(160000, 512);
         testsupport::PutLe32(s.data() + 462 + 8, 60000);
         d.Put(160000, s.data(), 512);
       },
       "the EBR chain of slot 1 leads back to the EBR at 160000"},
      {"an EBR without the signature",
       [](host::MemoryDisk& d) {
         const Sector s = Ebr(Old(0x06, 2048, 10000), EntryFields{}, false);
         d.Put(1200000, s.data(), 512);
       },
       "the EBR chain of slot 1 ends in sector 1200000, which has no boot signature"},
      {"an EBR that cannot be read", [](host::MemoryDisk& d) { d.FailReadAt(1200000, 0x04); },
       "the EBR chain of slot 1 cannot be read at sector 1200000"},
      {"the first EBR that cannot be read", [](host::MemoryDisk& d) { d.FailReadAt(100000, 0x04); },
       "the EBR chain of slot 1 cannot be read at sector 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ResetMachine();
    const ChainDisk disk = MakeChain();
    c.spoil(*disk.disk);
    const size_t writes = disk.disk->Writes().size();
    EXPECT_EQ(host::WalkChains(0x80).problem, c.problem);
    std::string error;
    EXPECT_FALSE(host::RewriteChains(0x80, 16, 63, false, error));
    EXPECT_EQ(error, c.problem);
    EXPECT_EQ(disk.disk->Writes().size(), writes);
  }
}

// 35 logical partitions is the most the walk follows; a 36th link is one too many.
TEST_F(LogicalChainTest, AtMost35Links) {
  for (const int links : {1, 35, 36}) {
    SCOPED_TRACE(links);
    pc::ResetMachine();
    host::MemoryDisk& disk = testsupport::AttachMemoryDisk(0x80, 200000);
    const std::vector<uint8_t> mbr = testsupport::MbrImage({Old(0x0F, 2048, 190000)});
    disk.Put(0, mbr.data(), 512);
    for (int i = 0; i < links; ++i) {
      const uint32_t offset = uint32_t(i) * 4096;
      const EntryFields link = i + 1 < links ? Old(0x05, offset + 4096, 4096) : EntryFields{};
      const Sector ebr = Ebr(Old(0x83, 2048, 2048), link);
      disk.Put(2048 + offset, ebr.data(), 512);
    }
    const host::ChainWalk walk = host::WalkChains(0x80);
    EXPECT_EQ(walk.logicals, std::min(links, 35));
    EXPECT_EQ(walk.problem, links > 35 ? "the EBR chain of slot 0 has more than 35 logical partitions" : "");
  }
}

}  // namespace
