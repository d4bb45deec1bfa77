// Operations 1 to 7 through the menus of the built program on image files: the streams, the
// exit code and every byte of the image afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/messages.h"
#include "geometry/chs_recompute.h"
#include "partition/partition_table.h"
#include "pc/disk.h"
#include "support/boot_sectors.h"
#include "support/error_line.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::ErrorLine;
using testsupport::FatBoot;
using testsupport::Marked;
using testsupport::NtfsBoot;
using testsupport::PutLe16;
using testsupport::PutLe32;
using testsupport::RunPivlorn;
using testsupport::Sector;
using testsupport::TempImage;
using testsupport::WithGeometry;

constexpr uint64_t kImageSectors = 1228800;  // 600 MiB, sparse

struct Primary {
  uint8_t type;
  uint32_t start, count;
};

// A disk image as a set of non-zero sectors; everything else reads as zeros.
struct Model {
  std::map<uint64_t, Sector> sectors;
  Primary primaries[4] = {};
};

Sector MbrOf(const Primary (&primaries)[4]) {
  Sector mbr(512, 0);
  for (size_t i = 0; i < 440; ++i) mbr[i] = uint8_t(i ^ 0x5A);  // boot code
  PutLe32(&mbr[440], 0x78563412);
  partition::SetEntryView(mbr.data());
  for (int slot = 0; slot < 4; ++slot) {
    if (primaries[slot].count == 0) continue;
    partition::PartitionEntry* e = partition::EntryView[slot];
    e->startLba = primaries[slot].start;
    e->sectorCount = primaries[slot].count;
    geometry::RecomputeEntryChs(slot, 255, 63);  // the table as a 255 x 63 tool laid it out
    e->type = primaries[slot].type;
  }
  mbr[446] = 0x80;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

Sector EbrOf(uint8_t type, uint32_t rel, uint32_t count, uint32_t next, uint32_t nextCount) {
  Sector ebr(512, 0);
  uint8_t* e = &ebr[446];
  e[1] = 254;
  PutLe16(e + 2, 0xFFFF);
  e[4] = type;
  e[5] = 254;
  PutLe16(e + 6, 0xFFFF);
  PutLe32(e + 8, rel);
  PutLe32(e + 12, count);
  if (next != 0) {
    e += 16;
    e[1] = 254;
    PutLe16(e + 2, 0xFFFF);
    e[4] = 0x05;
    e[5] = 254;
    PutLe16(e + 6, 0xFFFF);
    PutLe32(e + 8, next);
    PutLe32(e + 12, nextCount);
  }
  ebr[510] = 0x55;
  ebr[511] = 0xAA;
  return ebr;
}

// FAT12, FAT32 (backup boot sector at 6), NTFS (backup in its last sector) and an extended
// partition with a FAT16 and a Linux logical partition.
Model AllFileSystems() {
  Model m;
  const Primary p[4] = {{0x01, 2048, 8192}, {0x0C, 10240, 600000}, {0x07, 610240, 300000}, {0x0F, 910240, 318560}};
  std::copy(std::begin(p), std::end(p), m.primaries);
  m.sectors[0] = MbrOf(m.primaries);
  m.sectors[2048] = FatBoot(1, 12, 0, 2048);
  const Sector fat32 = FatBoot(32, 0, 6, 10240);
  m.sectors[10240] = fat32;
  m.sectors[10240 + 6] = fat32;
  const Sector ntfs = NtfsBoot(300000 - 1, 610240);
  m.sectors[610240] = ntfs;
  m.sectors[610240 + 300000 - 1] = ntfs;
  m.sectors[910240] = EbrOf(0x06, 2048, 100000, 102400, 204800);
  m.sectors[910240 + 2048] = FatBoot(4, 100, 0, 2048);
  m.sectors[910240 + 102400] = EbrOf(0x83, 2048, 200000, 0, 0);
  m.sectors[910240 + 102400 + 2048] = Marked(0x83);
  return m;
}

// FAT16, Linux and a FAT16 below 32 MB that lies beyond cylinder 1022 in small geometries.
Model Fat16AndLinux() {
  Model m;
  const Primary p[4] = {{0x06, 2048, 400000}, {0x83, 402048, 400000}, {0x04, 1000000, 60000}, {0, 0, 0}};
  std::copy(std::begin(p), std::end(p), m.primaries);
  m.sectors[0] = MbrOf(m.primaries);
  m.sectors[2048] = FatBoot(4, 200, 0, 2048);
  m.sectors[402048] = Marked(0x83);
  m.sectors[1000000] = FatBoot(4, 60, 0, 1000000);
  return m;
}

bool IsPatchedType(uint8_t type) {
  for (uint8_t t : {0x07, 0x0B, 0x0C, 0x01, 0x1C, 0x0E, 0x06})
    if (t == type) return true;
  return false;
}

// What the operation is to leave on the disk: the new table, and the two geometry fields in the
// FAT and NTFS boot sectors of the primaries (a sector of the model with 55 AA and 512 bytes per
// sector) and in their exact backup copies.
Model Expected(const Model& before, uint16_t heads, uint16_t sectors) {
  Model m = before;
  Sector& mbr = m.sectors[0];
  partition::SetEntryView(mbr.data());
  const bool allLba = heads == 0;
  if (allLba) {
    heads = 255;
    sectors = 63;
  }
  for (int slot = 0; slot < 4; ++slot) {
    partition::PartitionEntry* e = partition::EntryView[slot];
    if (e->startLba == 0 || e->sectorCount == 0) continue;
    if (!allLba) {
      geometry::RecomputeEntryChs(slot, heads, sectors);
      continue;
    }
    e->startHead = e->endHead = 254;
    e->startCylSec = e->endCylSec = 0xFFFF;
    if (e->type == 0x0B) e->type = 0x0C;
    if (e->type == 0x06) e->type = 0x0E;
    if (e->type == 0x05) e->type = 0x0F;
  }
  for (const Primary& p : before.primaries) {
    if (p.count == 0 || !IsPatchedType(p.type)) continue;
    // Only a boot sector is patched: 55 AA and 512 bytes per sector in these models.
    const auto found = before.sectors.find(p.start);
    if (found == before.sectors.end() || found->second[510] != 0x55 || found->second[511] != 0xAA ||
        found->second[0x0B] != 0 || found->second[0x0C] != 2)
      continue;
    const Sector boot = found->second;
    m.sectors[p.start] = WithGeometry(boot, heads, sectors);
    for (auto& [lba, content] : m.sectors)
      if (lba > p.start && lba < uint64_t(p.start) + p.count && before.sectors.at(lba) == boot)
        content = WithGeometry(boot, heads, sectors);
  }
  return m;
}

void WriteModel(const TempImage& image, const Model& m) {
  for (const auto& [lba, content] : m.sectors) image.Write(lba * 512, content);
}

// Every byte of the image equals the model: the model's sectors, and zeros in every other
// sector that holds data in the file.
void ExpectImage(const TempImage& image, const Model& m) {
  for (const auto& [lba, content] : m.sectors) EXPECT_EQ(image.Read(lba * 512, 512), content) << "sector " << lba;
  const int fd = open(image.Path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  off_t at = 0;
  const off_t end = lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> sector(512);
  while (at < end) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t s = data / 512 * 512; s < hole; s += 512) {
      if (m.sectors.count(uint64_t(s / 512))) continue;
      ASSERT_EQ(pread(fd, sector.data(), 512, s), 512);
      for (uint8_t b : sector) ASSERT_EQ(b, 0) << "sector " << s / 512 << " changed";
    }
    at = hole;
  }
  close(fd);
}

// The host's closing line: the sectors whose bytes changed, which these models write in
// ascending order (sector 0, then each boot sector and its backup, slot by slot). The runs
// here go without a backup, which the line says.
std::string WroteLine(const TempImage& image, const Model& before, const Model& after) {
  std::string lbas;
  int count = 0;
  for (const auto& [lba, content] : after.sectors) {
    const auto was = before.sectors.find(lba);
    if (was != before.sectors.end() && was->second == content) continue;
    lbas += (lbas.empty() ? "" : ", ") + std::to_string(lba);
    ++count;
  }
  return "pivlorn: drive 80h '" + image.Path() + (count == 1 ? "': wrote sector " : "': wrote sectors ") + lbas +
         "; no backup kept\n";
}

std::string ConfirmText(int from, int to) {
  return "DISK BIOS head number will be changed from " + std::to_string(from) + " to " + std::to_string(to) + ".";
}

// After a change of a disk with logical partitions, without --logical.
const std::string kLogicalsLeft =
    "pivlorn: drive 80h: 2 logical partitions keep the old geometry (EBR triples and boot sectors); --logical "
    "rewrites them too\n";

struct Operation {
  int number;
  uint16_t heads, sectors;
  const char* menuKeys;
};
const Operation kOperations[] = {
    {1, 255, 63, "down enter"},
    {2, 16, 63, "down down enter"},
    {3, 64, 63, "down down down enter"},
    {4, 128, 63, "down down down down enter"},
    {5, 240, 63, "down down down down down enter"},
    {6, 64, 32, "down down down down down down enter"},
    {7, 0, 0, "end enter"},
};

struct Case {
  Operation op;
  bool allFileSystems;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.allFileSystems ? "AllFileSystems" : "Fat16AndLinux") + "Operation" +
         std::to_string(info.param.op.number);
}

class GeometryE2eTest : public ::testing::TestWithParam<Case> {};

TEST_P(GeometryE2eTest, RewritesTheDiskAndTheNextRunSeesIt) {
  const Case& c = GetParam();
  const uint16_t heads = c.op.heads == 0 ? 255 : c.op.heads;
  const uint16_t sectors = c.op.sectors == 0 ? 63 : c.op.sectors;
  TempImage image(kImageSectors * 512);
  const Model before = c.allFileSystems ? AllFileSystems() : Fat16AndLinux();
  WriteModel(image, before);
  const pc::LegacyGeometry old = pc::DeriveLegacyGeometry(before.sectors.at(0).data(), kImageSectors);
  ASSERT_EQ(old.heads, 255);

  const auto run = RunPivlorn({"--no-backup", "--disk", image.Path(), "--keys", std::string(c.op.menuKeys) + " enter y y"});

  std::string reports;
  bool anyPatched = false;
  for (int slot = 0; slot < 4; ++slot) {
    const Primary& p = before.primaries[slot];
    if (p.count == 0) continue;
    char line[128];
    if (IsPatchedType(p.type)) {
      anyPatched = true;
      std::snprintf(line, sizeof line, "Partition[%d] (FSID:%2.2X) PBR at %8.8lX  changed to %d heads, %d sectors.\r\n",
                    slot, (unsigned)p.type, (unsigned long)p.start, (int)heads, (int)sectors);
    } else {
      std::snprintf(line, sizeof line, "Partition[%d] (FSID:%2.2X) PBR at %8.8lX is not FAT(int13ex)/NTFS.\r\n", slot,
                    (unsigned)p.type, (unsigned long)p.start);
    }
    reports += line;
  }
  ASSERT_TRUE(anyPatched);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string(common::EnglishTitle) + "\r\n" + "\r\n" + "\r\n" + "\r\n\r\n" + reports);
  const Model after = Expected(before, c.op.heads, c.op.sectors);
  EXPECT_EQ(run.err, "\r\n" + ErrorLine(ConfirmText(old.heads, heads)) + ErrorLine("Configured.") +
                         ErrorLine("BIOS head number will be changed after restarting the system.") +
                         ErrorLine("Finished.") + WroteLine(image, before, after) +
                         (c.allFileSystems ? kLogicalsLeft : ""));
  ExpectImage(image, after);

  // The next run finds the new geometry in the table.
  const pc::LegacyGeometry now = pc::DeriveLegacyGeometry(after.sectors.at(0).data(), kImageSectors);
  EXPECT_EQ(now.heads, heads);
  EXPECT_EQ(now.sectors, sectors);
  const auto status = RunPivlorn({"--disk", image.Path(), "/s"});
  EXPECT_EQ(status.exitCode, 0);
  char chs[40];
  std::snprintf(chs, sizeof chs, "%4d/%3d/%2d, %d ", (int)now.cylinders, (int)now.heads, (int)now.sectors, 512);
  const size_t line = status.out.find("DiskDrive[80]");
  ASSERT_NE(line, std::string::npos) << status.out;
  EXPECT_NE(status.out.substr(line, status.out.find('\n', line) - line).find(chs), std::string::npos)
      << status.out << "\nlooking for " << chs;

  const auto again = RunPivlorn({"--no-backup", "--disk", image.Path(), "--keys", std::string(c.op.menuKeys) + " enter n"});
  EXPECT_EQ(again.exitCode, 254);
  EXPECT_NE(again.err.find(ErrorLine(ConfirmText(heads, heads))), std::string::npos) << again.err;
  ExpectImage(image, after);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (bool all : {true, false})
    for (const Operation& op : kOperations) cases.push_back({op, all});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Operations, GeometryE2eTest, ::testing::ValuesIn(AllCases()), CaseName);

// One FAT32 partition from LBA 2048 to the end of a 1 GiB and of an 8 GiB disk, changed by
// each operation: the next run's BIOS takes the chosen geometry from the table, also where the
// partition's end lies past cylinder 1022 of it (every operation on 8 GiB, 16 x 63 and 64 x 32
// on 1 GiB).
struct NextRunCase {
  const char* name;
  uint64_t sectors;
  int operation;
  const char* chs;  // the C/H/S column of the next run's /s line
};
const NextRunCase kNextRunCases[] = {
    {"OneGiBOperation1", 2097152, 1, " 130/255/63"},  {"OneGiBOperation2", 2097152, 2, "1024/ 16/63"},
    {"OneGiBOperation3", 2097152, 3, " 520/ 64/63"},  {"OneGiBOperation4", 2097152, 4, " 260/128/63"},
    {"OneGiBOperation5", 2097152, 5, " 138/240/63"},  {"OneGiBOperation6", 2097152, 6, "1024/ 64/32"},
    {"OneGiBOperation7", 2097152, 7, " 130/255/63"},  {"EightGiBOperation1", 16777216, 1, "1024/255/63"},
    {"EightGiBOperation2", 16777216, 2, "1024/ 16/63"}, {"EightGiBOperation3", 16777216, 3, "1024/ 64/63"},
    {"EightGiBOperation4", 16777216, 4, "1024/128/63"}, {"EightGiBOperation5", 16777216, 5, "1024/240/63"},
    {"EightGiBOperation6", 16777216, 6, "1024/ 64/32"}, {"EightGiBOperation7", 16777216, 7, "1024/255/63"},
};

class NextRunGeometryTest : public ::testing::TestWithParam<NextRunCase> {};

TEST_P(NextRunGeometryTest, TheStatusShowsTheChosenGeometry) {
  const NextRunCase& c = GetParam();
  TempImage image(c.sectors * 512);
  Model before;
  before.primaries[0] = {0x0C, 2048, uint32_t(c.sectors - 2048)};
  before.sectors[0] = MbrOf(before.primaries);
  before.sectors[2048] = FatBoot(32, 0, 0, 2048);
  WriteModel(image, before);

  const auto run = RunPivlorn({"--no-backup", "--disk", image.Path(), "--change", "80=" + std::to_string(c.operation), "--yes"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const auto status = RunPivlorn({"--disk", image.Path(), "/s"});
  EXPECT_EQ(status.exitCode, 0);
  const size_t line = status.out.find("DiskDrive[80]");
  ASSERT_NE(line, std::string::npos) << status.out;
  EXPECT_NE(status.out.substr(line, status.out.find('\n', line) - line).find(std::string(c.chs) + ", 512 "),
            std::string::npos)
      << status.out;
}

INSTANTIATE_TEST_SUITE_P(Operations, NextRunGeometryTest, ::testing::ValuesIn(kNextRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk without any FAT or NTFS primary: sector 0 is rewritten, nothing else changes, and the
// run ends as cancelled.
TEST(GeometryE2eOther, NoFatPartitionEndsCanceled) {
  TempImage image(kImageSectors * 512);
  Model before;
  before.primaries[0] = {0x83, 2048, 600000};
  before.primaries[1] = {0x82, 602048, 100000};
  before.sectors[0] = MbrOf(before.primaries);
  before.sectors[2048] = Marked(0x83);
  before.sectors[602048] = Marked(0x82);
  WriteModel(image, before);

  const auto run = RunPivlorn({"--no-backup", "--disk", image.Path(), "--keys", "down down enter enter y y"});

  EXPECT_EQ(run.exitCode, 255);
  // The closing line tells what the cancelled run wrote all the same, and why no more.
  EXPECT_EQ(run.err, "\r\n" + ErrorLine(ConfirmText(255, 16)) + ErrorLine("Canceled.") + "pivlorn: drive 80h '" +
                         image.Path() +
                         "': wrote sector 0 only (the partition table; no FAT or NTFS boot sector to change)"
                         "; no backup kept\n");
  ExpectImage(image, Expected(before, 16, 63));
}

// Operation 2 where some FAT or NTFS entries have no boot sector to patch: an unformatted
// partition (an all-zero sector) and an entry that starts past the end of the disk are reported
// as not FAT and left as they are; the real boot sectors beside them are patched.
struct UnpatchedCase {
  const char* name;
  Primary primaries[3];
  bool formatted[3];  // a FAT boot sector at the start of the partition
  const char* reports;
};
const UnpatchedCase kUnpatchedCases[] = {
    {"Unformatted07And0C",
     {{0x07, 2048, 300000}, {0x0C, 302048, 300000}, {0x06, 602048, 300000}},
     {false, false, true},
     "Partition[0] (FSID:07) PBR at 00000800 is not FAT(int13ex)/NTFS.\r\n"
     "Partition[1] (FSID:0C) PBR at 00049BE0 is not FAT(int13ex)/NTFS.\r\n"
     "Partition[2] (FSID:06) PBR at 00092FC0  changed to 16 heads, 63 sectors.\r\n"},
    {"StartPastTheDisk",
     {{0x06, 2048, 400000}, {0x07, 2000000, 100000}, {0x0B, 402048, 400000}},
     {true, false, true},
     "Partition[0] (FSID:06) PBR at 00000800  changed to 16 heads, 63 sectors.\r\n"
     "Partition[1] (FSID:07) PBR at 001E8480 is not FAT(int13ex)/NTFS.\r\n"
     "Partition[2] (FSID:0B) PBR at 00062280  changed to 16 heads, 63 sectors.\r\n"},
};

TEST(GeometryE2eOther, EntriesWithoutABootSectorStayAsTheyAre) {
  for (const UnpatchedCase& c : kUnpatchedCases) {
    SCOPED_TRACE(c.name);
    TempImage image(kImageSectors * 512);
    Model before;
    for (int slot = 0; slot < 3; ++slot) {
      const Primary& p = c.primaries[slot];
      before.primaries[slot] = p;
      if (c.formatted[slot]) before.sectors[p.start] = p.type == 0x0B ? FatBoot(32, 0, 0, p.start) : FatBoot(4, 200, 0, p.start);
    }
    before.sectors[0] = MbrOf(before.primaries);
    WriteModel(image, before);

    const auto run = RunPivlorn({"--no-backup", "--disk", image.Path(), "--keys", "down down enter enter y y"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(common::EnglishTitle) + "\r\n\r\n\r\n\r\n\r\n" + c.reports);
    const Model after = Expected(before, 16, 63);
    EXPECT_EQ(run.err, "\r\n" + ErrorLine(ConfirmText(255, 16)) + ErrorLine("Configured.") +
                           ErrorLine("BIOS head number will be changed after restarting the system.") +
                           ErrorLine("Finished.") + WroteLine(image, before, after));
    ExpectImage(image, after);
  }
}

// A 2.5 TB sparse image whose FAT32 partition starts below 2^32 and ends at LBA 4,295,967,295:
// the listing shows the true end in both modes, and the change keeps the end beyond CHS and
// the type 0C instead of a wrapped end near the start of the disk.
TEST(GeometryE2eOther, APartitionEndingPastTwoTo32) {
  const uint64_t sectors = 4882812500;
  const uint32_t start = 1000448, count = 4294966848u;
  TempImage image(sectors * 512);
  Model before;
  before.primaries[0] = {0x0C, start, count};
  before.sectors[0] = MbrOf(before.primaries);
  partition::SetEntryView(before.sectors[0].data());
  partition::EntryView[0]->startHead = 254;  // laid out in the all-LBA form
  partition::EntryView[0]->startCylSec = 0xFFFF;
  const Sector fat32 = FatBoot(32, 0, 6, start);
  before.sectors[start] = fat32;
  before.sectors[start + 6] = fat32;
  WriteModel(image, before);

  const std::string drive = "DiskDrive[80] 2384185 MB (2328 GB) 12309CE54  IBM  12345678 1024/255/63, 512 \r\n";
  const auto listing = RunPivlorn({"--disk", image.Path(), "/s"});
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_NE(listing.out.find(drive + "  Partition[0]:2097151 MB,    F4400~1   F423F  [A]  [0C]=FAT32(Int13ex)      \r\n"),
            std::string::npos)
      << listing.out;
  const auto cylinders = RunPivlorn({"--disk", image.Path(), "/s", "/c"});
  EXPECT_EQ(cylinders.exitCode, 0);
  EXPECT_NE(cylinders.out.find(drive + "  Partition[0]:2097151 MB, NG-NG     62~267411 [A]  [0C]=FAT32(Int13ex)      \r\n"),
            std::string::npos)
      << cylinders.out;

  const auto run = RunPivlorn({"--no-backup", "--disk", image.Path(), "--keys", "down down enter enter y y"});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Partition[0] (FSID:0C) PBR at 000F4400  changed to 16 heads, 63 sectors.\r\n"),
            std::string::npos)
      << run.out;
  const Sector mbr = image.Read(0, 512);
  partition::SetEntryView(const_cast<uint8_t*>(mbr.data()));
  const partition::PartitionEntry& e = *partition::EntryView[0];
  EXPECT_EQ(e.type, 0x0C);
  EXPECT_EQ(e.endHead, 15);  // 1023/15/63: past cylinder 1022 in 16 x 63
  EXPECT_EQ(e.endCylSec, 0xFFFF);
  EXPECT_EQ(e.startHead, 8);  // LBA 1000448 is C 992, H 8, S 9 in 16 x 63
  EXPECT_EQ(e.startCylSec, 0xE0C9);
  ExpectImage(image, Expected(before, 16, 63));
}

// strace's path when it can trace here, else "".
std::string UsableStrace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) != 0) continue;
    if (testsupport::RunProgram(path, {"-f", "-o", "/dev/null", "/bin/true"}).exitCode == 0) return path;
  }
  return "";
}

// The LBAs of the program's positioned writes in an strace log (the streams use write()).
std::vector<uint64_t> TracedWriteLbas(const std::string& log) {
  std::vector<uint64_t> lbas;
  FILE* file = std::fopen(log.c_str(), "r");
  if (file == nullptr) return lbas;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const std::string text = line;
    if (text.find("pwrite64(") == std::string::npos) continue;
    const size_t close = text.rfind(") =");
    const size_t comma = text.rfind(", ", close);
    if (close == std::string::npos || comma == std::string::npos) continue;
    lbas.push_back(std::stoull(text.substr(comma + 2, close - comma - 2)) / 512);
  }
  std::fclose(file);
  return lbas;
}

// Only the sectors whose bytes change reach the medium, counted with strace: the extended
// partition's first EBR, which the change reads and writes back unchanged, is not written, and
// the closing line names exactly the sectors written. Without a backup, whose writes would be
// traced too.
TEST(GeometryE2eOther, OnlyChangedSectorsAreWritten) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "needs strace, allowed to trace (Debian package strace)";
  TempImage image(kImageSectors * 512);
  const Model before = AllFileSystems();
  WriteModel(image, before);
  const std::string log = image.Folder() + "/trace";

  const auto run = testsupport::RunProgram(
      strace, {"-f", "-qq", "-o", log, "-e", "trace=pwrite64,pwritev,pwritev2,write", "--", PIVLORN_BINARY, "--no-backup",
               "--disk", image.Path(), "--keys", "down down enter enter y y"});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(TracedWriteLbas(log), (std::vector<uint64_t>{0, 2048, 10240, 10246, 610240, 910239}));
  EXPECT_NE(run.err.find("pivlorn: drive 80h '" + image.Path() + "': wrote sectors 0, 2048, 10240, 10246, 610240, 910239; no backup kept\n"),
            std::string::npos)
      << run.err;
  ExpectImage(image, Expected(before, 16, 63));

  // The same change again finds every sector as it is to be: nothing is written at all.
  const auto again = testsupport::RunProgram(
      strace, {"-f", "-qq", "-o", log, "-e", "trace=pwrite64", "--", PIVLORN_BINARY, "--disk", image.Path(),
               "--keys", "down down enter enter y y"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(TracedWriteLbas(log), std::vector<uint64_t>{});
  // No closing line; only the logical partitions, which keep their geometry, are named.
  EXPECT_EQ(again.err.substr(again.err.find("pivlorn:")), kLogicalsLeft) << again.err;
}

// More than eight sectors written: the first eight, then how many more.
TEST(GeometryE2eOther, TheClosingLineCountsWhatIsBeyondEight) {
  TempImage image(kImageSectors * 512);
  Model before;
  for (int slot = 0; slot < 4; ++slot) {
    const uint32_t start = 2048 + uint32_t(slot) * 300000;
    before.primaries[slot] = {0x0C, start, 300000};
    before.sectors[start] = before.sectors[start + 6] = FatBoot(32, 0, 6, start);
  }
  before.sectors[0] = MbrOf(before.primaries);
  WriteModel(image, before);

  const auto run = RunPivlorn({"--no-backup", "--disk", image.Path(), "--keys", "down down enter enter y y"});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string line = "pivlorn: drive 80h '" + image.Path() +
                           "': wrote sectors 0, 2048, 2054, 302048, 302054, 602048, 602054, 902048 and 1 more; no backup kept\n";
  ASSERT_GE(run.err.size(), line.size());
  EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
  ExpectImage(image, Expected(before, 16, 63));
}

// A write-protected disk: sector 0 is refused, nothing is written, and the status (03h) is the
// exit code.
TEST(GeometryE2eOther, ReadOnlyDiskStopsAtSector0) {
  TempImage image(kImageSectors * 512);
  const Model before = Fat16AndLinux();
  WriteModel(image, before);

  const auto run = RunPivlorn({"--read-only", "--disk", image.Path(), "--keys", "down enter enter y y"});

  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out.find("Partition["), std::string::npos);
  EXPECT_EQ(run.err.find("Configured."), std::string::npos);
  EXPECT_NE(run.err.find(ErrorLine(" Unexpected error code.")), std::string::npos);
  EXPECT_EQ(run.err.find("pivlorn:"), std::string::npos);  // nothing was written
  ExpectImage(image, before);
}

// Under DOS/V the operation speaks Japanese (Shift-JIS) on standard error.
TEST(GeometryE2eOther, JapaneseUnderDosV) {
  TempImage image(kImageSectors * 512);
  const Model before = Fat16AndLinux();
  WriteModel(image, before);

  const auto run = RunPivlorn({"--dosv", "--no-backup", "--disk", image.Path(), "--keys", "down down enter enter y y"});

  EXPECT_EQ(run.exitCode, 0);
  // "BIOSのhead数は255です. これを16になるよう変更します.",
  // "BIOSヘッド数はシステム再起動後に変更になります." and "終了します．".
  const std::string confirm =
      "BIOS\x82\xCChead\x90\x94\x82\xCD" "255\x82\xC5\x82\xB7. \x82\xB1\x82\xEA\x82\xF0" "16\x82\xC9\x82"
      "\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8DX\x82\xB5\x82\xDC\x82\xB7.";
  const std::string notice =
      "BIOS\x83w\x83" "b\x83h\x90\x94\x82\xCD\x83V\x83X\x83" "e\x83\x80\x8D\xC4\x8BN\x93\xAE\x8C\xE3"
      "\x82\xC9\x95\xCF\x8DX\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7.";
  const std::string finished = "\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x81\x44";
  const Model after = Expected(before, 16, 63);
  EXPECT_EQ(run.err, "\r\n" + ErrorLine(confirm) + ErrorLine(common::JapaneseCatalogue.MsgConfigured) +
                         ErrorLine(notice) + ErrorLine(finished) + WroteLine(image, before, after));
  ExpectImage(image, after);
}

}  // namespace
