/*
 * Checks the drive scan, the opening of a drive and the one-time preparation of the drive table
 * against disks held in memory. A test attaches its disks to the simulated machine, injects
 * failures where wanted, runs ScanDrives or OpenDrive, and compares the table slots, the exact
 * list lines, the result codes and the number of BIOS reads. The table outlives a test, because it
 * may be prepared just once in a process, whereas the machine can be reset between cases. Calls
 * that are expected to end the program run in a child process, whose exit code, error text and
 * report are compared.
 */
#include "survey/drive_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/switches.h"
#include "disk/bios_disk.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "ui/pull_down.h"

namespace {

using namespace survey;
using testsupport::AttachMemoryDisk;

// The default geometry of the attached disks, shown at the end of a list line as 1024/255/63.
const pc::LegacyGeometry kBig{1024, 255, 63};

// The drive number is in upper-case hexadecimal here, while the line of a usable disk has it in
// lower case: 8A against 8a.
std::string Inaccessible(int drive) {
  char line[64];
  std::snprintf(line, sizeof line, " DiskDrive[%2X]   !!! Inaccessible !!!", unsigned(drive));
  return line;
}
// The line of a disk that answered both parameter queries but whose first sectors could not be
// read.
std::string MbrIoError(int drive) {
  char line[64];
  std::snprintf(line, sizeof line, " DiskDrive[%2X]   !!! MBR I/O error !!!", unsigned(drive));
  return line;
}

// Sector 0 with the boot signature, optional first code bytes and a disk signature.
std::vector<uint8_t> Sector0(std::vector<uint8_t> code, std::vector<uint8_t> signature) {
  // Both parts are copied without a length check: the code should stay below byte 440 and the
  // signature within its four bytes. An empty signature leaves those four bytes zero.
  std::vector<uint8_t> sector(512, 0);
  std::copy(code.begin(), code.end(), sector.begin());
  std::copy(signature.begin(), signature.end(), sector.begin() + 440);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// Prepares the table on demand, so the tests can run one by one or together in a single process.
class DevScanTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The table is prepared once per process, as the program does.
    if (DriveTable[0].listLine == nullptr) InitDriveTable();
  }
  // An empty sector0 leaves the disk blank. The contents may be longer than a sector, in which
  // case they run on into sector 1, as the GPT case needs. The returned disk lets a test inject
  // failures before the scan.
  static host::MemoryDisk& Disk(uint8_t drive, uint64_t sectors, const std::vector<uint8_t>& sector0,
                                uint16_t bytesPerSector = 512, pc::LegacyGeometry geometry = kBig) {
    host::MemoryDisk& d = AttachMemoryDisk(drive, sectors, bytesPerSector, geometry);
    if (!sector0.empty()) d.Put(0, sector0.data(), sector0.size());
    return d;
  }
  static std::string Line(int slot) { return DriveTable[slot].listLine; }
  // Counts the recorded INT 13h calls with AX = 4200h, the extended read. The drive is in DL, so
  // the upper half of DX is masked off.
  static size_t ExtendedReadsOf(uint8_t drive) {
    size_t reads = 0;
    for (const pc::CallRecord& call : pc::M().calls)
      if (call.vector == 0x13 && call.ax == 0x4200 && (call.dx & 0xFF) == drive) ++reads;
    return reads;
  }
};

TEST_F(DevScanTest, ListLineForms) {
  // Two sectors, because the GPT header text has to stand at the start of sector 1.
  std::vector<uint8_t> gpt(1024, 0);
  gpt[510] = 0x55;
  gpt[511] = 0xAA;
  const uint8_t entry[16] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF,
                             0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(gpt.data() + 446, entry, 16);
  std::memcpy(gpt.data() + 512, "EFI PART", 8);

  struct Case {
    const char* name;
    uint8_t drive;
    uint64_t sectors;
    std::vector<uint8_t> sector0;
    pc::LegacyGeometry geometry;
    const char* line;
  };
  // MB is the sector count divided by 2048 and GB that by 1024, both rounded down: 976773168
  // sectors give 476940 and 465. Beyond 32 bits the upper half is printed before the eight digits
  // of the lower one. For AB00000000h the MB and GB figures outgrow their columns, and the line
  // gets longer instead of being cut.
  const Case cases[] = {
      {"the example line", 0x80, 976773168ull, Sector0({0x01, 0x02, 0x03, 0x04}, {0x12, 0x34, 0x56, 0x78}),
       kBig, " DiskDrive[80]  476940 MB ( 465 GB)  3A386030  IBM  12345678 1024/255/63, 512 "},
      {"2^32 sectors, zero signature on an MBR disk", 0x81, 1ull << 32, Sector0({}, {}), kBig,
       " DiskDrive[81] 2097152 MB (2048 GB) 100000000  MBR           1024/255/63, 512 "},
      {"zero signature without FmtMbr (GPT)", 0x82, 1000000, gpt, kBig,
       " DiskDrive[82]     488 MB (   0 GB)  000F4240  GPT   (none)  1024/255/63, 512 "},
      {"empty disk", 0x8a, 20160, {}, pc::LegacyGeometry{20, 16, 63},
       " DiskDrive[8a]       9 MB (   0 GB)  00004EC0        (none)    20/ 16/63, 512 "},
      {"signature in stored order", 0x8b, 0xFFFFFFFFull, Sector0({}, {0x00, 0x00, 0x00, 0x01}),
       pc::LegacyGeometry{1, 1, 1},
       " DiskDrive[8b] 2097151 MB (2047 GB)  FFFFFFFF  MBR  00000001    1/  1/ 1, 512 "},
      {"the upper half in hexadecimal", 0x80, 0xAB00000000ull, Sector0({}, {0xDE, 0xAD, 0xBE, 0xEF}), kBig,
       " DiskDrive[80]358612992 MB (350208 GB)AB00000000  MBR  DEADBEEF 1024/255/63, 512 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the disk of the previous case, which would otherwise be scanned as well.
    pc::ResetMachine();
    Disk(c.drive, c.sectors, c.sector0, 512, c.geometry);
    ScanDrives();
    EXPECT_EQ(Line(c.drive - 0x80), c.line);
    EXPECT_EQ(DriveNumberAt(int16_t(c.drive - 0x80)), c.drive);
  }
  // The line was compared with this text above, so this fixes the width of an ordinary list line
  // at 78 columns.
  EXPECT_EQ(std::strlen(cases[0].line), 78u);
}

TEST_F(DevScanTest, NoneTextFollowsTheCatalogue) {
  Disk(0x80, 20160, {}, 512, pc::LegacyGeometry{20, 16, 63});
  // The catalogue is global, so it is put back right after the scan. The Japanese text is eight
  // bytes long like the English " (none) ", which keeps the following columns in place.
  common::Catalogue = common::JapaneseCatalogue;
  ScanDrives();
  common::Catalogue = common::EnglishCatalogue;
  EXPECT_EQ(Line(0), " DiskDrive[80]       9 MB (   0 GB)  00004EC0       "
                     " (\x82\xC8\x82\xB5)    20/ 16/63, 512 ");
  // The signature column was formatted in the shared line buffer.
  EXPECT_STREQ(common::LineBuffer, " (\x82\xC8\x82\xB5) ");
}

// Slots without a disk are filled in too. Their flags are 0, which differs from the FFFFh given
// for a drive number outside the table.
TEST_F(DevScanTest, NoDiskAnswering) {
  EXPECT_EQ(ScanDrives(), 0);
  EXPECT_EQ(DriveCount, 0);
  for (int slot = 0; slot < kDriveSlots; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Line(slot), Inaccessible(0x80 + slot));
    EXPECT_EQ(DriveTable[slot].itemState, ui::ItemUnavailable);
    EXPECT_EQ(DriveNumberAt(int16_t(slot)), -1);
    EXPECT_EQ(FormatFlagsOf(uint16_t(0x80 + slot)), 0);
  }
  // The scan never prints.
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
}

TEST_F(DevScanTest, UnusableDisks) {
  struct Case {
    const char* name;
    uint16_t bytesPerSector;
    // Minus one stands for no failure because 0 is itself a status that a failing call can report.
    int failExtended, failLegacy, failRead;  // status, or -1 for none
    std::string line;
    size_t reads;
  };
  const Case cases[] = {
      {"extended query fails", 512, 0x01, -1, -1, Inaccessible(0x83), 0},
      {"extended query fails with status 0", 512, 0x00, -1, -1, Inaccessible(0x83), 0},
      {"legacy query fails", 512, -1, 0x01, -1, Inaccessible(0x83), 0},
      {"sector 0 unreadable", 512, -1, -1, 0, MbrIoError(0x83), 1},
      {"sector 3 unreadable", 512, -1, -1, 3, MbrIoError(0x83), 1},
      {"4096-byte sectors", 4096, -1, -1, -1, Inaccessible(0x83), 1},
      {"4096-byte sectors, unreadable", 4096, -1, -1, 0, MbrIoError(0x83), 1},
      {"520-byte sectors", 520, -1, -1, -1, Inaccessible(0x83), 1},
      // Intended: four such sectors would overrun the SectorBuffer, so they are never read.
      {"8192-byte sectors", 8192, -1, -1, -1, Inaccessible(0x83), 0},
      {"32768-byte sectors", 32768, -1, -1, -1, Inaccessible(0x83), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ResetMachine();
    pc::M().trace = true;
    const uint32_t sectors = 4000;
    host::MemoryDisk& d = Disk(0x83, sectors, Sector0({1, 2, 3, 4}, {}), c.bytesPerSector);
    if (c.failExtended >= 0) d.FailExtendedQuery(uint8_t(c.failExtended));
    if (c.failLegacy >= 0) d.FailLegacyQuery(uint8_t(c.failLegacy));
    if (c.failRead >= 0) d.FailReadAt(uint64_t(c.failRead), 0x10);
    // Guard bytes directly behind the buffer. Four sectors of 4096 bytes fill its 16384 bytes
    // exactly, while four of 8192 would need 32768 and overwrite the guard.
    std::memset(disk::SectorBuffer + disk::kSectorBufferSize, 0x5A, 64);
    EXPECT_EQ(ScanDrives(), 0);
    EXPECT_EQ(Line(3), c.line);
    EXPECT_EQ(DriveTable[3].driveNumber, -1);
    EXPECT_EQ(DriveTable[3].itemState, ui::ItemUnavailable);
    EXPECT_EQ(DriveTable[3].formatFlags, 0);
    // The four sectors are fetched by a single call, so the count is 1 even when sector 3 is the
    // one that fails. It is 0 when a query fails or the sectors would not fit.
    EXPECT_EQ(ExtendedReadsOf(0x83), c.reads);
    EXPECT_EQ(disk::SectorBuffer[disk::kSectorBufferSize], 0x5A);
    EXPECT_EQ(disk::SectorBuffer[disk::kSectorBufferSize + 63], 0x5A);
  }
}

// Intended: a read failing with status 0 is still an I/O error; the SectorBuffer would hold
// no sector of this disk.
TEST_F(DevScanTest, ReadFailureWithStatusZeroIsAnIoError) {
  // Status 0 is the BIOS code for success, so the failure has to be recognised by the failed call
  // and not by its status.
  Disk(0x80, 4000, Sector0({}, {})).FailReadAt(0, 0x00);
  EXPECT_EQ(ScanDrives(), 0);
  EXPECT_EQ(Line(0), MbrIoError(0x80));
}

// The count is the index after the last usable slot, not the number of usable disks. Here slots 0
// and 2 are usable, which gives 3 with the gap at 81h included; the unreadable disk in slot 5 does
// not raise it.
TEST_F(DevScanTest, DriveCountWithGaps) {
  Disk(0x80, 4000, Sector0({1, 2, 3, 4}, {}));
  Disk(0x82, 4000, {});
  Disk(0x85, 4000, {}).FailReadAt(1, 0x04);
  EXPECT_EQ(ScanDrives(), 3);
  EXPECT_EQ(DriveCount, 3);
  const int16_t numbers[kDriveSlots] = {0x80, -1, 0x82, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const uint16_t states[kDriveSlots] = {0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int slot = 0; slot < kDriveSlots; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(DriveNumberAt(int16_t(slot)), numbers[slot]);
    EXPECT_EQ(DriveTable[slot].itemState, states[slot]);
  }
  EXPECT_EQ(Line(1), Inaccessible(0x81));
  EXPECT_EQ(Line(5), MbrIoError(0x85));
  EXPECT_EQ(FormatFlagsOf(0x80), 0x0003);
  EXPECT_EQ(FormatFlagsOf(0x82), 0x0040);
  EXPECT_EQ(FormatFlagsOf(0x81), 0);
  EXPECT_EQ(FormatFlagsOf(0x85), 0);
}

// The mark begins where the sector total no longer fits in 32 bits: 2^32 - 1 is the last unmarked
// size.
TEST_F(DevScanTest, ItemMarkedFrom2To32Sectors) {
  Disk(0x80, (1ull << 32) - 1, Sector0({}, {}));
  Disk(0x81, 1ull << 32, Sector0({}, {}));
  Disk(0x82, 1ull << 40, Sector0({}, {}));
  EXPECT_EQ(ScanDrives(), 3);
  EXPECT_EQ(DriveTable[0].itemState, 0);
  EXPECT_EQ(DriveTable[1].itemState, ui::ItemMarked);
  EXPECT_EQ(DriveTable[2].itemState, ui::ItemMarked);
}

TEST_F(DevScanTest, FormatFlagsOutsideTheTable) {
  // 8Ch is the first number after the twelve slots, which end at 8Bh. 180h has the low byte of a
  // valid drive and shows that the whole 16-bit value is tested.
  for (const uint16_t drive : {0x00, 0x7F, 0x8C, 0x8F, 0xFF, 0x180}) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(FormatFlagsOf(drive), 0xFFFF);
  }
  EXPECT_EQ(DriveNumberAt(-1), -1);
  EXPECT_EQ(DriveNumberAt(12), -1);
}

TEST_F(DevScanTest, OpenDriveOutsideItsRangeMakesNoCall) {
  // A recognisable value, so that a rejected call which still changed the current drive would be
  // noticed.
  CurrentDrive = 0x84;
  // OpenDrive accepts 80h to 8Fh, a wider range than the table's: 8Fh is tried further down and
  // fails as a missing disk with -259, not with -260.
  for (const uint16_t drive : {0x7F, 0x90, 0x00, 0x100, 0x180}) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(OpenDrive(drive), -260);
  }
  EXPECT_TRUE(pc::M().calls.empty());
  EXPECT_EQ(CurrentDrive, 0x84);
  EXPECT_EQ(Err(), "");
}

TEST_F(DevScanTest, OpenDriveReadsSectorsZeroAndOne) {
  std::vector<uint8_t> contents(2048);
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = uint8_t(i * 13 + 1);
  Disk(0x81, 5000, contents, 512, pc::LegacyGeometry{300, 64, 32});
  // The fill shows how far the read went: byte 1024 must still be EEh after two sectors of 512
  // bytes.
  std::memset(disk::SectorBuffer, 0xEE, disk::kSectorBufferSize);
  EXPECT_EQ(OpenDrive(0x81), 0);
  EXPECT_EQ(CurrentDrive, 0x81);
  EXPECT_EQ(std::memcmp(disk::SectorBuffer, contents.data(), 1024), 0);
  EXPECT_EQ(disk::SectorBuffer[1024], 0xEE);
  EXPECT_EQ(disk::DriveParameters.totalSectors, 5000u);
  EXPECT_EQ(disk::DriveParameters.legacyHeads, 64);
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(pc::M().keyReads, 0u);
}

// A failed query or read gives -259 and a box that waits for a key; an unsuitable sector size
// gives -260 and a line on the error stream. The read comes before the size is judged, so an
// unreadable disk with 4096-byte sectors gives -259.
TEST_F(DevScanTest, OpenDriveFailures) {
  struct Case {
    const char* name;
    uint8_t drive;
    bool attach;
    uint16_t bytesPerSector;
    int failExtended, failRead;
    int16_t result;
    bool box;
    bool sizeLine;
    size_t reads;
  };
  const Case cases[] = {
      {"no disk, in range", 0x8F, false, 512, -1, -1, -259, true, false, 0},
      {"extended query fails", 0x81, true, 512, 0x01, -1, -259, true, false, 0},
      {"read fails", 0x81, true, 512, -1, 1, -259, true, false, 1},
      {"4096-byte sectors", 0x81, true, 4096, -1, -1, -260, false, true, 1},
      {"4096-byte sectors, read fails", 0x81, true, 4096, -1, 0, -259, true, false, 1},
      // Intended: two such sectors would overrun the SectorBuffer, so they are never read.
      {"16384-byte sectors: not read", 0x81, true, 16384, -1, -1, -260, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ResetMachine();
    pc::M().trace = true;
    if (c.attach) {
      host::MemoryDisk& d = Disk(c.drive, 5000, Sector0({}, {}), c.bytesPerSector);
      if (c.failExtended >= 0) d.FailExtendedQuery(uint8_t(c.failExtended));
      if (c.failRead >= 0) d.FailReadAt(uint64_t(c.failRead), 0x20);
    }
    std::string boxRow;
    // The row is captured at the moment the key is awaited, when the box must be on the screen.
    pc::M().beforeKeyRead = [&boxRow] { boxRow = pc::RowText(10); };
    std::memset(disk::SectorBuffer + disk::kSectorBufferSize, 0x5A, 64);
    CurrentDrive = 0x80;
    EXPECT_EQ(OpenDrive(c.drive), c.result);
    // The drive becomes the current one even when opening it fails.
    EXPECT_EQ(CurrentDrive, c.drive);
    EXPECT_EQ(ExtendedReadsOf(c.drive), c.reads);
    EXPECT_EQ(disk::SectorBuffer[disk::kSectorBufferSize], 0x5A);
    // The drive-error box waits for a key; the sector-size failure writes an error line.
    EXPECT_EQ(pc::M().keyReads, c.box ? 1u : 0u);
    if (c.box) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%s[%2.2X]", common::Catalogue.MsgMbrReadError,
                    unsigned(c.drive));
      EXPECT_NE(boxRow.find(expected), std::string::npos) << boxRow;
    }
    // The message is 32 characters long and is padded with 47 blanks to 79 columns.
    const std::string sizeLine =
        std::string(" Sector length is not 512 bytes.") + std::string(79 - 32, ' ') + "\r\n";
    EXPECT_EQ(Err(), c.sizeLine ? sizeLine : "");
  }
}

// Derived from MachineTest directly, so that no SetUp prepares the table before these tests call
// InitDriveTable themselves.
class DevScanInitTest : public testsupport::MachineTest {};

TEST_F(DevScanInitTest, SecondCallEndsTheRunAsAnInternalError) {
  // Decides whether the slots can be compared at the end: in a process where the table was already
  // prepared they may hold the results of earlier scans.
  const bool fresh = DriveTable[0].listLine == nullptr;
  int16_t first = -1;
  const testsupport::ProcessResult r = testsupport::RunProcess(
      [&first] {
        // The first call is left out when the table is already prepared, so that the call below is
        // the repeated one in either case.
        first = DriveTable[0].listLine == nullptr ? InitDriveTable() : 0;
        InitDriveTable();
      },
      [&first] {
        // The first result comes first, then number/flags/state for each slot, with a plus where
        // the list line was allocated.
        std::string slots = std::to_string(first);
        for (const DriveSlot& slot : DriveTable)
          slots += " " + std::to_string(slot.driveNumber) + "/" + std::to_string(slot.formatFlags) +
                   "/" + std::to_string(slot.itemState) + (slot.listLine != nullptr ? "+" : "-");
        return slots;
      });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_EQ(r.err, std::string("Internal Error.") + std::string(64, ' ') + "\r\n" +
                       "DevScan: multiple call" + std::string(79 - 22, ' ') + "\r\n");
  // In a process of its own (as ctest runs it) the first call prepared every slot.
  if (fresh) {
    std::string slots = "0";
    for (int i = 0; i < kDriveSlots; ++i) slots += " -1/0/0+";
    EXPECT_EQ(r.report, slots);
  }
}

TEST_F(DevScanInitTest, ExhaustedHeapEndsTheRunAsAnInternalError) {
  if (DriveTable[0].listLine != nullptr)
    GTEST_SKIP() << "the table was prepared earlier in this process; ctest runs this test alone";
  const testsupport::ProcessResult r = testsupport::RunProcess([] {
    // Leaves room for five list lines at most; the remaining 100 bytes are too few for another of
    // 128, so the twelve slots cannot all be served.
    pc::M().heapLeft = 5 * kListLineSize + 100;
    InitDriveTable();
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_NE(r.err.find("DevScan: malloc()" + std::string(79 - 17, ' ') + "\r\n"), std::string::npos)
      << r.err;
}

}  // namespace
