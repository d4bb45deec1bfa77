/*
 * Checks how host disks and image files become the machine's drives: the order and choice of
 * device names, the probe of a path, and the attach itself. Host disks are played by temporary
 * folders, one holding a size file for each device name and one standing for the device nodes. The
 * attach tests fill host::Options, call AttachDisks or AttachMachineDisks and read the result back
 * from the machine through pc::AttachedDiskAt, pc::LegacyGeometryOf or pc::M(). Slot n of the
 * options is drive 0x80 + n, so a slot left empty leaves a gap in the drive numbers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/disks/read_only_disk.h"
#include "host/machine/attach.h"
#include "host/machine/own_disks.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::TempImage;

// Digits compare as numbers and a shorter letter suffix comes first: nvme2n1 before nvme10n1, sdz
// before sdaa. A plain string sort would put loop10 before loop2 and sdaa right after sda.
TEST(HostDiskOrder, AsABiosNumbersItsDisks) {
  std::vector<std::string> names = {"sdaa", "sdb", "nvme10n1", "sda", "nvme2n1", "sdz",
                                    "vda", "mmcblk0", "hda", "nvme0n1", "loop1", "loop10", "loop2"};
  std::sort(names.begin(), names.end(), host::HostDiskBefore);
  const std::vector<std::string> expected = {"hda", "loop1", "loop2", "loop10", "mmcblk0", "nvme0n1",
                                             "nvme2n1", "nvme10n1", "sda", "sdb", "sdz", "sdaa", "vda"};
  EXPECT_EQ(names, expected);
}

TEST(HostDiskList, WholeDisksWithoutVirtualOrEmptyOnes) {
  TempImage scratch(0);
  const std::string sys = scratch.Folder() + "/block";
  // Makes one device: a folder with its size and, for a loop device with an image behind it,
  // loop/backing_file. That file is the only thing that sets loop3 apart from loop4 below.
  const auto entry = [&](const std::string& name, const char* size, bool backed = false) {
    std::filesystem::create_directories(sys + "/" + name);
    std::ofstream(sys + "/" + name + "/size") << size << "\n";
    if (backed) {
      std::filesystem::create_directories(sys + "/" + name + "/loop");
      std::ofstream(sys + "/" + name + "/loop/backing_file") << "/tmp/x\n";
    }
  };
  entry("sdb", "1000");
  entry("sda", "2000");
  entry("nvme0n1", "3000");
  // From here to md127 the sizes are not zero, so only the kind of device can keep these out of
  // the list.
  entry("sr0", "2000");
  entry("ram0", "8192");
  entry("zram0", "8192");
  entry("dm-0", "8192");
  entry("md127", "8192");
  entry("loop0", "0");
  entry("loop3", "4096", true);
  entry("loop4", "4096");      // a loop device without backing
  entry("sdc", "0");           // a card reader without a card
  // Sorted as well as filtered: sdb was made before sda and comes out after it.
  const std::vector<std::string> expected = {"loop3", "nvme0n1", "sda", "sdb"};
  EXPECT_EQ(host::ListHostDisks(sys), expected);
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(host::ListHostDisks(scratch.Folder() + "/none").empty());
}

// Adds nothing to MachineTest; it gives the attach tests a suite name of their own.
class AttachDisksTest : public testsupport::MachineTest {};

TEST_F(AttachDisksTest, ForcedGeometryAndSectorSizeOfImages) {
  TempImage a(64 * 512, "a.img"), b(16 * 4096, "b.img");
  host::Options options;
  options.diskPaths[0] = a.Path();
  options.diskPaths[3] = b.Path();
  // Counts the paths that are set, not the highest slot: slots 0 and 3 make 2.
  options.diskCount = 2;
  // 4 * 2 * 8 = 64 sectors, exactly the size of the image.
  options.geometry[0] = pc::LegacyGeometry{4, 2, 8};
  options.sectorSize[3] = 4096;
  std::string error;
  ASSERT_TRUE(host::AttachDisks(options, error)) << error;
  EXPECT_EQ(pc::LegacyGeometryOf(0x80), (pc::LegacyGeometry{4, 2, 8}));
  EXPECT_EQ(pc::AttachedDiskAt(0x80)->TotalSectors(), 64u);
  EXPECT_EQ(pc::AttachedDiskAt(0x81), nullptr);
  ASSERT_NE(pc::AttachedDiskAt(0x83), nullptr);
  EXPECT_EQ(pc::AttachedDiskAt(0x83)->BytesPerSector(), 4096);
  EXPECT_EQ(pc::AttachedDiskAt(0x83)->TotalSectors(), 16u);
  // A cylinder of 16 heads and 63 sectors holds 1008 sectors. The 16 sectors here fill only part
  // of one, and the count is still 1, not 0.
  EXPECT_EQ(pc::LegacyGeometryOf(0x83), (pc::LegacyGeometry{1, 16, 63}));  // by size
}

// Each slot is decided before it is attached: the layers of the run see the disk with its
// origin, the geometry --geometry-from chose keeps its source, and the machine holds the
// layered disk.
TEST_F(AttachDisksTest, LayersAndGeometryAreDecidedBeforeTheAttach) {
  TempImage a(64 * 512, "a.img"), b(128 * 512, "b.img");
  host::Options options;
  options.diskPaths[0] = a.Path();
  options.diskPaths[2] = b.Path();
  options.diskCount = 2;
  options.geometryFrom = host::GeometryFrom::Size;
  std::vector<std::string> seen;
  // Takes over the slot's disk and returns the one to attach in its place. The ReadOnlyDisk
  // wrapper serves as a mark: finding it in the machine further down proves that the returned disk
  // was attached, not the bare image.
  const host::DiskLayers layers = [&seen](int slot, const host::DriveOrigin& origin, std::unique_ptr<pc::Disk> disk) {
    EXPECT_EQ(pc::AttachedDiskAt(uint8_t(0x80 + slot)), nullptr);  // not yet attached
    seen.push_back(std::to_string(slot) + " " + origin.path);
    return std::unique_ptr<pc::Disk>(std::make_unique<host::ReadOnlyDisk>(std::move(disk)));
  };
  std::string error;
  host::DiskProbes probes = host::ProbeDiskPaths(options);
  ASSERT_TRUE(host::AttachDisks(options, probes, layers, error)) << error;
  // One call for each filled slot, in slot order; the empty slot 1 gets none.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 " + a.Path(), "2 " + b.Path()}));
  for (const int slot : {0, 2}) {
    EXPECT_NE(dynamic_cast<host::ReadOnlyDisk*>(pc::AttachedDiskAt(uint8_t(0x80 + slot))), nullptr);
    // The wrapper hides the image's own type, yet the source of the geometry still reads as Size.
    EXPECT_EQ(pc::M().disks[size_t(slot)].legacySource, pc::GeometrySource::Size);
    EXPECT_EQ(host::OriginOf(slot).kind, host::DriveKind::ImageFile);
  }
  EXPECT_EQ(pc::LegacyGeometryOf(0x82), (pc::LegacyGeometry{1, 16, 63}));
}

// The probe made before anything is attached decides the hand-over to the NBD build: an NBD
// URI needs it; an emulator image (served by qemu-nbd to the run's own client), a raw image, a
// damaged image (refused when it is opened) and a missing file do not.
TEST(DiskProbe, TellsWhichPathsNeedTheNbdClient) {
  TempImage raw(64 * 512, "raw.img"), qcow2(4096, "disk.qcow2"), vdi(4096, "disk.vdi");
  qcow2.Write(0, {'Q', 'F', 'I', 0xFB});
  vdi.Write(64, {0x7F, 0x10, 0xDA, 0xBE, 0x00, 0x00, 0x02, 0x00});  // version 2.0: unknown
  struct Case {
    std::string path;
    bool needs;
    bool refused;
  };
  const Case cases[] = {
      {raw.Path(), false, false},
      {qcow2.Path(), false, false},
      {vdi.Path(), false, true},
      {raw.Folder() + "/missing.img", false, false},
      {"nbd+unix:///export?socket=/nowhere", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const host::PathProbe probe = host::ProbeDiskPath(c.path);
    EXPECT_EQ(host::NeedsNbdClient(probe), c.needs);
    // A missing file is no error at this stage: its probe carries no text, and the failure comes
    // from AttachDisks, as APathThatCannotBeOpenedIsAnError shows.
    EXPECT_EQ(!probe.error.empty(), c.refused) << probe.error;
  }
  host::Options options;
  options.diskPaths[0] = raw.Path();
  options.diskPaths[5] = qcow2.Path();
  options.diskCount = 2;
  const host::DiskProbes probes = host::ProbeDiskPaths(options);
  // Slots without a path hold no probe, so code that walks the slots has to test each one before
  // using it.
  EXPECT_TRUE(probes.slots[0] && probes.slots[5] && !probes.slots[1]);
  EXPECT_FALSE(host::NeedsNbdClient(probes));
  options.diskPaths[6] = "nbd+unix:///export?socket=/nowhere";
  options.diskCount = 3;
  // One NBD URI is enough to decide for the whole set, even beside a raw and a qcow2 image.
  EXPECT_TRUE(host::NeedsNbdClient(host::ProbeDiskPaths(options)));
}

TEST_F(AttachDisksTest, APathThatCannotBeOpenedIsAnError) {
  TempImage a(512);
  host::Options options;
  options.diskPaths[1] = a.Folder() + "/gone.img";
  options.diskCount = 1;
  std::string error;
  EXPECT_FALSE(host::AttachDisks(options, error));
  // The message carries both the path as given and the system's reason.
  EXPECT_EQ(error, "cannot open '" + a.Folder() + "/gone.img': No such file or directory");
}

// The machine's own disks: one that cannot be opened is named on standard error and leaves its
// drive without a disk; the drives keep their numbers.
TEST_F(AttachDisksTest, MachineDisksThatCannotBeOpenedAreNamed) {
  TempImage scratch(0);
  const std::string sys = scratch.Folder() + "/block", dev = scratch.Folder() + "/dev";
  for (const char* name : {"sda", "sdb", "sdc"}) {
    std::filesystem::create_directories(sys + "/" + name);
    // A size above zero gets the three names listed; with 0 they would be left out as empty and
    // never opened.
    std::ofstream(sys + "/" + name + "/size") << "2048\n";
  }
  std::filesystem::create_directories(dev);
  // sda and sdc do exist, as a plain file and a folder, so it is their type that has to be
  // refused.
  std::ofstream(dev + "/sda") << "not a device";  // sdb is missing
  std::filesystem::create_directories(dev + "/sdc");
  testing::internal::CaptureStderr();
  host::AttachMachineDisks(host::Options{}, {}, sys, dev);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pivlorn: cannot open '" + dev + "/sda': not a block device; skipped\n"
            "pivlorn: cannot open '" + dev + "/sdb': No such file or directory; skipped\n"
            "pivlorn: cannot open '" + dev + "/sdc': not a block device; skipped\n");
  // Drives 0x80 to 0x8B, twelve in all.
  for (int drive = 0x80; drive < 0x8C; ++drive) EXPECT_EQ(pc::AttachedDiskAt(uint8_t(drive)), nullptr);
}

TEST_F(AttachDisksTest, NoDisksAttachesNothing) {
  host::Options options;
  options.noDisks = true;
  std::string error;
  // Having no disks is a success, not an error.
  ASSERT_TRUE(host::AttachDisks(options, error));
  for (int drive = 0x80; drive < 0x8C; ++drive) EXPECT_EQ(pc::AttachedDiskAt(uint8_t(drive)), nullptr);
}

TEST_F(AttachDisksTest, ReadOnlyKeepsTheGeometryAndTheContents) {
  TempImage a(64 * 512);
  a.Write(0, {0xEB, 0x3C});
  host::Options options;
  options.diskPaths[0] = a.Path();
  options.diskCount = 1;
  options.readOnly = true;
  // 2 * 4 * 8 = 64 sectors, again the whole image; the forced values have to survive the read-only
  // option.
  options.geometry[0] = pc::LegacyGeometry{2, 4, 8};
  std::string error;
  ASSERT_TRUE(host::AttachDisks(options, error));
  pc::Disk* disk = pc::AttachedDiskAt(0x80);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(pc::LegacyGeometryOf(0x80), (pc::LegacyGeometry{2, 4, 8}));
  uint8_t sector[512];
  EXPECT_FALSE(disk->Read(0, 1, sector).carry);
  EXPECT_EQ(sector[0], 0xEB);
  // The buffer still holds the sector just read, so even a write that got through would put back
  // the same bytes.
  EXPECT_EQ(disk->Write(0, 1, sector).status, 0x03);
}

}  // namespace
