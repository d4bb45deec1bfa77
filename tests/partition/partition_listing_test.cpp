/*
 * Checks the text of the partition listing character by character: header, primary lines, logical
 * lines and the complete listing of one drive, in the default, block and cylinder forms. The line
 * tests write display mode, geometry, sector-0 image and logical records straight into the
 * program's globals and call one formatter. The drive tests attach a memory disk, set the drive's
 * format flags and let ShowDrivePartitions read and print it. All this state is global, so the
 * fixtures reset it before each test, and a test must set mode and geometry before the call that
 * formats.
 */
#include "partition/partition_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/switches.h"
#include "disk/bios_disk.h"
#include "partition/partition_table.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "survey/classify.h"
#include "survey/drive_table.h"

namespace {

using testsupport::EntryFields;
using testsupport::MbrImage;
using testsupport::PutEntry;

// The display modes the expected texts are written for. With both bits set the cylinder form wins
// over the block form, which the kCZ cases fix for header, primary and logical lines.
constexpr uint16_t kDefault = 0;
constexpr uint16_t kZ = common::BlockDisplay;
constexpr uint16_t kC = common::CylinderDisplay;
constexpr uint16_t kCZ = common::CylinderDisplay | common::BlockDisplay;

const char kNtfs[] = "NTFS (Microsoft)    ";

// Starts each test from default mode, no known geometry and an empty logical list, because the
// formatters take their input from globals that an earlier test may have filled.
class ListingTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    common::DisplayMode = 0;
    // Zeroed parameters stand for "no geometry known": a test that expects sizes or cylinder
    // numbers has to call Geometry or let ShowDrivePartitions open a disk first.
    std::memset(&disk::DriveParameters, 0, sizeof disk::DriveParameters);
    std::memset(disk::SectorBuffer, 0, 1024);
    // Only the count is reset; old records stay in memory but lie beyond the end of the list.
    partition::LogicalPartitionList.count = 0;
  }
  // The mode is put back here as well, so that a test outside this fixture does not inherit block
  // or cylinder display.
  void TearDown() override { common::DisplayMode = 0; }
  // Sets what the formatters divide by without opening a drive, so zero heads, sectors or sector
  // sizes can be tried too.
  static void Geometry(uint16_t bytesPerSector, uint16_t heads, uint16_t sectors) {
    disk::DriveParameters.bytesPerSector = bytesPerSector;
    disk::DriveParameters.legacyHeads = heads;
    disk::DriveParameters.legacySectors = sectors;
  }
};

// ---------------------------------------------------------------------------------------
// Primary lines

struct PrimaryCase {
  const char* name;
  uint16_t mode;
  uint16_t bytesPerSector, heads, sectors;
  // Goes into slot 0 of an otherwise empty table.
  EntryFields entry;
  // The complete expected buffer, trailing blanks included and without a line end.
  const char* line;
};

// Builds a table entry from the fields the listing tests vary. startCylSec is packed as in an MBR:
// the high byte holds cylinder bits 0-7, the low byte cylinder bits 8-9 on top of the six-bit
// sector. 0x2C4B is cylinder 256 + 44 = 300, sector 11.
EntryFields Entry(uint8_t boot, uint8_t type, uint32_t start, uint32_t count,
                  uint16_t startCylSec = 0, uint8_t startHead = 0) {
  EntryFields f;
  f.boot = boot;
  f.type = type;
  f.startLba = start;
  f.sectorCount = count;
  f.startCylSec = startCylSec;
  f.startHead = startHead;
  return f;
}

// Sizes are rounded down to whole MiB: 0x1000 sectors of 512 bytes give 2, 2000 sectors give 0.
// The carry form already has the 1 taken off: FFFFF000 + 2000 = 1 00001000 prints as "1     FFF".
// The CHS text shows the sector less one in a byte, so sector 1 reads S=0 and field 0 reads S=255.
// Beyond the CHS range, 255 x 63 = 16065 sectors make a cylinder: 160650 / 16065 = 10 and 240975 /
// 16065 = 15 leave no remainder, hence OK-OK, while 2048 gives cylinder 0 and NG.
const PrimaryCase kPrimaryCases[] = {
    // Default mode: exclusive end and "-1", or the carry form when the end passes 2^32.
    {"DefaultNtfs", kDefault, 512, 255, 63, Entry(0x00, 0x07, 0x800, 0x1000),
     "  Partition[0]:      2 MB,      800~    1800-1 [ ]  [07]=NTFS (Microsoft)    "},
    {"DefaultCarry", kDefault, 512, 255, 63, Entry(0x00, 0x83, 0xFFFFF000u, 0x2000),
     "  Partition[0]:      4 MB, FFFFF000~1     FFF  [ ]  [83]=Linux EXT2,EXT3,EXT4"},
    // An exclusive end of exactly 2^32 ends at sector FFFFFFFF: a blank, not the digit 1.
    {"DefaultEndExactlyAtTwoToThe32", kDefault, 512, 255, 63, Entry(0x00, 0x83, 0xFFFFF000u, 0x1000),
     "  Partition[0]:      2 MB, FFFFF000~ FFFFFFFF  [ ]  [83]=Linux EXT2,EXT3,EXT4"},
    {"DefaultEndOnePastTwoToThe32", kDefault, 512, 255, 63, Entry(0x00, 0x83, 0xFFFFF000u, 0x1001),
     "  Partition[0]:      2 MB, FFFFF000~1       0  [ ]  [83]=Linux EXT2,EXT3,EXT4"},
    {"DefaultEndJustBelowTwoToThe32", kDefault, 512, 255, 63, Entry(0x00, 0x83, 0xFFFFF000u, 0xFFF),
     "  Partition[0]:      1 MB, FFFFF000~FFFFFFFF-1 [ ]  [83]=Linux EXT2,EXT3,EXT4"},
    {"ExtendedMarker", kDefault, 512, 255, 63, Entry(0x00, 0x0F, 0x100000, 0x200000),
     "  Partition[0]:   1024 MB,   100000~  300000-1 [X]  [0F]=ExtDOS(Int13ex)     "},
    {"ActiveExtendedShowsA", kDefault, 512, 255, 63, Entry(0x80, 0x05, 63, 2048),
     "  Partition[0]:      1 MB,       3F~     83F-1 [A]  [05]=ExtDOS(MSDOS 3.3)   "},
    {"OnlyBit7MarksActive", kDefault, 512, 255, 63, Entry(0x7F, 0x06, 63, 2048),
     "  Partition[0]:      1 MB,       3F~     83F-1 [ ]  [06]=FAT16(33MB-4GB)     "},
    {"UnknownType", kDefault, 512, 255, 63, Entry(0x00, 0x41, 2048, 4096),
     "  Partition[0]:      2 MB,      800~    1800-1 [ ]  [41]= ??? "},
    {"WideName", kDefault, 512, 255, 63, Entry(0x00, 0x0A, 2048, 4096),
     "  Partition[0]:      2 MB,      800~    1800-1 [ ]  [0A]=OS/2 boot manager    "},
    {"LargestSize", kDefault, 512, 255, 63, Entry(0x00, 0x07, 1, 0xFFFFFFFFu),
     "  Partition[0]:2097151 MB,        1~ FFFFFFFF  [ ]  [07]=NTFS (Microsoft)    "},
    {"LargestEnd", kDefault, 512, 255, 63, Entry(0x00, 0x07, 0xFFFFFFFFu, 0xFFFFFFFFu),
     "  Partition[0]:2097151 MB, FFFFFFFF~1FFFFFFFD  [ ]  [07]=NTFS (Microsoft)    "},
    {"FourKilobyteSectors", kDefault, 4096, 255, 63, Entry(0x00, 0x07, 0x800, 0x1000),
     "  Partition[0]:     16 MB,      800~    1800-1 [ ]  [07]=NTFS (Microsoft)    "},
    // No sector size known (no drive parameters): no size, and no division by zero.
    {"NoSectorSize", kDefault, 0, 0, 0, Entry(0x00, 0x07, 0x800, 0x1000),
     "  Partition[0]:      0 MB,      800~    1800-1 [ ]  [07]=NTFS (Microsoft)    "},

    // /z: start and sector count.
    {"BlocksActiveNtfs", kZ, 512, 255, 63, Entry(0x80, 0x07, 0x800, 0x1000),
     "  Partition[0]:      2 MB,      800,     1000  [A]  [07]=NTFS (Microsoft)    "},
    {"BlocksLargeValues", kZ, 512, 255, 63, Entry(0x00, 0x83, 0xFFFFF000u, 0x2000),
     "  Partition[0]:      4 MB, FFFFF000,     2000  [ ]  [83]=Linux EXT2,EXT3,EXT4"},

    // /c with a CHS start: the text cut to 19 characters.
    {"CylinderChsText", kC, 512, 255, 63, Entry(0x80, 0x07, 0x800, 0x1000, 0x0001, 1),
     "  Partition[0]:      2 MB, (C=0 ,H=1 ,S=0)     [A]  [07]=NTFS (Microsoft)    "},
    {"CylinderChsTextCut", kC, 512, 255, 63, Entry(0x00, 0x07, 0x800, 0x1000, 0xFFFE, 254),
     "  Partition[0]:      2 MB, (C=1023 ,H=254 ,S=6 [ ]  [07]=NTFS (Microsoft)    "},
    {"CylinderSectorFieldZero", kC, 512, 255, 63, Entry(0x00, 0x07, 0x800, 0x1000, 0x0000, 0),
     "  Partition[0]:      2 MB, (C=0 ,H=0 ,S=255)   [ ]  [07]=NTFS (Microsoft)    "},
    {"CylinderChsTextHighCylinder", kC, 512, 255, 63, Entry(0x00, 0x06, 0x800, 0x1000, 0x2C4B, 7),
     "  Partition[0]:      2 MB, (C=300 ,H=7 ,S=10)  [ ]  [06]=FAT16(33MB-4GB)     "},
    // /c beyond the CHS range: boundary tests and cylinder numbers.
    {"CylinderBeyondOk", kC, 512, 255, 63, Entry(0x00, 0x0C, 160650, 80325, 0xFFFF, 254),
     "  Partition[0]:     39 MB, OK-OK     10~    15 [ ]  [0C]=FAT32(Int13ex)      "},
    {"CylinderBeyondNg", kC, 512, 255, 63, Entry(0x80, 0x07, 2048, 1048576, 0xFFFF, 254),
     "  Partition[0]:    512 MB, NG-NG      0~    65 [A]  [07]=NTFS (Microsoft)    "},
    {"CylinderBeyondStartOkEndNg", kC, 512, 16, 63, Entry(0x00, 0x07, 1008, 2000, 0xFFFF, 254),
     "  Partition[0]:      0 MB, OK-NG      1~     2 [ ]  [07]=NTFS (Microsoft)    "},
    // Ends at and past 2^32: the end cylinder and its test come from the true end, not a
    // 32-bit sum that wraps below the start.
    {"CylinderBeyondEndAtTwoToThe32", kC, 512, 255, 63, Entry(0x00, 0x83, 0xFFFFF000u, 0x1000, 0xFFFF, 254),
     "  Partition[0]:      2 MB, NG-NG 267349~267349 [ ]  [83]=Linux EXT2,EXT3,EXT4"},
    {"CylinderBeyondEndPastTwoToThe32", kC, 512, 255, 63, Entry(0x00, 0x0C, 1000448, 4294966848u, 0xFFFF, 254),
     "  Partition[0]:2097151 MB, NG-NG     62~267411 [ ]  [0C]=FAT32(Int13ex)      "},
    // No geometry: "?" wherever a division by heads x sectors would be needed.
    {"CylinderNoHeads", kC, 512, 0, 63, Entry(0x00, 0x0C, 160650, 80325, 0xFFFF, 254),
     "  Partition[0]:     39 MB,  ?- ?      ?~     ? [ ]  [0C]=FAT32(Int13ex)      "},
    {"CylinderNoSectors", kC, 512, 255, 0, Entry(0x00, 0x0C, 160650, 80325, 0xFFFF, 254),
     "  Partition[0]:     39 MB,  ?- ?      ?~     ? [ ]  [0C]=FAT32(Int13ex)      "},
    // The CHS text needs no geometry.
    {"CylinderNoGeometryChsText", kC, 512, 0, 0, Entry(0x00, 0x07, 0x800, 0x1000, 0x0001, 1),
     "  Partition[0]:      2 MB, (C=0 ,H=1 ,S=0)     [ ]  [07]=NTFS (Microsoft)    "},
    // Ten-digit cylinders: the line is cut at 81 characters.
    {"CylinderLineCutAt81", kC, 512, 1, 1, Entry(0x00, 0x63, 1000000000, 2000000, 0xFFFF, 254),
     "  Partition[0]:    976 MB, OK-OK 1000000000~1002000001 [ ]  [63]=Unix System V (S"},
    // Cylinder numbers are unsigned quotients, also above 2^31.
    {"CylinderAboveTwoToThe31", kC, 512, 1, 1, Entry(0x00, 0x07, 0xF0000000u, 1, 0xFFFF, 254),
     "  Partition[0]:      0 MB, OK-OK 4026531840~4026531842 [ ]  [07]=NTFS (Microsoft)"},
    // Both switches: the cylinder forms.
    {"BothSwitchesCylinder", kCZ, 512, 255, 63, Entry(0x00, 0x0C, 160650, 80325, 0xFFFF, 254),
     "  Partition[0]:     39 MB, OK-OK     10~    15 [ ]  [0C]=FAT32(Int13ex)      "},
};

// Joins the global reset of ListingTest with one row of kPrimaryCases per test.
class PrimaryLineTest : public ListingTest, public ::testing::WithParamInterface<PrimaryCase> {};

// Runs the formatter on a table with a single entry, so slot 0 holds the line and the other three
// buffers must come out empty.
TEST_P(PrimaryLineTest, FormatsTheLine) {
  const PrimaryCase& c = GetParam();
  common::DisplayMode = c.mode;
  Geometry(c.bytesPerSector, c.heads, c.sectors);
  const std::vector<uint8_t> mbr = MbrImage({c.entry});
  // The formatter reads sector 0 from this buffer; no disk is attached in these cases.
  std::memcpy(disk::SectorBuffer, mbr.data(), mbr.size());
  EXPECT_EQ(partition::FormatPrimaryLines(), 1);
  EXPECT_EQ(std::string(partition::PrimaryLineBuffers[0]), c.line);
  // Guards the table itself: an expected text longer than the 81 characters a line may have would
  // be a mistake in the case.
  EXPECT_LE(std::strlen(c.line), 81u);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(partition::PrimaryLineBuffers[k][0], '\0') << k;
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PrimaryLineTest, ::testing::ValuesIn(kPrimaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The slot number in a line is the entry's place after sorting, not its place on the disk: the
// entry stored first starts at 300000 and is listed as Partition[2].
TEST_F(ListingTest, PrimaryLinesFollowStartOrderAndNumberTheirSlots) {
  Geometry(512, 255, 63);
  std::vector<uint8_t> mbr = MbrImage({Entry(0x00, 0x83, 0x300000, 0x1000),
                                       Entry(0x00, 0x07, 0x0, 0x1000),  // dropped: no start
                                       Entry(0x80, 0x07, 0x800, 0x1000),
                                       Entry(0x00, 0x0F, 0x100000, 0x1000)});
  std::memcpy(disk::SectorBuffer, mbr.data(), mbr.size());
  EXPECT_EQ(partition::FormatPrimaryLines(), 3);
  EXPECT_STREQ(partition::PrimaryLineBuffers[0],
               "  Partition[0]:      2 MB,      800~    1800-1 [A]  [07]=NTFS (Microsoft)    ");
  EXPECT_STREQ(partition::PrimaryLineBuffers[1],
               "  Partition[1]:      2 MB,   100000~  101000-1 [X]  [0F]=ExtDOS(Int13ex)     ");
  EXPECT_STREQ(partition::PrimaryLineBuffers[2],
               "  Partition[2]:      2 MB,   300000~  301000-1 [ ]  [83]=Linux EXT2,EXT3,EXT4");
  // Three entries survive, so the fourth buffer has to be empty rather than repeat the dropped
  // one.
  EXPECT_STREQ(partition::PrimaryLineBuffers[3], "");
  // The compaction works on the sector-0 image in place.
  EXPECT_EQ(partition::EntryView[0]->startLba, 0x800u);
  // 446 is the offset of the partition table in an MBR. EntryView must point into the buffer,
  // since whoever reads the entries after formatting sees them in sorted order.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(partition::EntryView[0]), disk::SectorBuffer + 446);
}

// The message takes the first line buffer, yet the result is 0 because it counts entries. A caller
// that prints by this count alone would lose the message.
TEST_F(ListingTest, EmptyTableLeavesTheNoPartitionsLine) {
  Geometry(512, 255, 63);
  std::memcpy(disk::SectorBuffer, MbrImage({}).data(), 512);
  // Leftover text in a later buffer shows that the formatter clears the buffers it does not fill.
  std::strcpy(partition::PrimaryLineBuffers[2], "stale");
  EXPECT_EQ(partition::FormatPrimaryLines(), 0);
  EXPECT_STREQ(partition::PrimaryLineBuffers[0], "    No partitions ");
  EXPECT_STREQ(partition::PrimaryLineBuffers[2], "");
}

TEST_F(ListingTest, WithoutPresentEntriesAStartlessSlotIsStillListed) {
  // No entry has both a type and a start, so the table is not reordered; the slot with a
  // type is listed under its own slot number.
  Geometry(512, 255, 63);
  // All zeros, so there is no 55 AA signature either: the formatter is expected to list the table
  // without asking for one.
  std::vector<uint8_t> mbr(512, 0);
  // Slot 2 rather than 0, so that the number in the line tells an untouched table from a compacted
  // one.
  PutEntry(mbr.data(), 2, Entry(0x00, 0x07, 0, 0x1000));
  std::memcpy(disk::SectorBuffer, mbr.data(), 512);
  EXPECT_EQ(partition::FormatPrimaryLines(), 1);
  EXPECT_STREQ(partition::PrimaryLineBuffers[0],
               "  Partition[2]:      2 MB,        0~    1000-1 [ ]  [07]=NTFS (Microsoft)    ");
}

// ---------------------------------------------------------------------------------------
// Logical lines

struct LogicalCase {
  const char* name;
  uint16_t mode;
  uint16_t heads, sectors;
  int16_t index;  // the record's place in the list
  // In order: type, EBR sector, first sector and exclusive end, all absolute sector numbers.
  partition::LogicalPartition record;
  const char* line;
};

// The size comes from end minus start: 1101000 - 901000 = 800000 sectors, 4096 MB. It is taken in
// 32 bits, so in WrappedEnd 800 - FFFFF800 = 1000 sectors, 2 MB. In cylinder mode the start has
// three results: 160650 is a multiple of 16065 (CylOK), 160713 only of 63 (TrkOK), 4096 of neither
// (CylNG). The EBR and the end are tested against cylinders alone: EBR 160587 is a multiple of 63
// and still reads CylNG.
const LogicalCase kLogicalCases[] = {
    {"Default", kDefault, 255, 63, 0, {0x07, 0x900800, 0x901000, 0x1101000},
     "    Logical 0     4096 MB, EBR(00900800)-->00901000~01101000-1, FSID[07]\r\n"},
    {"Blocks", kZ, 255, 63, 0, {0x07, 0x900800, 0x901000, 0x1101000},
     "    Logical 0     4096 MB, EBR(00900800)-->00901000,   800000, FSID[07]\r\n"},
    {"SmallSizeTwoDigitIndex", kDefault, 255, 63, 10, {0x83, 0x800, 0x83F, 0x1000},
     "    Logical10        0 MB, EBR(00000800)-->0000083F~00001000-1, FSID[83]\r\n"},
    {"CylOkTrkOkCylOk", kC, 255, 63, 1, {0x83, 160650, 160713, 321300},
     "    Logical 1       78 MB, EBR(0002738A)CylOK-->TrkOK~CylOK, FSID[83]\r\n"},
    {"CylOkStart", kC, 255, 63, 0, {0x0B, 160587, 160650, 160651},
     "    Logical 0        0 MB, EBR(0002734B)CylNG-->CylOK~CylNG, FSID[0B]\r\n"},
    {"AllCylNg", kC, 255, 63, 0, {0x07, 0x800, 0x1000, 0x2000},
     "    Logical 0        2 MB, EBR(00000800)CylNG-->CylNG~CylNG, FSID[07]\r\n"},
    {"NoGeometry", kC, 0, 63, 0, {0x07, 160650, 160713, 321300},
     "    Logical 0       78 MB, EBR(0002738A)?-->?~?, FSID[07]\r\n"},
    {"BothSwitchesCylinder", kCZ, 255, 63, 0, {0x07, 0x800, 0x1000, 0x2000},
     "    Logical 0        2 MB, EBR(00000800)CylNG-->CylNG~CylNG, FSID[07]\r\n"},
    {"WrappedEnd", kDefault, 255, 63, 0, {0x07, 0xFFFFF000u, 0xFFFFF800u, 0x800},
     "    Logical 0        2 MB, EBR(FFFFF000)-->FFFFF800~00000800-1, FSID[07]\r\n"},
};

// Joins the global reset of ListingTest with one row of kLogicalCases per test.
class LogicalLineTest : public ListingTest, public ::testing::WithParamInterface<LogicalCase> {};

// The printed number is the record's index in the list, so reaching index 10 takes a list of
// eleven. All records are alike, and the expected output differs from line to line only in that
// number.
TEST_P(LogicalLineTest, WritesTheLineToStandardOutputOnly) {
  const LogicalCase& c = GetParam();
  common::DisplayMode = c.mode;
  Geometry(512, c.heads, c.sectors);
  partition::LogicalPartitionList.count = int16_t(c.index + 1);
  for (int k = 0; k <= c.index; ++k) partition::LogicalPartitionList.records[k] = c.record;
  partition::PrintLogicalLines();
  std::string expected;
  for (int k = 0; k <= c.index; ++k) {
    std::string line = c.line;
    if (k != c.index) {
      char head[32];
      std::snprintf(head, sizeof head, "    Logical%2d", k);
      // "    Logical" is 11 characters and the index takes two more, so 13 characters are
      // exchanged. The last line keeps the case's own text, which checks the index column
      // independently of this format.
      line.replace(0, 13, head);
    }
    expected += line;
  }
  EXPECT_EQ(Out(), expected);
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(pc::Cell(0, 0)[0], ' ');  // nothing on screen
}

INSTANTIATE_TEST_SUITE_P(Cases, LogicalLineTest, ::testing::ValuesIn(kLogicalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Header

TEST_F(ListingTest, HeaderInEachMode) {
  const struct {
    uint16_t mode;
    const char* line;
  } cases[] = {
      {kDefault, "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n"},
      {kZ, "DiskPartition   Capacity   Location   Blocks   Boot  ID  FileSystem\r\n"},
      {kC, "DiskPartition   Capacity  Boundary   Cylinder  Boot  ID  FileSystem\r\n"},
      {kCZ, "DiskPartition   Capacity  Boundary   Cylinder  Boot  ID  FileSystem\r\n"},
  };
  for (const auto& c : cases) {
    // Out() is compared as a whole, so the previous mode's header must be gone first.
    ClearStreams();
    common::DisplayMode = c.mode;
    partition::PrintListingHeader();
    EXPECT_EQ(Out(), c.line) << c.mode;
  }
  // On screen at the cursor row in light grey.
  EXPECT_EQ(pc::Cell(0, 0)[0], 'D');
  EXPECT_EQ(pc::Cell(0, 0)[1], 0x07);
}

// ---------------------------------------------------------------------------------------
// One drive's listing

constexpr uint8_t kDrive = 0x81;
// Start of the extended partition on the test disk. Links in the EBR chain count from here, not
// from the EBR that holds them.
constexpr uint32_t kExtended = 0x200000;

// Adds the drive table to the saved state, because ShowDrivePartitions decides by a drive's format
// flags there whether to list partitions or print a reason.
class DriveListingTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    std::memcpy(saved_table_, survey::DriveTable, sizeof saved_table_);
    // With each slot emptied, only the drive a test enters through SetFlags is known.
    for (auto& slot : survey::DriveTable) {
      slot.driveNumber = -1;
      slot.formatFlags = 0;
    }
  }
  // Restores the table before the base class cleans up, so later tests find the drive table as it
  // was.
  void TearDown() override {
    std::memcpy(survey::DriveTable, saved_table_, sizeof saved_table_);
    ListingTest::TearDown();
  }
  survey::DriveSlot saved_table_[survey::kDriveSlots];
  // An MBR disk: NTFS (active), an extended partition with two logical partitions, and a
  // FAT16 partition, stored out of start order.
  host::MemoryDisk& MbrDisk(uint16_t flags) {
    host::MemoryDisk& disk = testsupport::AttachMemoryDisk(kDrive, 0x400000);
    // Stored as FAT16, NTFS, extended; by start sector the order is NTFS, extended, FAT16. The
    // listing therefore has to sort before it can place the logical lines after the extended one.
    const std::vector<uint8_t> mbr = MbrImage({Entry(0x00, 0x06, 0x300000, 0x100000),
                                               Entry(0x80, 0x07, 0x800, 0x1FF800),
                                               Entry(0x00, 0x05, kExtended, 0x100000)});
    disk.Put(0, mbr.data(), mbr.size());
    // The first logical partition runs from 200000 + 800 to 280000, where the second EBR lies; its
    // link is 80000, counted from kExtended.
    PutEbr(disk, kExtended, 0x07, 0x800, 0x7F800, 0x80000);
    PutEbr(disk, kExtended + 0x80000, 0x83, 0x800, 0x7F800, 0);
    SetFlags(kDrive, flags);
    return disk;
  }
  // Writes one EBR. rel counts from this EBR, next from the start of the extended partition, and
  // next 0 leaves out the link and so ends the chain.
  static void PutEbr(host::MemoryDisk& disk, uint32_t lba, uint8_t type, uint32_t rel,
                     uint32_t size, uint32_t next) {
    std::vector<uint8_t> ebr = MbrImage({Entry(0x00, type, rel, size)});
    if (next != 0) PutEntry(ebr.data(), 1, Entry(0x00, 0x05, next, size));
    disk.Put(lba, ebr.data(), ebr.size());
  }
  // The slot index is the BIOS drive number less 80 hex, so drive 81 is slot 1.
  static void SetFlags(uint8_t drive, uint16_t flags) {
    survey::DriveTable[drive - 0x80].driveNumber = drive;
    survey::DriveTable[drive - 0x80].formatFlags = flags;
  }
};

const char kHeaderDefault[] = "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n";
// The line ends are added on printing, as the buffers compared in PrimaryLineTest have none. The
// NTFS size is 1FF800 sectors, 1 MB short of 1024 because the partition starts at 800.
const char kLinesDefault[] =
    "  Partition[0]:   1023 MB,      800~  200000-1 [A]  [07]=NTFS (Microsoft)    \r\n"
    "  Partition[1]:    512 MB,   200000~  300000-1 [X]  [05]=ExtDOS(MSDOS 3.3)   \r\n"
    "    Logical 0      255 MB, EBR(00200000)-->00200800~00280000-1, FSID[07]\r\n"
    "    Logical 1      255 MB, EBR(00280000)-->00280800~00300000-1, FSID[83]\r\n"
    "  Partition[2]:    512 MB,   300000~  400000-1 [ ]  [06]=FAT16(33MB-4GB)     \r\n";

TEST_F(DriveListingTest, TitleHeaderPrimariesAndLogicalsAfterTheirExtended) {
  MbrDisk(survey::FmtMbr | survey::FmtIbmBoot);
  // The result counts primary lines only; the two logical lines are not in it.
  EXPECT_EQ(partition::ShowDrivePartitions(kDrive, 0), 3);
  EXPECT_EQ(Out(), std::string(" Target Drive[81]\r\n") + kHeaderDefault + kLinesDefault);
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(survey::CurrentDrive, kDrive);
}

// The second argument decides about title and header: 0 prints both, -1 leaves them out. The
// partition lines and the result stay the same.
TEST_F(DriveListingTest, StatusCallPrintsNeitherTitleNorHeader) {
  MbrDisk(survey::FmtMbr | survey::FmtIbmBoot);
  EXPECT_EQ(partition::ShowDrivePartitions(kDrive, -1), 3);
  EXPECT_EQ(Out(), kLinesDefault);
}

// The fixture cleared the geometry and this test does not call Geometry, so the right cylinder
// numbers can only come from opening the drive.
TEST_F(DriveListingTest, CylinderModeUsesTheOpenedDrivesGeometry) {
  common::DisplayMode = kC;
  host::MemoryDisk& disk = testsupport::AttachMemoryDisk(kDrive, 0x400000, 512,
                                                         pc::LegacyGeometry{1024, 255, 63});
  const std::vector<uint8_t> mbr =
      MbrImage({Entry(0x00, 0x0C, 160650, 80325, 0xFFFF, 254),
                Entry(0x00, 0x0F, 321300, 321300, 0xFFFF, 254)});
  disk.Put(0, mbr.data(), mbr.size());
  // The logical partition starts at 321300 + 63 = 321363, a track boundary only, and ends at
  // 321363 + 160587 = 481950 = 30 x 16065, a cylinder boundary. Hence TrkOK~CylOK.
  PutEbr(disk, 321300, 0x83, 63, 160587, 0);
  SetFlags(kDrive, survey::FmtMbr);
  partition::ShowDrivePartitions(kDrive, -1);
  EXPECT_EQ(Out(),
            "  Partition[0]:     39 MB, OK-OK     10~    15 [ ]  [0C]=FAT32(Int13ex)      \r\n"
            "  Partition[1]:    156 MB, OK-OK     20~    40 [X]  [0F]=ExtDOS(Int13ex)     \r\n"
            "    Logical 0       78 MB, EBR(0004E714)CylOK-->TrkOK~CylOK, FSID[83]\r\n");
}

TEST_F(DriveListingTest, MbrWithoutEntriesPrintsNoPartitions) {
  host::MemoryDisk& disk = testsupport::AttachMemoryDisk(kDrive, 0x10000);
  disk.Put(0, MbrImage({}).data(), 512);
  SetFlags(kDrive, survey::FmtMbr);
  // The message counts as one line here, although FormatPrimaryLines returns 0 for the same table.
  EXPECT_EQ(partition::ShowDrivePartitions(kDrive, -1), 1);
  EXPECT_EQ(Out(), "    No partitions \r\n");
}

// Without the MBR flag the listing is a single reason line and the result 0. Where several bits
// are set the order of the tests decides: 0640 has both 0200 and 0400 and reads as Super FD, 0880
// has 0800 and 0080 and reads as MAC.
TEST_F(DriveListingTest, ReasonLineForADiskWithoutListedTable) {
  const struct {
    uint16_t flags;
    const char* line;
  } cases[] = {
      {0x0040, "    Unformatted\r\n"},
      {0x0200, "    Super FD formatted \r\n"},
      {0x0400, "    GPT format \r\n"},
      {0x0880, "    MAC format \r\n"},
      {0x0100, "    NEC PC-98 system \r\n"},
      {0x0080, "    Other computer system\r\n"},
      // Unformatted only as the whole word; other bits fall through to the next tests.
      {0x00C0, "    Other computer system\r\n"},
      {0x0640, "    Super FD formatted \r\n"},
  };
  host::MemoryDisk& disk = testsupport::AttachMemoryDisk(kDrive, 0x10000);
  // A table on the disk that must not be listed.
  disk.Put(0, MbrImage({Entry(0x00, 0x07, 0x800, 0x1000)}).data(), 512);
  for (const auto& c : cases) {
    ClearStreams();
    SetFlags(kDrive, c.flags);
    EXPECT_EQ(partition::ShowDrivePartitions(kDrive, -1), 0) << std::hex << c.flags;
    EXPECT_EQ(Out(), c.line) << std::hex << c.flags;
  }
  ClearStreams();
  // With 0 as second argument the title and header appear even when only a reason follows.
  SetFlags(kDrive, 0x0400);
  EXPECT_EQ(partition::ShowDrivePartitions(kDrive, 0), 0);
  EXPECT_EQ(Out(), std::string(" Target Drive[81]\r\n") + kHeaderDefault + "    GPT format \r\n");
}

TEST_F(DriveListingTest, JapaneseUnformattedText) {
  // The message language follows the machine's answers, so the BIOS type and the lead-byte table
  // are both set to the Japanese case before the call.
  pc::M().biosType = pc::BiosTypeAnswer::Japanese;
  pc::M().leadBytes = pc::LeadByteAnswer::Table;
  testsupport::AttachMemoryDisk(kDrive, 0x10000);
  SetFlags(kDrive, survey::FmtUnformatted);
  EXPECT_EQ(partition::ShowDrivePartitions(kDrive, -1), 0);
  EXPECT_EQ(Out(), "    \x96\xa2\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67\r\n");
  // The foreign-system text has no Japanese form.
  ClearStreams();
  SetFlags(kDrive, survey::FmtForeign);
  partition::ShowDrivePartitions(kDrive, -1);
  EXPECT_EQ(Out(), "    Other computer system\r\n");
}

TEST_F(DriveListingTest, DriveThatCannotBeOpenedPrintsNothing) {
  // Sectors of 4096 bytes: the open reports it on standard error; no partition line follows.
  host::MemoryDisk& disk = testsupport::AttachMemoryDisk(kDrive, 0x10000, 4096);
  std::vector<uint8_t> mbr = MbrImage({Entry(0x00, 0x07, 0x800, 0x1000)});
  // One whole 4096-byte sector, with the table still in its first 512 bytes.
  mbr.resize(4096);
  disk.Put(0, mbr.data(), mbr.size());
  // The flags promise an MBR, so nothing but the failed open can keep the partition from being
  // listed.
  SetFlags(kDrive, survey::FmtMbr);
  EXPECT_EQ(partition::ShowDrivePartitions(kDrive, 0), 0);
  // Title and header were asked for with 0, yet neither may appear when the open fails.
  EXPECT_EQ(Out(), "");
  // The error's wording is left open; it is only checked that no partition line strayed into it.
  EXPECT_EQ(Err().find("Partition"), std::string::npos);

  ClearStreams();
  // Drive 90 has no disk attached and was never entered by SetFlags, so even the reason line must
  // stay away.
  EXPECT_EQ(partition::ShowDrivePartitions(0x90, -1), 0);
  EXPECT_EQ(Out(), "");
}

}  // namespace
