/*
 * Checks the listing of surveyed disks and their partitions, both as text and as screen colours.
 * The fixture replaces the global drive table with slots marked unusable, and a test then turns
 * chosen slots into usable ones with prepared list lines. PrintDriveStatus takes the flags and
 * lines from that table and the partitions from the attached memory disks, so slot number and disk
 * number have to match. The table is shared by the whole process and is saved before a test and
 * restored after it.
 */
#include "control/status_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/switches.h"
#include "partition/partition_table.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "survey/classify.h"
#include "survey/drive_table.h"

namespace {

using testsupport::EntryFields;
using testsupport::MbrImage;

class StatusListingTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    common::DisplayMode = 0;
    std::memcpy(saved_table_, survey::DriveTable, sizeof saved_table_);
    saved_count_ = survey::DriveCount;
    for (int k = 0; k < survey::kDriveSlots; ++k) {
      std::snprintf(lines_[k], sizeof lines_[k], " DiskDrive[%2X]   !!! Inaccessible !!!", 0x80 + k);
      // The slot points into lines_, a member of the fixture, so the table must be restored before
      // the fixture is destroyed.
      survey::DriveTable[k] = survey::DriveSlot{-1, 0, lines_[k], 1};
    }
  }
  void TearDown() override {
    // The table as other tests of this process left it (list lines included).
    std::memcpy(survey::DriveTable, saved_table_, sizeof saved_table_);
    survey::DriveCount = saved_count_;
    common::DisplayMode = 0;
  }
  // A usable slot with its list line and flags.
  void Usable(int slot, uint16_t flags, const char* line) {
    std::snprintf(lines_[slot], sizeof lines_[slot], "%s", line);
    // The drive number follows from the slot: slot 2 is drive 0x82.
    survey::DriveTable[slot] = survey::DriveSlot{int16_t(0x80 + slot), flags, lines_[slot], 0};
  }
  char lines_[survey::kDriveSlots][survey::kListLineSize];
  survey::DriveSlot saved_table_[survey::kDriveSlots];
  int16_t saved_count_ = 0;
};

const char kLine80[] =
    " DiskDrive[80]      32 MB (   0 GB)  00010000  IBM  12345678 1024/255/63, 512 ";
const char kLine82[] =
    " DiskDrive[82]       8 MB (   0 GB)  00004000        (none)  1024/255/63, 512 ";
const char kLine83[] =
    " DiskDrive[83]       8 MB (   0 GB)  00004000        (none)  1024/255/63, 512 ";

TEST_F(StatusListingTest, HeaderOnceThenEachUsableDiskWithItsPartitions) {
  host::MemoryDisk& d80 = testsupport::AttachMemoryDisk(0x80, 0x10000);
  EntryFields ntfs;
  ntfs.boot = 0x80;
  ntfs.type = 0x07;
  ntfs.startLba = 0x800;
  ntfs.sectorCount = 0x1000;
  // The temporary image lives until the end of this statement, long enough for Put to read it.
  d80.Put(0, MbrImage({ntfs}).data(), 512);
  testsupport::AttachMemoryDisk(0x82, 0x4000);
  testsupport::AttachMemoryDisk(0x83, 0x4000);
  Usable(0, survey::FmtMbr | survey::FmtIbmBoot, kLine80);
  Usable(2, survey::FmtUnformatted, kLine82);
  Usable(3, survey::FmtUnformatted, kLine83);  // beyond the count: not listed
  // Slots 0 to 2 are in range. Slot 1 is still unusable and leaves no line in the output.
  survey::DriveCount = 3;
  pc::StreamOf(pc::Stream::Out).console = true;  // lines stand on screen as on DOS

  EXPECT_EQ(control::PrintDriveStatus(), 0);
  // Each drive line appears without its leading space, hence the + 1. The partition has 0x1000
  // sectors of 512 bytes, 2 MB; it starts at 800 hex, and its end is printed as the next free
  // sector, 800 + 1000 = 1800, followed by "-1".
  EXPECT_EQ(Out(),
            "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n" +
                std::string(kLine80 + 1) + "\r\n" +
                "  Partition[0]:      2 MB,      800~    1800-1 [A]  [07]=NTFS (Microsoft)    \r\n" +
                std::string(kLine82 + 1) + "\r\n" + "    Unformatted\r\n");
  EXPECT_EQ(Err(), "");
  // The drive lines in white, the partition lines in light grey.
  EXPECT_EQ(pc::Cell(0, 0)[1], 0x07);
  // A cell holds the character first and its colour attribute second; the arguments are column and
  // row.
  EXPECT_EQ(pc::Cell(0, 1)[0], 'D');
  EXPECT_EQ(pc::Cell(0, 1)[1], 0x0F);
  EXPECT_EQ(pc::Cell(0, 2)[1], 0x07);
  EXPECT_EQ(pc::Cell(0, 3)[1], 0x0F);
}

TEST_F(StatusListingTest, HeaderFollowsTheDisplayModeAndEmptySlotsPrintNothing) {
  // With both bits set, "Boundary" and "Cylinder" replace "Start ~ End", and the header is printed
  // even though no disk follows.
  common::DisplayMode = common::CylinderDisplay | common::BlockDisplay;
  survey::DriveCount = 4;  // all four slots below the count are unusable
  EXPECT_EQ(control::PrintDriveStatus(), 0);
  EXPECT_EQ(Out(), "DiskPartition   Capacity  Boundary   Cylinder  Boot  ID  FileSystem\r\n");
}

}  // namespace
