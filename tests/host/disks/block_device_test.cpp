/*
 * Runs host::BlockDevice against real loop devices laid over temporary image files: the sizes the
 * kernel reports, writes that arrive in the image, and the refusal when another holder has the
 * device exclusively. LoopDevice asks losetup for a device and leaves its path empty on failure,
 * and each test then skips itself. The image is declared before the loop device and any kept disks
 * after it, so destruction closes the disks, detaches the device and drops the image last.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/disks/block_device.h"
#include "host/machine/open_disk.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::TempImage;

// A loop device over an image, detached at the end; skipped where none can be set up.
class LoopDevice {
 public:
  LoopDevice(const std::string& image, int sectorSize) {
    const std::string command = "losetup --find --show --sector-size " + std::to_string(sectorSize) +
                                " '" + image + "' 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[256] = {};
      // With --show, losetup prints the path of the device it picked. That line becomes path_; the
      // loop further down strips its newline, and a failed exit status clears it again.
      if (std::fgets(line, sizeof line, pipe) != nullptr) path_ = line;
      if (pclose(pipe) != 0) path_.clear();
    }
    while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
  }
  ~LoopDevice() {
    if (!path_.empty()) {
      const std::string command = "losetup -d '" + path_ + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0) { /* left attached; the kernel frees it later */ }
    }
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(BlockDevice, SizeAndSectorSizeFromTheKernel) {
  for (int sectorSize : {512, 4096}) {
    TempImage image(1024 * 1024);
    // The mark lies at the start of sector 2 for either size, byte 1024 or 8192, so a read that
    // assumed the wrong sector size would miss it.
    image.Write(2 * uint64_t(sectorSize), {0x42});
    LoopDevice loop(image.Path(), sectorSize);
    if (loop.Path().empty()) GTEST_SKIP() << "no loop device can be set up here";
    std::string error;
    auto disk = host::BlockDevice::Open(loop.Path(), error);
    ASSERT_NE(disk, nullptr) << error;
    EXPECT_EQ(disk->BytesPerSector(), sectorSize);
    EXPECT_EQ(disk->TotalSectors(), uint64_t(1024 * 1024 / sectorSize));
    std::vector<uint8_t> sector(size_t(sectorSize), 0);
    EXPECT_FALSE(disk->Read(2, 1, sector.data()).carry);
    EXPECT_EQ(sector[0], 0x42);
  }
}

TEST(BlockDevice, WritesReachTheDeviceUnlessItIsHeldExclusively) {
  TempImage image(1024 * 1024);
  LoopDevice loop(image.Path(), 512);
  if (loop.Path().empty()) GTEST_SKIP() << "no loop device can be set up here";
  std::string error;
  auto disk = host::BlockDevice::Open(loop.Path(), error);
  ASSERT_NE(disk, nullptr) << error;
  std::vector<uint8_t> sector(512, 0x6B);
  // This first write makes disk hold the device exclusively, and it keeps that hold until
  // disk.reset(); the refusals below depend on it.
  ASSERT_FALSE(disk->Write(5, 1, sector.data()).carry);
  EXPECT_EQ(image.Read(5 * 512, 512), sector);

  // Another program holds the device (as a mount does): the write is refused.
  auto second = host::BlockDevice::Open(loop.Path(), error);
  ASSERT_NE(second, nullptr) << error;
  testing::internal::CaptureStderr();
  const pc::DiskOutcome refused = second->Write(6, 1, sector.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pivlorn: '" + loop.Path() + "' is in use (mounted, or held by another program); not written\n");
  EXPECT_TRUE(refused.carry);
  EXPECT_EQ(refused.status, 0x03);
  EXPECT_EQ(image.Read(6 * 512, 512), std::vector<uint8_t>(512, 0));

  // A dry run's first write is refused alike, with the same line, and opens nothing for
  // writing.
  auto third = host::BlockDevice::Open(loop.Path(), error);
  ASSERT_NE(third, nullptr) << error;
  testing::internal::CaptureStderr();
  const pc::DiskOutcome rehearsed = third->RehearseWrite(6, sector.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pivlorn: '" + loop.Path() + "' is in use (mounted, or held by another program); not written\n");
  EXPECT_EQ(rehearsed.status, 0x03);
  disk.reset();  // the holder lets go: now the rehearsal finds nothing in the way
  auto fourth = host::BlockDevice::Open(loop.Path(), error);
  ASSERT_NE(fourth, nullptr) << error;
  EXPECT_FALSE(fourth->RehearseWrite(6, sector.data()).carry);
  // With O_EXCL and no O_CREAT, Linux refuses to open a block device that is held exclusively. The
  // other disks are still open here, so success shows that none of them holds it.
  const int exclusive = open(loop.Path().c_str(), O_RDONLY | O_EXCL);
  EXPECT_GE(exclusive, 0) << "the rehearsal keeps nothing open";
  if (exclusive >= 0) close(exclusive);
}

TEST(BlockDevice, SectorSizeOptionDoesNotApplyToADevice) {
  TempImage image(1024 * 1024);
  LoopDevice loop(image.Path(), 512);
  if (loop.Path().empty()) GTEST_SKIP() << "no loop device can be set up here";
  std::string error;
  EXPECT_EQ(host::OpenDiskPath(loop.Path(), 4096, error), nullptr);
  EXPECT_EQ(error, "--sector-size does not apply to the block device '" + loop.Path() +
                       "' (its sector size comes from the kernel)");
  // A size of 0 means that none was given, so the same device opens.
  EXPECT_NE(host::OpenDiskPath(loop.Path(), 0, error), nullptr);
}

}  // namespace
