// The advisor's what-if: every change tried is the program's own change, run over an
// overlay, and the disk itself is never written.
#include "host/run/advice_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/run/change_keys.h"
#include "host/run/operation_target.h"
#include "host/run/program_run.h"
#include "support/boot_sectors.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::EntryFields;
using testsupport::FatBoot;
using testsupport::PutEntry;
using testsupport::Sector;

class AdviceRunTest : public testsupport::MachineTest {};

constexpr uint64_t kDiskSectors = 2097152;  // 1 GiB

// An MBR of a 255-head machine: a FAT16 partition at 63 (active) and a FAT32 one at 1028160
// with its backup boot sector 6 on, both ending on cylinders of 255 x 63; and with extended,
// a third entry whose chain holds one FAT16 logical partition.
host::MemoryDisk& MakeDisk(uint8_t drive, bool extended = false) {
  host::MemoryDisk& disk = testsupport::AttachMemoryDisk(drive, kDiskSectors);
  std::vector<EntryFields> entries = {testsupport::EntryFor255x63(0x06, 63, 1028097, 63),
                                      testsupport::EntryFor255x63(0x0B, 1028160, 514080, 1028160)};
  entries[0].boot = 0x80;
  std::vector<uint8_t> mbr(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) PutEntry(mbr.data(), int(i), entries[i]);
  if (extended) PutEntry(mbr.data(), 2, testsupport::EntryFor255x63(0x05, 1542240, 554912, 1542240));
  mbr[510] = 0x55, mbr[511] = 0xAA;
  disk.Put(0, mbr.data(), 512);
  const Sector fat16 = FatBoot(4, 200, 0, 63), fat32 = FatBoot(32, 0, 6, 1028160);
  disk.Put(63, fat16.data(), 512);
  disk.Put(1028160, fat32.data(), 512);
  disk.Put(1028166, fat32.data(), 512);
  if (extended) {
    std::vector<uint8_t> ebr(512, 0);
    PutEntry(ebr.data(), 0, testsupport::EntryFor255x63(0x06, 1542303, 200000, 63));
    ebr[510] = 0x55, ebr[511] = 0xAA;
    disk.Put(1542240, ebr.data(), 512);
    const Sector logical = FatBoot(4, 200, 0, 63);
    disk.Put(1542303, logical.data(), 512);
  }
  return disk;
}

struct Tried {
  int operation;
  uint16_t heads, sectors;
};
const Tried kTried[] = {{1, 255, 63}, {2, 16, 63}, {3, 64, 63}, {4, 128, 63}, {5, 240, 63},
                        {6, 64, 32},  {7, 255, 63}, {0, 15, 17}};

// The sectors a real --change NN=OP --yes writes on a disk made the same way, and the disk
// after it.
std::set<uint64_t> RealChange(const Tried& t, host::MemoryDisk*& disk) {
  pc::ResetMachine();
  disk = &MakeDisk(0x80);
  const std::vector<uint64_t> stored = disk->StoredSectors();
  std::vector<std::vector<uint8_t>> before;
  for (uint64_t lba : stored) before.push_back(disk->Get(lba, 512));
  host::ChangeKeySource keys(0, t.operation == 0 ? 1 : t.operation, true, nullptr);
  pc::M().keySource = &keys;
  const int code = host::RunProgram([&] {
    if (t.operation == 0) host::OperationFor(t.heads, t.sectors);
  });
  pc::M().keySource = nullptr;
  EXPECT_EQ(code, 0) << "operation " << t.operation;
  std::set<uint64_t> changed;
  for (size_t i = 0; i < stored.size(); ++i)
    if (disk->Get(stored[i], 512) != before[i]) changed.insert(stored[i]);
  return changed;
}

TEST_F(AdviceRunTest, EachChangeTriedHoldsTheBytesTheChangeWrites) {
  const std::vector<host::report::FamilyChoice> families = host::report::AllFamilies();
  host::MemoryDisk& disk = MakeDisk(0x80);
  const host::report::DiskAdvice advice = host::AdviseDrive(0x80, families, false, 15, 17);
  EXPECT_TRUE(disk.Writes().empty());  // the disk itself is never written
  // Operations 1 to 7; 1 GiB's LBA-assist 64 x 63 is in the menu; then the target.
  ASSERT_EQ(advice.candidates.size(), std::size(kTried));
  for (size_t i = 0; i < std::size(kTried); ++i) {
    const Tried& t = kTried[i];
    SCOPED_TRACE(t.operation);
    const host::report::Candidate& c = advice.candidates[i];
    EXPECT_EQ(c.operation, t.operation);
    EXPECT_EQ(c.heads, t.heads);
    EXPECT_EQ(c.sectors, t.sectors);
    ASSERT_EQ(c.refused, "");
    host::MemoryDisk* real = nullptr;
    const std::set<uint64_t> changed = RealChange(t, real);
    EXPECT_EQ(std::set<uint64_t>(c.written.begin(), c.written.end()), changed);
    EXPECT_EQ(std::vector<uint8_t>(c.state.sector0.begin(), c.state.sector0.end()), real->Get(0, 512));
    ASSERT_EQ(c.state.partitions.size(), 2u);
    for (const host::report::PartitionBytes& p : c.state.partitions) {
      ASSERT_TRUE(p.boot);
      EXPECT_EQ(p.boot->heads, t.heads);
      EXPECT_EQ(p.boot->sectors, t.sectors);
    }
    EXPECT_EQ(advice.candidateVerdicts[i].size(), families.size());
  }
}

TEST_F(AdviceRunTest, DisksTheProgramRefusesAndManyDisks) {
  // A GPT disk: every change is refused in the program's own words.
  host::MemoryDisk& gpt = testsupport::AttachMemoryDisk(0x80, kDiskSectors);
  std::vector<uint8_t> protective(512, 0);
  PutEntry(protective.data(), 0, EntryFields{0, 0, 0x0002, 0xEE, 0xFF, 0xFFFF, 1, uint32_t(kDiskSectors - 1)});
  protective[510] = 0x55, protective[511] = 0xAA;
  gpt.Put(0, protective.data(), 512);
  gpt.Put(1, reinterpret_cast<const uint8_t*>("EFI PART"), 8);
  // Three more disks: each run starts with the DOS memory of the first.
  for (uint8_t drive : {0x81, 0x82, 0x83}) MakeDisk(drive);
  const auto families = host::report::AllFamilies();
  const host::report::DiskAdvice refused = host::AdviseDrive(0x80, families, false);
  ASSERT_FALSE(refused.candidates.empty());
  for (const host::report::Candidate& c : refused.candidates)
    EXPECT_EQ(c.refused, "the program refuses the disk: GPT formatted disk is not available");
  EXPECT_EQ(refused.now.layout, "a GPT disk: its protective MBR holds no partition for DOS");
  for (uint8_t drive : {0x81, 0x82, 0x83})
    for (const host::report::Candidate& c : host::AdviseDrive(drive, families, false).candidates)
      EXPECT_EQ(c.refused, "") << std::hex << int(drive) << " operation " << c.operation;
}

TEST_F(AdviceRunTest, LogicalPartitionsFollowWithLogical) {
  const auto families = host::report::AllFamilies();
  MakeDisk(0x80, true);
  for (bool logical : {false, true}) {
    SCOPED_TRACE(logical);
    const host::report::DiskAdvice advice = host::AdviseDrive(0x80, families, logical);
    const host::report::Candidate& op2 = advice.candidates[1];
    ASSERT_EQ(op2.state.partitions.size(), 3u);
    const host::report::PartitionBytes& l = op2.state.partitions[2];
    ASSERT_TRUE(l.logical);
    ASSERT_TRUE(l.boot);
    EXPECT_EQ(l.boot->heads, logical ? 16 : testsupport::kOldHeads);
    EXPECT_EQ(std::find(op2.written.begin(), op2.written.end(), 1542303) != op2.written.end(), logical);
    EXPECT_EQ(advice.notes.size(), logical ? 0u : 1u);
  }
  // A second EBR whose link leads back to itself: --logical refuses to write the disk at all.
  host::MemoryDisk& disk = *static_cast<host::MemoryDisk*>(pc::AttachedDiskAt(0x80));
  std::vector<uint8_t> ebr = disk.Get(1542240, 512);
  PutEntry(ebr.data(), 1, EntryFields{0, 0, 0, 0x05, 0, 0, 300000, 1000});
  disk.Put(1542240, ebr.data(), 512);
  std::vector<uint8_t> second(512, 0);
  PutEntry(second.data(), 0, EntryFields{0, 0, 0, 0x06, 0, 0, 63, 500});
  PutEntry(second.data(), 1, EntryFields{0, 0, 0, 0x05, 0, 0, 300000, 1000});
  second[510] = 0x55, second[511] = 0xAA;
  disk.Put(1842240, second.data(), 512);
  for (const host::report::Candidate& c : host::AdviseDrive(0x80, families, true).candidates)
    EXPECT_EQ(c.refused, "the EBR chain of slot 2 leads back to the EBR at 1842240, so --logical cannot rewrite it");
}

}  // namespace
