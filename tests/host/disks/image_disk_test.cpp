/*
 * Drives host::ImageDisk through the emulated disk service at drive 80h, with temporary files as
 * images. The fixture attaches an image, and Transfer then moves sectors between it and the guest
 * memory that Buffer() returns, so a test fills or inspects that memory around a call. The
 * outcomes checked are the carry and a status: 0x01 for a range past the end, 0x03 for a refused
 * write, 0x20 for sectors the host file no longer holds. The last test calls Open directly and
 * compares the reasons it gives for refusing a path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "host/machine/attach.h"
#include "host/disks/image_disk.h"
#include "pc/disk_service.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::TempImage;

class ImageDiskTest : public testsupport::MachineTest {
 protected:
  // Attaches the image at 80h; false when it cannot be opened.
  static bool Attach(const TempImage& image, uint16_t bytesPerSector = 512) {
    std::string error;
    auto disk = host::ImageDisk::Open(image.Path(), bytesPerSector, error);
    if (!disk) return false;
    pc::AttachDisk(0x80, std::move(disk));
    return true;
  }
  // The sector count is the 8-byte little-endian value at offset 16. Folding it in from the
  // highest byte down gives the same number on a host of either byte order. The leading 30 tells
  // the service how large the buffer is.
  static uint64_t Total() {
    uint8_t result[30] = {30, 0};
    EXPECT_FALSE(pc::DiskGetExtendedParameters(0x80, result).carry);
    uint64_t total = 0;
    for (int b = 7; b >= 0; --b) total = (total << 8) | result[16 + b];
    return total;
  }
  // A little-endian word at offset 24. The outcome is not looked at here; the test that uses this
  // has already checked the same call through Total().
  static uint16_t SectorSize() {
    uint8_t result[30] = {30, 0};
    pc::DiskGetExtendedParameters(0x80, result);
    return uint16_t(result[24] | (result[25] << 8));
  }
  // Fills a 16-byte disk address packet: the count at 2, the buffer's offset at 4 (left 0), its
  // segment at 6 and the 64-bit LBA at 8, low byte first. The data therefore lands at, or comes
  // from, the start of Buffer().
  static pc::DiskOutcome Transfer(bool write, uint64_t lba, uint16_t count) {
    uint8_t packet[16] = {16, 0};
    packet[2] = uint8_t(count);
    packet[3] = uint8_t(count >> 8);
    packet[6] = uint8_t(pc::kTransferSegment);
    packet[7] = uint8_t(pc::kTransferSegment >> 8);
    for (int b = 0; b < 8; ++b) packet[8 + b] = uint8_t(lba >> (8 * b));
    return write ? pc::DiskExtendedWrite(0x80, packet) : pc::DiskExtendedRead(0x80, packet);
  }
  static uint8_t* Buffer() { return pc::Address(pc::Far{pc::kTransferSegment, 0}); }
};

TEST_F(ImageDiskTest, TotalIsTheSizeInWholeSectors) {
  struct Case {
    uint64_t bytes;
    uint16_t sectorSize;
    uint64_t total;
  };
  // The last case guards the width of the total: 2^41 bytes / 512 is 2^32, which cut to 32 bits
  // would read as 0.
  const Case cases[] = {
      {1024 * 1024, 512, 2048},
      {3 * 512, 512, 3},            // smaller than 4 sectors
      {3 * 512 + 100, 512, 3},      // a tail of less than a sector is not counted
      {512, 512, 1},
      {1024 * 1024, 4096, 256},
      {4096 * 3 + 512, 4096, 3},
      {uint64_t(1) << 41, 512, uint64_t(1) << 32},  // sparse: 2^32 sectors cost nothing
  };
  for (const Case& c : cases) {
    // The cases share drive 80h, so the machine is reset before the next image is attached there.
    pc::ResetMachine();
    TempImage image(c.bytes);
    ASSERT_TRUE(Attach(image, c.sectorSize));
    EXPECT_EQ(Total(), c.total) << c.bytes;
    EXPECT_EQ(SectorSize(), c.sectorSize);
  }
}

TEST_F(ImageDiskTest, ReadsSectorsAndRefusesTransfersPastTheEnd) {
  TempImage image(4 * 4096);
  std::vector<uint8_t> bytes(4096, 0xA5);
  bytes[0] = 0x11;
  image.Write(3 * 4096, bytes);
  ASSERT_TRUE(Attach(image, 4096));
  EXPECT_FALSE(Transfer(false, 3, 1).carry);
  EXPECT_EQ(Buffer()[0], 0x11);
  EXPECT_EQ(Buffer()[4095], 0xA5);
  // Sector 3 starts with 0x11, so a refused read that had still copied its valid first half would
  // overwrite the 0x77 at the start.
  std::memset(Buffer(), 0x77, 8192);
  const pc::DiskOutcome past = Transfer(false, 3, 2);
  EXPECT_TRUE(past.carry);
  EXPECT_EQ(past.status, 0x01);
  EXPECT_EQ(Buffer()[0], 0x77);  // nothing transferred
  // Four sectors make LBA 3 the last one, so LBA 4 is out of range even for a single sector. A
  // write there is refused too, it does not extend the file.
  EXPECT_EQ(Transfer(false, 4, 1).status, 0x01);
  EXPECT_EQ(Transfer(true, 4, 1).status, 0x01);
}

TEST_F(ImageDiskTest, AShrunkImageFailsWithAControllerFailure) {
  TempImage image(8 * 512);
  ASSERT_TRUE(Attach(image));
  ASSERT_EQ(truncate(image.Path().c_str(), 2 * 512), 0);
  // The disk still counts 8 sectors, so LBA 1 and 2 pass the range check. LBA 2 starts at byte
  // 1024, exactly the new end of the file, and the failure is 0x20 and not the 0x01 of a bad
  // range.
  const pc::DiskOutcome outcome = Transfer(false, 1, 2);  // the second sector is gone
  EXPECT_TRUE(outcome.carry);
  EXPECT_EQ(outcome.status, 0x20);
}

TEST_F(ImageDiskTest, WritesReachTheFileUnderAnExclusiveLock) {
  TempImage image(8 * 512);
  ASSERT_TRUE(Attach(image));
  std::memset(Buffer(), 0x5A, 1024);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Transfer(true, 6, 2).carry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(image.Read(6 * 512, 1024), std::vector<uint8_t>(1024, 0x5A));
  EXPECT_EQ(image.Read(5 * 512, 1), std::vector<uint8_t>(1, 0));
  // While the disk is open for writing, no one else gets the lock.
  const int other = open(image.Path().c_str(), O_RDONLY);
  // flock belongs to the open file, so a second open in this same process conflicts just as
  // another process would.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(ImageDiskTest, AnImageHeldByAnotherProcessIsNotWritten) {
  TempImage image(8 * 512);
  ASSERT_TRUE(Attach(image));
  const int holder = open(image.Path().c_str(), O_RDONLY);
  // The lock succeeds although the disk is already attached: attaching takes no exclusive lock,
  // the first write tries to.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  std::memset(Buffer(), 0x5A, 512);
  testing::internal::CaptureStderr();
  const pc::DiskOutcome first = Transfer(true, 0, 1);
  const pc::DiskOutcome second = Transfer(true, 1, 1);
  // Two writes are refused but one line is printed: the message is not repeated, while the status
  // comes back each time.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pivlorn: '" + image.Path() + "' is held by another process; not written\n");
  EXPECT_TRUE(first.carry);
  EXPECT_EQ(first.status, 0x03);
  EXPECT_EQ(second.status, 0x03);
  EXPECT_EQ(image.Read(0, 1024), std::vector<uint8_t>(1024, 0));
  close(holder);
}

TEST_F(ImageDiskTest, AnImageThatCannotBeOpenedForWritingIsNotWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
  TempImage image(8 * 512);
  ASSERT_EQ(chmod(image.Path().c_str(), 0444), 0);
  // Attaching needs read access only, so mode 0444 does not matter until the first write.
  ASSERT_TRUE(Attach(image));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Transfer(true, 0, 1).status, 0x03);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pivlorn: cannot open '" + image.Path() + "' for writing: Permission denied; not written\n");
}

TEST_F(ImageDiskTest, ReadOnlyRefusesEveryWrite) {
  TempImage image(8 * 512);
  host::Options options;
  options.diskPaths[0] = image.Path();
  options.diskCount = 1;
  options.readOnly = true;
  std::string error;
  ASSERT_TRUE(host::AttachDisks(options, error)) << error;
  std::memset(Buffer(), 0x5A, 512);
  testing::internal::CaptureStderr();
  const pc::DiskOutcome outcome = Transfer(true, 0, 1);
  // A refusal that the option asked for is silent, unlike a lock or permission failure, though the
  // status is the same 0x03.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(outcome.carry);
  EXPECT_EQ(outcome.status, 0x03);
  EXPECT_FALSE(Transfer(false, 0, 1).carry);
  EXPECT_EQ(image.Read(0, 512), std::vector<uint8_t>(512, 0));
  // The image was never opened for writing: another process may lock it.
  const int other = open(image.Path().c_str(), O_RDONLY);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// Refused at once with the reason: no file, a folder, a FIFO nobody writes to (it must not
// block), a character device, an image smaller than one sector.
TEST_F(ImageDiskTest, OpeningFailsWithTheReason) {
  TempImage image(100);
  // One byte short of a 4096-byte sector, the largest size that must still be refused.
  TempImage large(4095);
  const std::string fifo = image.Folder() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    uint16_t sectorSize;
    std::string error;
  };
  // Begins with the closing quote, because the path stands in front of it in each message.
  const std::string neither = "' is neither a disk image file nor a block device";
  const Case cases[] = {
      {image.Folder() + "/missing.img", 512, "cannot open '" + image.Folder() + "/missing.img': No such file or directory"},
      {image.Folder(), 512, "'" + image.Folder() + neither},
      {fifo, 512, "'" + fifo + neither},
      {"/dev/null", 512, "'/dev/null" + neither},
      {image.Path(), 512, "'" + image.Path() + "' is smaller than one sector (100 bytes, sectors of 512)"},
      {large.Path(), 4096, "'" + large.Path() + "' is smaller than one sector (4095 bytes, sectors of 4096)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(host::ImageDisk::Open(c.path, c.sectorSize, error), nullptr) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
