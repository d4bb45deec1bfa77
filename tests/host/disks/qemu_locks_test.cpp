/*
 * Checks the byte-range locks by which QEMU programs tell each other how they use an image.
 * OtherOpenFile plays the other program by locking chosen bytes; TestQemuLocks turns the locks it
 * meets into a QemuLockUse, QemuWriteConflict words that as a reason not to write, and
 * TakeQemuWriteLocks takes the writer's own locks or fails. The fixture tests then follow the same
 * locks through ImageDisk, to a refused write and to the use recorded at open.
 */
#include "host/disks/qemu_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "host/disks/image_disk.h"
#include "pc/disk_service.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using host::QemuLockUse;
using testsupport::TempImage;

// Another open file of the image holding QEMU's shared locks on the given bytes (the locks of
// an open file description conflict with other open files of the same process too).
class OtherOpenFile {
 public:
  // Read locks can be shared by several holders and need no more than a read-only descriptor. The
  // zeroed struct matters: l_whence 0 counts from the start of the file, and l_pid must be 0 for
  // open file description locks.
  OtherOpenFile(const std::string& path, std::initializer_list<off_t> bytes)
      : fd_(open(path.c_str(), O_RDONLY)) {
    for (off_t at : bytes) {
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_start = at;
      lock.l_len = 1;
      EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &lock), 0) << at;
    }
  }
  // Closing the only descriptor releases the locks, so they last exactly as long as this object.
  ~OtherOpenFile() { close(fd_); }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

struct LockCase {
  const char* holder;
  std::initializer_list<off_t> bytes;
  QemuLockUse use;
  std::string conflict;  // "" where a writer may go on
};

TEST(QemuLocks, AWriterMeetsTheLocksAsQemuDoes) {
  using host::kQemuConsistentRead, host::kQemuWrite, host::kQemuResize;
  // Byte 100 + n says that use n is held, byte 200 + n that it is not shared with others. So {100,
  // 101, 201} gives bits 0 and 1 held and bit 1 unshared. Bit 2 unshared, from byte 202, does not
  // stop a writer, since it holds no such use.
  const LockCase cases[] = {
      {"nobody", {}, {}, ""},
      {"a reader that shares everything (qemu-img info)", {100}, {kQemuConsistentRead, 0}, ""},
      {"a writing qemu-system", {100, 101, 201}, {kQemuConsistentRead | kQemuWrite, kQemuWrite},
       "is being written by another program, which holds QEMU's write lock on it"},
      {"a read-only server of a qcow2 image", {100, 201, 203}, {kQemuConsistentRead, kQemuWrite | kQemuResize},
       "is open in another program that lets no other program write it (QEMU's lock)"},
      {"a program that resizes it", {103}, {kQemuResize, 0}, "is open in another program that may resize it (QEMU's resize lock)"},
      {"a program that lets no other read it", {200}, {0, kQemuConsistentRead},
       "is open in another program that lets no other program read it (QEMU's lock)"},
      {"one that keeps only unchanged writes to itself", {202}, {0, 1 << 2}, ""},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.holder);
    TempImage image(4096);
    OtherOpenFile other(image.Path(), c.bytes);
    const int fd = open(image.Path().c_str(), O_RDWR);
    EXPECT_EQ(host::TestQemuLocks(fd), c.use);
    EXPECT_EQ(host::QemuWriteConflict(c.use, image.Path()), c.conflict);
    // Taking the locks and wording the conflict must agree: the locks are granted exactly where
    // there is no reason to refuse.
    EXPECT_EQ(host::TakeQemuWriteLocks(fd), c.conflict.empty());
    close(fd);
  }
}

// The writer's own locks keep QEMU off: a QEMU that would write the image, or open it
// without letting others write, finds them.
TEST(QemuLocks, AWritersLocksAreWhatQemuRefusesToMeet) {
  TempImage image(4096);
  const int fd = open(image.Path().c_str(), O_RDWR);
  ASSERT_TRUE(host::TakeQemuWriteLocks(fd));
  // Locks do not conflict with the open file that holds them, so a test through fd itself would
  // find nothing.
  const int other = open(image.Path().c_str(), O_RDONLY);
  const QemuLockUse seen = host::TestQemuLocks(other);
  EXPECT_EQ(seen.held, host::kQemuConsistentRead | host::kQemuWrite);
  EXPECT_EQ(seen.unshared, host::kQemuWrite | host::kQemuResize);
  EXPECT_NE(host::QemuWriteConflict(seen, image.Path()), "");
  close(other);
  close(fd);
}

class QemuLockedImageTest : public testsupport::MachineTest {};

TEST_F(QemuLockedImageTest, ARawImageThatQemuWritesIsNotWritten) {
  TempImage image(8 * 512);
  std::string error;
  auto disk = host::ImageDisk::Open(image.Path(), 512, error);
  ASSERT_TRUE(disk) << error;
  // Locked after Open, so the refusal below has to come from a check made when writing, not from
  // what was seen at open.
  OtherOpenFile qemu(image.Path(), {100, 101, 201});
  pc::AttachDisk(0x80, std::move(disk));
  // One sector, with the buffer at offset 0 of the transfer segment. The LBA bytes are not listed
  // and so are 0.
  uint8_t packet[16] = {16, 0, 1, 0, 0, 0, uint8_t(pc::kTransferSegment), uint8_t(pc::kTransferSegment >> 8)};
  std::memset(pc::Address(pc::Far{pc::kTransferSegment, 0}), 0x5A, 512);
  testing::internal::CaptureStderr();
  const pc::DiskOutcome outcome = pc::DiskExtendedWrite(0x80, packet);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pivlorn: '" + image.Path() +
                "' is being written by another program, which holds QEMU's write lock on it; not written\n");
  EXPECT_TRUE(outcome.carry);
  EXPECT_EQ(outcome.status, 0x03);
  EXPECT_EQ(image.ReadAll(), std::vector<uint8_t>(8 * 512, 0));
}

TEST_F(QemuLockedImageTest, TheLocksAtOpenAreKeptForTheReports) {
  TempImage image(8 * 512);
  std::string error;
  {
    OtherOpenFile qemu(image.Path(), {100, 101, 201});
    auto disk = host::ImageDisk::Open(image.Path(), 512, error);
    ASSERT_TRUE(disk) << error;
    EXPECT_EQ(disk->QemuUseAtOpen(), (QemuLockUse{host::kQemuConsistentRead | host::kQemuWrite, host::kQemuWrite}));
  }
  // The block's end closed the other open file and dropped its locks, so a fresh open must find
  // none.
  auto disk = host::ImageDisk::Open(image.Path(), 512, error);
  ASSERT_TRUE(disk) << error;
  EXPECT_FALSE(disk->QemuUseAtOpen().Any());
}

}  // namespace
