#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/switches.h"
#include "geometry/change_geometry.h"
#include "geometry/chs_recompute.h"
#include "partition/partition_table.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "support/boot_sectors.h"
#include "support/error_line.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::EntryFields;
using testsupport::ErrorLine;
using testsupport::ExfatBoot;
using testsupport::FatBoot;
using testsupport::Marked;
using testsupport::NtfsBoot;
using testsupport::PutLe16;
using testsupport::Sector;
using testsupport::WithGeometry;

constexpr uint8_t kDrive = 0x80;
constexpr uint64_t kDiskSectors = 0x400000;  // 2 GiB, sparse
constexpr uint16_t kKeyY = 0x1559;
constexpr uint16_t kKeyLowerY = 0x1579;
constexpr uint16_t kKeyN = 0x314E;
constexpr uint16_t kKeyLowerN = 0x316E;
constexpr uint16_t kKeyEsc = pc::kKeyEsc;
constexpr uint16_t kKeyAny = 0x1E61;  // 'a', for the drive error box

Sector Fat16Boot() { return FatBoot(4, 200, 0); }
Sector Fat32Boot(uint16_t backup = 6, uint16_t reserved = 32) { return FatBoot(reserved, 0, backup); }

// The expected sector 0: every slot with a start and a count recomputed.
Sector Recomputed(Sector mbr, uint16_t heads, uint16_t sectors) {
  partition::SetEntryView(mbr.data());
  for (int slot = 0; slot < 4; ++slot) {
    const partition::PartitionEntry* e = partition::EntryView[slot];
    if (e->startLba != 0 && e->sectorCount != 0) geometry::RecomputeEntryChs(slot, heads, sectors);
  }
  return mbr;
}

std::vector<uint64_t> WrittenLbas(const host::MemoryDisk& disk) {
  std::vector<uint64_t> lbas;
  for (const auto& w : disk.Writes()) {
    EXPECT_EQ(w.count, 1u);
    lbas.push_back(w.lba);
  }
  return lbas;
}

const std::string kNoticeEnglish = "BIOS head number will be changed after restarting the system.";
// The three CR LF of the operation and its two yes/no boxes on standard output.
const std::string kConfirmedOut = "\r\n\r\n\r\n";

std::string ConfirmText(int from, int to) {
  return "DISK BIOS head number will be changed from " + std::to_string(from) + " to " +
         std::to_string(to) + ".";
}
std::string SuccessErr(int from, int to) {
  return ErrorLine(ConfirmText(from, to)) + ErrorLine("Configured.") + ErrorLine(kNoticeEnglish);
}
std::string PatchedLine(int slot, int type, uint32_t lba, int heads, int sectors) {
  char line[128];
  std::snprintf(line, sizeof line, "Partition[%d] (FSID:%2.2X) PBR at %8.8lX  changed to %d heads, %d sectors.\r\n",
                slot, (unsigned)type, (unsigned long)lba, heads, sectors);
  return line;
}
std::string NotFatLine(int slot, int type, uint32_t lba) {
  char line[128];
  std::snprintf(line, sizeof line, "Partition[%d] (FSID:%2.2X) PBR at %8.8lX is not FAT(int13ex)/NTFS.\r\n",
                slot, (unsigned)type, (unsigned long)lba);
  return line;
}

class ChangeGeometryTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    common::Catalogue = common::EnglishCatalogue;
    uint16_t segment = 0;
    ASSERT_TRUE(pc::DosAllocate(1024, segment));
    common::ScreenSaveBuffer = pc::Far{segment, 0};
  }

  host::MemoryDisk& MakeDisk(const Sector& mbr, uint16_t legacyHeads = 255) {
    host::MemoryDisk& disk =
        testsupport::AttachMemoryDisk(kDrive, kDiskSectors, 512, pc::LegacyGeometry{1024, legacyHeads, 63});
    disk.Put(0, mbr.data(), mbr.size());
    return disk;
  }
  static void Put(host::MemoryDisk& disk, uint64_t lba, const Sector& s) { disk.Put(lba, s.data(), s.size()); }
  static Sector Get(const host::MemoryDisk& disk, uint64_t lba) { return disk.Get(lba, 512); }
  static bool KeysUsedUp() { return pc::M().keys.empty(); }
};

// Slot 0 Linux at 0x800, slot 1 NTFS at 0x100000 with its backup boot sector in the partition's
// last sector; 255 x 63.
TEST_F(ChangeGeometryTest, LinuxAndNtfsReportLinesAndWrites) {
  const uint32_t ntfsCount = 0x200000;
  const Sector mbr = testsupport::MbrImage({{0x80, 32, 0x0021, 0x83, 254, 0xFFFF, 0x800, 0xFF800},
                                            {0, 254, 0xFFFF, 0x07, 254, 0xFFFF, 0x100000, ntfsCount}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  const Sector linuxBoot = Marked(0x5C);
  const Sector ntfs = NtfsBoot(ntfsCount - 1);
  Put(disk, 0x800, linuxBoot);
  Put(disk, 0x100000, ntfs);
  Put(disk, 0x100000 + ntfsCount - 1, ntfs);
  QueueKeys({kKeyY, kKeyLowerY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 255, 63), 0);

  EXPECT_EQ(Out(), kConfirmedOut +
                       "Partition[0] (FSID:83) PBR at 00000800 is not FAT(int13ex)/NTFS.\r\n"
                       "Partition[1] (FSID:07) PBR at 00100000  changed to 255 heads, 63 sectors.\r\n");
  EXPECT_EQ(Err(), SuccessErr(255, 255));
  // Sector 0 first, then each boot sector in slot order; the NTFS backup right after its boot sector.
  EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, 0x800, 0x100000, 0x100000 + ntfsCount - 1}));
  EXPECT_EQ(Get(disk, 0), Recomputed(mbr, 255, 63));
  EXPECT_EQ(Get(disk, 0x800), linuxBoot);
  EXPECT_EQ(Get(disk, 0x100000), WithGeometry(ntfs, 255, 63));
  EXPECT_EQ(Get(disk, 0x100000 + ntfsCount - 1), WithGeometry(ntfs, 255, 63));
}

// The confirmation carries the BIOS's current heads and the target heads (255 for all-LBA);
// declining it writes nothing.
struct ConfirmCase {
  uint16_t legacyHeads, heads, sectors;
  const char* text;
};
class ConfirmationTest : public ChangeGeometryTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmationTest, ShowsCurrentAndTargetHeads) {
  const ConfirmCase& c = GetParam();
  host::MemoryDisk& disk = MakeDisk(testsupport::MbrImage({{0, 1, 1, 0x06, 254, 0xFFFF, 63, 100000}}), c.legacyHeads);
  QueueKeys({kKeyN});
  EXPECT_EQ(geometry::ChangeGeometry(kDrive, c.heads, c.sectors), -2);
  EXPECT_EQ(Err(), ErrorLine(c.text));
  EXPECT_TRUE(disk.Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfirmationTest,
                         ::testing::Values(ConfirmCase{255, 16, 63, "DISK BIOS head number will be changed from 255 to 16."},
                                           ConfirmCase{16, 255, 63, "DISK BIOS head number will be changed from 16 to 255."},
                                           ConfirmCase{64, 64, 32, "DISK BIOS head number will be changed from 64 to 64."},
                                           ConfirmCase{128, 0, 0, "DISK BIOS head number will be changed from 128 to 255."}),
                         [](const auto& info) {
                           return "From" + std::to_string(info.param.legacyHeads) + "To" +
                                  std::to_string(info.param.heads) + "x" + std::to_string(info.param.sectors);
                         });

// N or ESC at either box: result -2 and nothing written; other keys are passed over.
class DeclineTest : public ChangeGeometryTest, public ::testing::WithParamInterface<std::vector<uint16_t>> {};

TEST_P(DeclineTest, WritesNothing) {
  const Sector mbr = testsupport::MbrImage({{0, 1, 1, 0x0C, 254, 0xFFFF, 63, 100000}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  Put(disk, 63, Fat32Boot());
  for (uint16_t key : GetParam()) pc::M().keys.push_back(key);
  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 16, 63), -2);
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_TRUE(KeysUsedUp());
  EXPECT_EQ(Get(disk, 0), mbr);
  EXPECT_EQ(Out().find("Partition["), std::string::npos);
  EXPECT_EQ(Err(), ErrorLine(ConfirmText(255, 16)));
}

INSTANTIATE_TEST_SUITE_P(Keys, DeclineTest,
                         ::testing::Values(std::vector<uint16_t>{kKeyN}, std::vector<uint16_t>{kKeyEsc},
                                           std::vector<uint16_t>{kKeyLowerN},
                                           std::vector<uint16_t>{pc::kKeyEnter, pc::kKeySpace, kKeyEsc},
                                           std::vector<uint16_t>{kKeyY, kKeyN}, std::vector<uint16_t>{kKeyY, kKeyEsc},
                                           std::vector<uint16_t>{kKeyLowerY, pc::kKeyDown, kKeyLowerN}));

// Heads or sectors 0: every used entry gets the beyond-CHS form in both triples, the CHS types
// 0x0B, 0x06, 0x05 their LBA variants (0x01 and 0x04 stay), the boot sectors 255 x 63.
class AllLbaTest : public ChangeGeometryTest, public ::testing::WithParamInterface<std::pair<uint16_t, uint16_t>> {};

TEST_P(AllLbaTest, RewritesEveryEntryBeyondChs) {
  const Sector mbr = testsupport::MbrImage({{0x80, 1, 0x0001, 0x0B, 254, 0x3FFF, 63, 1000000},
                                            {0, 0, 0x0001, 0x06, 254, 0x7FFF, 1000063, 500000},
                                            {0, 0, 0x0001, 0x01, 15, 0x7F3F, 1500063, 20000},
                                            {0, 0, 0x0001, 0x05, 254, 0xFFFF, 1520063, 600000}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  Put(disk, 63, Fat32Boot(0));
  Put(disk, 1000063, Fat16Boot());
  Put(disk, 1500063, FatBoot(1, 12, 0));
  const Sector ebr = Marked(0);
  Put(disk, 1520063, ebr);
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, GetParam().first, GetParam().second), 0);

  Sector expected = mbr;
  const uint8_t types[4] = {0x0C, 0x0E, 0x01, 0x0F};
  for (int slot = 0; slot < 4; ++slot) {
    uint8_t* e = &expected[446 + 16 * slot];
    e[1] = 254;
    PutLe16(e + 2, 0xFFFF);
    e[4] = types[slot];
    e[5] = 254;
    PutLe16(e + 6, 0xFFFF);
  }
  EXPECT_EQ(Get(disk, 0), expected);
  EXPECT_EQ(Get(disk, 63), WithGeometry(Fat32Boot(0), 255, 63));
  EXPECT_EQ(Get(disk, 1000063), WithGeometry(Fat16Boot(), 255, 63));
  EXPECT_EQ(Get(disk, 1500063), WithGeometry(FatBoot(1, 12, 0), 255, 63));
  EXPECT_EQ(Get(disk, 1520063), ebr);
  EXPECT_EQ(Out(), kConfirmedOut + PatchedLine(0, 0x0B, 63, 255, 63) + PatchedLine(1, 0x06, 1000063, 255, 63) +
                       PatchedLine(2, 0x01, 1500063, 255, 63) + NotFatLine(3, 0x05, 1520063));
  EXPECT_EQ(Err(), SuccessErr(255, 255));
}

INSTANTIATE_TEST_SUITE_P(Forms, AllLbaTest,
                         ::testing::Values(std::pair<uint16_t, uint16_t>{0, 0}, std::pair<uint16_t, uint16_t>{0, 63},
                                           std::pair<uint16_t, uint16_t>{16, 0}));

// The type as it was on disk decides the patch; the rest are reported and written back unchanged.
struct TypeCase {
  uint8_t type;
  bool patched;
};
class PatchedTypeTest : public ChangeGeometryTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PatchedTypeTest, DecidesByTypeOnDisk) {
  const TypeCase& c = GetParam();
  const Sector mbr = testsupport::MbrImage({{0, 0, 0x0001, c.type, 254, 0xFFFF, 2048, 409600}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  const Sector boot = Fat16Boot();
  Put(disk, 2048, boot);
  QueueKeys({kKeyY, kKeyY});

  const int16_t result = geometry::ChangeGeometry(kDrive, 64, 32);

  EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, 2048}));
  if (c.patched) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Get(disk, 2048), WithGeometry(boot, 64, 32));
    EXPECT_EQ(Out(), kConfirmedOut + PatchedLine(0, c.type, 2048, 64, 32));
    EXPECT_EQ(Err(), SuccessErr(255, 64));
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Get(disk, 2048), boot);
    EXPECT_EQ(Out(), kConfirmedOut + NotFatLine(0, c.type, 2048));
    EXPECT_EQ(Err(), ErrorLine(ConfirmText(255, 64)));
  }
}

INSTANTIATE_TEST_SUITE_P(Types, PatchedTypeTest,
                         ::testing::Values(TypeCase{0x07, true}, TypeCase{0x0B, true}, TypeCase{0x0C, true},
                                           TypeCase{0x01, true}, TypeCase{0x1C, true}, TypeCase{0x0E, true},
                                           TypeCase{0x06, true}, TypeCase{0x04, false}, TypeCase{0x02, false},
                                           TypeCase{0x1B, false}, TypeCase{0x11, false},
                                           TypeCase{0x16, false}, TypeCase{0x83, false}, TypeCase{0x0F, false}),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Type%2.2X", (unsigned)info.param.type);
                           return std::string(name);
                         });

// A FAT or NTFS type is patched only over a real boot sector: 55 AA at its end and a
// bytes-per-sector field that is a power of two from 512 to 4096. Anything else (an unformatted
// partition) is reported as not FAT and not written.
struct ShapeCase {
  const char* name;
  uint8_t type;
  bool signature;
  uint16_t bytesPerSector;
  bool patched;
};
class BootSectorShapeTest : public ChangeGeometryTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(BootSectorShapeTest, PatchesOnlyARealBootSector) {
  const ShapeCase& c = GetParam();
  host::MemoryDisk& disk = MakeDisk(testsupport::MbrImage({{0, 0, 0x0001, c.type, 254, 0xFFFF, 2048, 409600}}));
  Sector boot = Fat16Boot();
  PutLe16(&boot[0x0B], c.bytesPerSector);
  if (!c.signature) boot[510] = boot[511] = 0;
  Put(disk, 2048, boot);
  QueueKeys({kKeyY, kKeyY});

  const int16_t result = geometry::ChangeGeometry(kDrive, 16, 63);

  if (c.patched) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, 2048}));
    EXPECT_EQ(Get(disk, 2048), WithGeometry(boot, 16, 63));
    EXPECT_EQ(Out(), kConfirmedOut + PatchedLine(0, c.type, 2048, 16, 63));
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0}));
    EXPECT_EQ(Get(disk, 2048), boot);
    EXPECT_EQ(Out(), kConfirmedOut + NotFatLine(0, c.type, 2048));
    EXPECT_EQ(Err(), ErrorLine(ConfirmText(255, 16)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BootSectorShapeTest,
    ::testing::Values(ShapeCase{"Ntfs512", 0x07, true, 512, true}, ShapeCase{"Fat32Of1024", 0x0C, true, 1024, true},
                      ShapeCase{"Fat16Of4096", 0x06, true, 4096, true},
                      ShapeCase{"NoSignature", 0x07, false, 512, false},
                      ShapeCase{"UnformattedNtfs", 0x07, false, 0, false},
                      ShapeCase{"UnformattedFat32", 0x0C, false, 0, false},
                      ShapeCase{"SignatureButNoSectorSize", 0x0C, true, 0, false},
                      ShapeCase{"SectorSize256", 0x07, true, 256, false},
                      ShapeCase{"SectorSize8192", 0x07, true, 8192, false},
                      ShapeCase{"SectorSizeNotAPowerOfTwo", 0x06, true, 1536, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A primary entry that starts outside the disk is reported as not FAT without a read or a
// write of its boot sector, and the slots after it are still patched; the last sector of the
// disk is inside it.
TEST_F(ChangeGeometryTest, EntriesStartingOutsideTheDiskAreSkipped) {
  const uint32_t last = uint32_t(kDiskSectors - 1);
  const Sector mbr = testsupport::MbrImage({{0, 0, 0x0001, 0x06, 254, 0xFFFF, uint32_t(kDiskSectors), 4096},
                                            {0, 0, 0x0001, 0x0C, 254, 0xFFFF, 2048, 409600},
                                            {0, 0, 0x0001, 0x07, 254, 0xFFFF, 0xFFFFFFF0u, 15},
                                            {0, 0, 0x0001, 0x06, 254, 0xFFFF, last, 1}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  Put(disk, 2048, Fat32Boot());
  Put(disk, last, Fat16Boot());
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 255, 63), 0);

  EXPECT_EQ(Out(), kConfirmedOut + NotFatLine(0, 0x06, uint32_t(kDiskSectors)) +
                       PatchedLine(1, 0x0C, 2048, 255, 63) + NotFatLine(2, 0x07, 0xFFFFFFF0u) +
                       PatchedLine(3, 0x06, last, 255, 63));
  EXPECT_EQ(Err(), SuccessErr(255, 255));
  EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, 2048, last}));
  EXPECT_EQ(Get(disk, 0), Recomputed(mbr, 255, 63));
}

// A backup copy whose place lies past the end of the disk (a partition larger than the disk)
// is left alone; the boot sector itself is still patched.
TEST_F(ChangeGeometryTest, BackupPastTheDiskEndIsNotRead) {
  const uint32_t count = uint32_t(kDiskSectors);  // from 2048, it passes the end of the disk
  host::MemoryDisk& disk = MakeDisk(testsupport::MbrImage({{0, 0, 0x0001, 0x07, 254, 0xFFFF, 2048, count}}));
  const Sector ntfs = NtfsBoot(count - 1);
  Put(disk, 2048, ntfs);
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 16, 63), 0);

  EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, 2048}));
  EXPECT_EQ(Get(disk, 2048), WithGeometry(ntfs, 16, 63));
  EXPECT_EQ(Err(), SuccessErr(255, 16));
}

// A 0x04 partition whose end lies beyond cylinder 1022 becomes 0x0E in sector 0, yet its boot
// sector is judged by the 0x04 it had: reported as not FAT and left as it was.
TEST_F(ChangeGeometryTest, RememberedTypeKeepsFat16SmallBootSector) {
  const Sector mbr = testsupport::MbrImage({{0, 1, 0x0001, 0x04, 15, 0x3F3F, 63, 20000000}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  const Sector boot = Fat16Boot();
  Put(disk, 63, boot);
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 255, 63), -1);

  const Sector written = Get(disk, 0);
  EXPECT_EQ(written[446 + 4], 0x0E);
  EXPECT_EQ(written, Recomputed(mbr, 255, 63));
  EXPECT_EQ(Get(disk, 63), boot);
  EXPECT_EQ(Out(), kConfirmedOut + NotFatLine(0, 0x04, 63));
}

// A slot with a zero count (or a zero start) is neither rewritten nor remembered; a slot with
// type 0 but a start and a count is rewritten, but its boot sector is not read.
TEST_F(ChangeGeometryTest, EmptyAndTypelessSlots) {
  const Sector mbr = testsupport::MbrImage({{0, 7, 0x1234, 0x06, 9, 0x5678, 100, 0},
                                            {0, 7, 0x1234, 0x00, 9, 0x5678, 2048, 4096},
                                            {0, 7, 0x1234, 0x06, 9, 0x5678, 0, 100},
                                            {0, 7, 0x1234, 0x06, 9, 0x5678, 8192, 4096}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  Put(disk, 8192, Fat16Boot());
  // Reading any other boot sector would end the operation with this status.
  disk.FailReadAt(100, 0x40);
  disk.FailReadAt(2048, 0x40);
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 255, 63), 0);

  Sector expected = mbr;
  partition::SetEntryView(expected.data());
  geometry::RecomputeEntryChs(1, 255, 63);
  geometry::RecomputeEntryChs(3, 255, 63);
  EXPECT_EQ(Get(disk, 0), expected);
  EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, 8192}));
  EXPECT_EQ(Out(), kConfirmedOut + PatchedLine(3, 0x06, 8192, 255, 63));
}

// Intended: an exFAT boot sector is reported as not FAT whatever its partition type, and is not
// written back at all (its checksummed boot region stays byte for byte as it was).
TEST_F(ChangeGeometryTest, ExfatBootSectorsStayUntouched) {
  const Sector mbr = testsupport::MbrImage({{0, 0, 0x0001, 0x07, 254, 0xFFFF, 2048, 409600},
                                            {0, 0, 0x0001, 0x0C, 254, 0xFFFF, 411648, 409600},
                                            {0, 0, 0x0001, 0x83, 254, 0xFFFF, 821248, 409600}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  const Sector exfat = ExfatBoot();
  for (uint32_t lba : {2048u, 411648u, 821248u}) Put(disk, lba, exfat);
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 16, 63), -1);

  EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0}));
  for (uint32_t lba : {2048u, 411648u, 821248u}) EXPECT_EQ(Get(disk, lba), exfat);
  EXPECT_EQ(Out(), kConfirmedOut + NotFatLine(0, 0x07, 2048) + NotFatLine(1, 0x0C, 411648) +
                       NotFatLine(2, 0x83, 821248));
  EXPECT_EQ(Err(), ErrorLine(ConfirmText(255, 16)));
}

// Intended: the backup boot sector (FAT32 at its backup field, NTFS after its total sectors)
// receives the same two fields right after its boot sector was written, but only where it was an
// exact copy before the change; the file system thereby stays consistent with itself.
struct BackupCase {
  const char* name;
  uint8_t type;
  std::function<Sector()> boot;
  uint32_t copyAt;      // offset in the partition where a copy of the boot sector lies
  bool copyDiffers;     // the copy differs in one byte of its boot code
  bool backupPatched;
};
constexpr uint32_t kPartStart = 2048;
constexpr uint32_t kPartCount = 409600;

class BackupTest : public ChangeGeometryTest, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(BackupTest, KeepsTheCopyConsistent) {
  const BackupCase& c = GetParam();
  host::MemoryDisk& disk =
      MakeDisk(testsupport::MbrImage({{0, 0, 0x0001, c.type, 254, 0xFFFF, kPartStart, kPartCount}}));
  const Sector boot = c.boot();
  Sector copy = boot;
  if (c.copyDiffers) copy[0x100] ^= 0xFF;
  Put(disk, kPartStart, boot);
  Put(disk, kPartStart + c.copyAt, copy);
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 16, 63), 0);

  EXPECT_EQ(Get(disk, kPartStart), WithGeometry(boot, 16, 63));
  if (c.backupPatched) {
    EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, kPartStart, kPartStart + c.copyAt}));
    EXPECT_EQ(Get(disk, kPartStart + c.copyAt), WithGeometry(copy, 16, 63));
  } else {
    EXPECT_EQ(WrittenLbas(disk), (std::vector<uint64_t>{0, kPartStart}));
    EXPECT_EQ(Get(disk, kPartStart + c.copyAt), copy);
  }
  EXPECT_EQ(Err(), SuccessErr(255, 16));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupTest,
    ::testing::Values(
        BackupCase{"Fat32Backup", 0x0C, [] { return Fat32Boot(6, 32); }, 6, false, true},
        BackupCase{"Fat32BackupNotACopy", 0x0C, [] { return Fat32Boot(6, 32); }, 6, true, false},
        BackupCase{"Fat32BackupFieldZero", 0x0B, [] { return Fat32Boot(0, 32); }, 0x0E, false, false},
        BackupCase{"Fat32BackupFieldFFFF", 0x0B, [] { return Fat32Boot(0xFFFF, 32); }, 0xFFFF, false, false},
        BackupCase{"Fat32BackupAtReservedCount", 0x0C, [] { return Fat32Boot(32, 32); }, 32, false, false},
        BackupCase{"Fat32BackupBelowReservedCount", 0x1C, [] { return Fat32Boot(31, 32); }, 31, false, true},
        BackupCase{"Fat16HasNoBackup", 0x06, [] { return FatBoot(6, 200, 6); }, 6, false, false},
        BackupCase{"NtfsBackupInLastSector", 0x07, [] { return NtfsBoot(kPartCount - 1); }, kPartCount - 1, false, true},
        BackupCase{"NtfsBackupNotACopy", 0x07, [] { return NtfsBoot(kPartCount - 1); }, kPartCount - 1, true, false},
        BackupCase{"NtfsBackupOutsidePartition", 0x07, [] { return NtfsBoot(kPartCount); }, kPartCount, false, false},
        BackupCase{"NtfsZeroTotal", 0x07, [] { return NtfsBoot(0); }, 1, false, false},
        BackupCase{"NtfsHugeTotal", 0x07, [] { return NtfsBoot(0xFFFFFFFFFFFFFFFFull); }, 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures at each step. The fixture disk: slot 0 FAT32 at 2048 with its backup at 2054,
// slot 1 FAT16 at 411648, slot 2 Linux at 821248.
constexpr uint32_t kFat32 = 2048, kFat32Backup = 2054, kFat16 = 411648, kLinux = 821248;

struct FailureCase {
  const char* name;
  std::function<void(host::MemoryDisk&)> inject;
  int16_t result;
  std::vector<uint64_t> writes;
  bool confirmed;    // the failure comes after the two yes/no boxes
  bool errorBox;     // the drive error box waited for a key
  bool reportLines;  // the boot-sector report lines of every slot appeared
};

class FailureTest : public ChangeGeometryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, StatusAndWrites) {
  const FailureCase& c = GetParam();
  host::MemoryDisk& disk = MakeDisk(testsupport::MbrImage({{0, 0, 0x0001, 0x0C, 254, 0xFFFF, kFat32, 409600},
                                                          {0, 0, 0x0001, 0x06, 254, 0xFFFF, kFat16, 409600},
                                                          {0, 0, 0x0001, 0x83, 254, 0xFFFF, kLinux, 409600}}));
  Put(disk, kFat32, Fat32Boot(6, 32));
  Put(disk, kFat32Backup, Fat32Boot(6, 32));
  Put(disk, kFat16, Fat16Boot());
  Put(disk, kLinux, Marked(0x11));
  c.inject(disk);
  if (c.confirmed) QueueKeys({kKeyY, kKeyY});
  if (c.errorBox) QueueKeys({kKeyAny});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 255, 63), c.result);

  EXPECT_EQ(WrittenLbas(disk), c.writes);
  EXPECT_TRUE(KeysUsedUp());
  // A failure never ends in the success lines.
  EXPECT_EQ(Err().find("Configured."), std::string::npos);
  if (c.reportLines) {
    EXPECT_EQ(Out(), kConfirmedOut + PatchedLine(0, 0x0C, kFat32, 255, 63) + PatchedLine(1, 0x06, kFat16, 255, 63) +
                         NotFatLine(2, 0x83, kLinux));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureTest,
    ::testing::Values(
        FailureCase{"ReadOfSector0", [](host::MemoryDisk& d) { d.FailReadAt(0, 0x20); }, 0x20, {}, false, true, false},
        FailureCase{"ExtendedQuery", [](host::MemoryDisk& d) { d.FailExtendedQuery(0x01); }, 0x01FF, {}, false, true, false},
        FailureCase{"LegacyQuery", [](host::MemoryDisk& d) { d.FailLegacyQuery(0x07); }, 0x07FF, {}, false, true, false},
        // Intended: a sector 0 that did not reach the disk stops the operation before any boot
        // sector is read or written, and its status is the result.
        FailureCase{"WriteOfSector0", [](host::MemoryDisk& d) { d.FailWriteAt(0, 0x03); }, 0x03, {}, true, false, false},
        FailureCase{"ReadOfSecondBootSector", [](host::MemoryDisk& d) { d.FailReadAt(kFat16, 0x04); }, 0x04,
                    {0, kFat32, kFat32Backup}, true, true, false},
        FailureCase{"ReadOfLastBootSector", [](host::MemoryDisk& d) { d.FailReadAt(kLinux, 0x10); }, 0x10,
                    {0, kFat32, kFat32Backup, kFat16}, true, true, false},
        // Intended: a failed boot-sector write lets the other slots go on, suppresses the success
        // lines and makes the status of the first failed write the result.
        FailureCase{"WriteOfFirstBootSector", [](host::MemoryDisk& d) { d.FailWriteAt(kFat32, 0x03); }, 0x03,
                    {0, kFat16, kLinux}, true, false, true},
        FailureCase{"WriteOfUnpatchedBootSector", [](host::MemoryDisk& d) { d.FailWriteAt(kLinux, 0xCC); }, 0xCC,
                    {0, kFat32, kFat32Backup, kFat16}, true, false, true},
        FailureCase{"TwoFailedWritesGiveTheFirst",
                    [](host::MemoryDisk& d) {
                      d.FailWriteAt(kFat16, 0x20);
                      d.FailWriteAt(kLinux, 0x03);
                    },
                    0x20, {0, kFat32, kFat32Backup}, true, false, true},
        // The backup copy counts like its boot sector: a failed read ends the operation before the
        // boot sector is written, a failed write is noted and the next slots go on.
        FailureCase{"ReadOfBackup", [](host::MemoryDisk& d) { d.FailReadAt(kFat32Backup, 0x0A); }, 0x0A, {0}, true, true, false},
        FailureCase{"WriteOfBackup", [](host::MemoryDisk& d) { d.FailWriteAt(kFat32Backup, 0x03); }, 0x03,
                    {0, kFat32, kFat16, kLinux}, true, false, true},
        FailureCase{"AllWrites", [](host::MemoryDisk& d) { d.FailAllWrites(0x03); }, 0x03, {}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed write of sector 0 leaves every boot sector as it was and prints no report line.
TEST_F(ChangeGeometryTest, FailedSector0WriteLeavesBootSectors) {
  host::MemoryDisk& disk = MakeDisk(testsupport::MbrImage({{0, 0, 0x0001, 0x0C, 254, 0xFFFF, kFat32, 409600}}));
  Put(disk, kFat32, Fat32Boot(6, 32));
  disk.FailWriteAt(0, 0x03);
  disk.FailReadAt(kFat32, 0x40);  // a read would make this the result
  QueueKeys({kKeyY, kKeyY});
  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 255, 63), 0x03);
  EXPECT_EQ(Out(), kConfirmedOut);
  EXPECT_EQ(Err(), ErrorLine(ConfirmText(255, 255)));
}

// The texts follow the DOS/V test at each run of the operation.
TEST_F(ChangeGeometryTest, JapaneseTextsUnderDosV) {
  const Sector mbr = testsupport::MbrImage({{0, 0, 0x0001, 0x06, 254, 0xFFFF, 2048, 409600}});
  host::MemoryDisk& disk = MakeDisk(mbr);
  Put(disk, 2048, Fat16Boot());
  pc::M().biosType = pc::BiosTypeAnswer::Japanese;
  pc::M().leadBytes = pc::LeadByteAnswer::Table;
  QueueKeys({kKeyY, kKeyY});

  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 16, 63), 0);
  // "BIOSのhead数は255です. これを16になるよう変更します." and
  // "BIOSヘッド数はシステム再起動後に変更になります." in Shift-JIS.
  const std::string confirm =
      "BIOS\x82\xCChead\x90\x94\x82\xCD" "255\x82\xC5\x82\xB7. \x82\xB1\x82\xEA\x82\xF0" "16\x82\xC9\x82"
      "\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8DX\x82\xB5\x82\xDC\x82\xB7.";
  const std::string notice =
      "BIOS\x83w\x83" "b\x83h\x90\x94\x82\xCD\x83V\x83X\x83" "e\x83\x80\x8D\xC4\x8BN\x93\xAE\x8C\xE3"
      "\x82\xC9\x95\xCF\x8DX\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7.";
  EXPECT_EQ(Err(), ErrorLine(confirm) + ErrorLine(common::Catalogue.MsgConfigured) + ErrorLine(notice));

  // The same machine without DOS/V: English again.
  ClearStreams();
  pc::M().biosType = pc::BiosTypeAnswer::Missing;
  QueueKeys({kKeyY, kKeyY});
  EXPECT_EQ(geometry::ChangeGeometry(kDrive, 16, 63), 0);
  EXPECT_EQ(Err(), SuccessErr(255, 16));
}

}  // namespace
