// The write path that image files and block devices share: no write over a sector that another
// program changed since it was read, no write of bytes the medium already holds, and the list
// of the sectors written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host/machine/attach.h"
#include "host/undo/closing_lines.h"
#include "host/disks/image_disk.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::TempImage;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSectors = 16;

Bytes Filled(uint8_t value, size_t sectors = 1) { return Bytes(512 * sectors, value); }

std::unique_ptr<host::ImageDisk> OpenImage(const TempImage& image) {
  std::string error;
  auto disk = host::ImageDisk::Open(image.Path(), 512, error);
  EXPECT_NE(disk, nullptr) << error;
  return disk;
}

Bytes ReadSector(host::FileDisk& disk, uint64_t lba) {
  Bytes sector(512);
  EXPECT_FALSE(disk.Read(lba, 1, sector.data()).carry) << lba;
  return sector;
}

std::string ChangedLine(const TempImage& image) {
  return "pivlorn: '" + image.Path() + "' was changed by another program since it was read; not written\n";
}

// Another program's change between the program's reads and its writes. Each case reads some
// sectors, lets "another program" change the image, then writes sector 3 and sector 5.
struct ChangeCase {
  const char* name;
  std::function<void(host::FileDisk&, const TempImage&)> readsAndChange;
  bool refused;
};

const ChangeCase kChangeCases[] = {
    {"ServedSectorChanged",
     [](host::FileDisk& d, const TempImage& image) {
       ReadSector(d, 0);
       image.Write(0, {0xEE});
     },
     true},
    // Every sector served counts, not only the ones written.
    {"ServedSectorChangedFarFromTheWrites",
     [](host::FileDisk& d, const TempImage& image) {
       for (uint64_t lba : {0, 1, 2, 9}) ReadSector(d, lba);
       image.Write(9 * 512 + 511, {0x01});
     },
     true},
    {"SectorNeverServedChanged",
     [](host::FileDisk& d, const TempImage& image) {
       ReadSector(d, 0);
       image.Write(7 * 512, {0xEE});
     },
     false},
    // Served twice with different bytes: what the program decided on is not what it last read.
    {"ChangedBetweenTwoReads",
     [](host::FileDisk& d, const TempImage& image) {
       ReadSector(d, 0);
       image.Write(0, {0xEE});
       ReadSector(d, 0);
     },
     true},
    {"ChangedAndChangedBack",
     [](host::FileDisk& d, const TempImage& image) {
       ReadSector(d, 0);
       image.Write(0, {0xEE});
       image.Write(0, {0x00});
     },
     false},
    {"ImageShrankBelowAServedSector",
     [](host::FileDisk& d, const TempImage& image) {
       ReadSector(d, 12);
       ASSERT_EQ(truncate(image.Path().c_str(), 8 * 512), 0);
     },
     true},
    {"MultiSectorReadServesEachSector",
     [](host::FileDisk& d, const TempImage& image) {
       Bytes four(4 * 512);
       ASSERT_FALSE(d.Read(8, 4, four.data()).carry);
       image.Write(10 * 512 + 7, {0x42});
     },
     true},
};

class ChangedSinceReadTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedSinceReadTest, RefusesEveryWriteAndWritesNothing) {
  const ChangeCase& c = GetParam();
  TempImage image(kSectors * 512);
  auto disk = OpenImage(image);
  ASSERT_NE(disk, nullptr);
  c.readsAndChange(*disk, image);
  const Bytes before = image.ReadAll();

  testing::internal::CaptureStderr();
  const pc::DiskOutcome first = disk->Write(3, 1, Filled(0x33).data());
  const pc::DiskOutcome second = disk->Write(5, 1, Filled(0x55).data());
  const std::string err = testing::internal::GetCapturedStderr();

  if (c.refused) {
    EXPECT_EQ(err, ChangedLine(image));  // one line, at the first write
    EXPECT_TRUE(first.carry);
    EXPECT_EQ(first.status, 0x03);
    EXPECT_TRUE(second.carry);
    EXPECT_EQ(second.status, 0x03);
    EXPECT_EQ(image.ReadAll(), before);
    EXPECT_TRUE(disk->Written().empty());
  } else {
    EXPECT_EQ(err, "");
    EXPECT_FALSE(first.carry);
    EXPECT_FALSE(second.carry);
    EXPECT_EQ(image.Read(3 * 512, 512), Filled(0x33));
    EXPECT_EQ(image.Read(5 * 512, 512), Filled(0x55));
    EXPECT_EQ(disk->Written(), (std::vector<uint64_t>{3, 5}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedSinceReadTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sector read after the first write and changed by another program before the program
// writes it is refused as well; what was written before stays written.
TEST(FileDiskWrites, AChangeAfterTheFirstWriteRefusesTheLaterWrites) {
  TempImage image(kSectors * 512);
  auto disk = OpenImage(image);
  ASSERT_NE(disk, nullptr);
  ReadSector(*disk, 0);
  ASSERT_FALSE(disk->Write(0, 1, Filled(0x10).data()).carry);
  ReadSector(*disk, 6);
  image.Write(6 * 512, {0xEE});
  testing::internal::CaptureStderr();
  EXPECT_EQ(disk->Write(6, 1, Filled(0x66).data()).status, 0x03);
  EXPECT_EQ(disk->Write(7, 1, Filled(0x77).data()).status, 0x03);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ChangedLine(image));
  EXPECT_EQ(image.Read(6 * 512, 2), (Bytes{0xEE, 0x00}));
  EXPECT_EQ(image.Read(7 * 512, 512), Filled(0x00));
  EXPECT_EQ(disk->Written(), (std::vector<uint64_t>{0}));
  // The program's own write is no change: reading it back and writing again is fine.
  TempImage other(kSectors * 512);
  auto again = OpenImage(other);
  ASSERT_NE(again, nullptr);
  ReadSector(*again, 0);
  ASSERT_FALSE(again->Write(0, 1, Filled(0x10).data()).carry);
  EXPECT_EQ(ReadSector(*again, 0), Filled(0x10));
  EXPECT_FALSE(again->Write(0, 1, Filled(0x20).data()).carry);
  EXPECT_EQ(other.Read(0, 512), Filled(0x20));
}

// The comparison is made with the lock held: an image that another process holds is refused
// for that reason, before anything is read again.
TEST(FileDiskWrites, TheLockComesBeforeTheComparison) {
  TempImage image(kSectors * 512);
  auto disk = OpenImage(image);
  ASSERT_NE(disk, nullptr);
  ReadSector(*disk, 0);
  image.Write(0, {0xEE});
  const int holder = open(image.Path().c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(disk->Write(3, 1, Filled(0x33).data()).status, 0x03);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pivlorn: '" + image.Path() + "' is held by another process; not written\n");
  close(holder);
}

// The file's modification time in nanoseconds.
int64_t ModifiedAt(const TempImage& image) {
  struct stat st {};
  EXPECT_EQ(stat(image.Path().c_str(), &st), 0);
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Bytes that the medium already holds are not written: the write succeeds, the file is not
// touched (its modification time stays), and the sector is not listed as written.
TEST(FileDiskWrites, UnchangedSectorsAreAcknowledgedWithoutAWrite) {
  TempImage image(kSectors * 512);
  image.Write(2 * 512, Filled(0x22, 3));
  auto disk = OpenImage(image);
  ASSERT_NE(disk, nullptr);
  Bytes three(3 * 512);
  ASSERT_FALSE(disk->Read(2, 3, three.data()).carry);
  const int64_t before = ModifiedAt(image);
  usleep(20000);  // a later write would show a later time

  EXPECT_FALSE(disk->Write(3, 1, Filled(0x22).data()).carry);
  EXPECT_FALSE(disk->Write(9, 1, Filled(0x00).data()).carry);  // a sector never read
  EXPECT_EQ(ModifiedAt(image), before);
  EXPECT_TRUE(disk->Written().empty());

  // Of a three-sector write only the sectors that differ are written, in order.
  Bytes mixed = Filled(0x22, 3);
  mixed[0] = 0x01;
  mixed[2 * 512 + 5] = 0x03;
  EXPECT_FALSE(disk->Write(2, 3, mixed.data()).carry);
  EXPECT_EQ(image.Read(2 * 512, 3 * 512), mixed);
  EXPECT_EQ(disk->Written(), (std::vector<uint64_t>{2, 4}));
  // Written again: listed once.
  EXPECT_FALSE(disk->Write(2, 1, Filled(0x44).data()).carry);
  EXPECT_EQ(disk->Written(), (std::vector<uint64_t>{2, 4}));
}

// An image whose write or flush fails at one sector (as a failing device would): the file
// is written up to the failure; failedFlush leaves the sector's bytes in the file, as a
// flush that failed after the write may.
class FailingDisk : public host::FileDisk {
 public:
  FailingDisk(const TempImage& image, uint64_t failAt, bool failedFlush)
      : FileDisk(image.Path(), open(image.Path().c_str(), O_RDONLY | O_CLOEXEC), kSectors, 512),
        path_(image.Path()),
        failAt_(failAt),
        failedFlush_(failedFlush) {}
  int attempts = 0;

 protected:
  int OpenForWriting() override { return open(path_.c_str(), O_RDWR | O_CLOEXEC); }
  bool WriteMedium(uint64_t offset, const uint8_t* in, size_t length, std::string& why) override {
    ++attempts;
    if (offset / 512 != failAt_ || failedFlush_) {
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      const bool written = pwrite(fd, in, length, off_t(offset)) == ssize_t(length);
      close(fd);
      if (!written) return false;
    }
    if (offset / 512 != failAt_) return true;
    why = "Input/output error";
    return false;
  }

 private:
  std::string path_;
  uint64_t failAt_;
  bool failedFlush_;
};

// The first failed write or flush ends the writes: each later one answers with its status
// and no line, nothing more reaches the medium, and its sectors are possibly written.
TEST(FileDiskWrites, AFailedWriteOrFlushEndsTheWrites) {
  struct Case {
    const char* name;
    uint64_t failAt;
    bool failedFlush;
    std::vector<uint64_t> written, possibly;
    const char* line;
  } cases[] = {
      {"the first write", 0, false, {}, {0}, "drive 80h 'P': sector 0 possibly written (the write failed)"},
      {"the first flush", 0, true, {}, {0}, "drive 80h 'P': sector 0 possibly written (the write failed)"},
      {"a later flush", 3, true, {0}, {3}, "drive 80h 'P': wrote sector 0; sector 3 possibly written (the write failed)"},
  };
  for (const Case& c : cases) {
    TempImage image(kSectors * 512);
    FailingDisk disk(image, c.failAt, c.failedFlush);
    testing::internal::CaptureStderr();
    const pc::DiskOutcome first = disk.Write(0, 1, Filled(0x10).data());
    const pc::DiskOutcome second = disk.Write(3, 1, Filled(0x33).data());
    const pc::DiskOutcome third = disk.Write(5, 1, Filled(0x55).data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "pivlorn: writing '" + image.Path() + "' failed: Input/output error\n") << c.name;
    EXPECT_EQ(first.carry, c.failAt == 0) << c.name;
    EXPECT_TRUE(second.carry) << c.name;
    EXPECT_EQ(second.status, 0x20) << c.name;
    EXPECT_EQ(third.status, 0x20) << c.name;
    EXPECT_EQ(disk.attempts, int(c.written.size()) + 1) << c.name << ": nothing is tried after the failure";
    EXPECT_EQ(image.Read(5 * 512, 512), Filled(0x00)) << c.name;
    EXPECT_EQ(disk.Written(), c.written) << c.name;
    EXPECT_EQ(disk.PossiblyWritten(), c.possibly) << c.name;
    EXPECT_EQ(host::WrittenSectorsLine(0x80, "P", disk.Written(), false, disk.PossiblyWritten()), c.line) << c.name;
  }
}

// A dry run's first write makes the checks of a real one, with the same line, without
// opening the image for writing or keeping its lock.
TEST(FileDiskWrites, TheRehearsalOfTheFirstWriteRefusesWhatItWould) {
  struct Case {
    const char* name;
    std::function<int(const TempImage&, host::FileDisk&)> spoil;  // a descriptor to close after, or -1
    std::string line;  // PATH for the image
    bool refused;
  } cases[] = {
      {"held by another process",
       [](const TempImage& image, host::FileDisk&) {
         const int fd = open(image.Path().c_str(), O_RDONLY);
         flock(fd, LOCK_EX | LOCK_NB);
         return fd;
       },
       "pivlorn: 'PATH' is held by another process; not written\n", true},
      {"changed since it was read",
       [](const TempImage& image, host::FileDisk& disk) {
         ReadSector(disk, 2);
         image.Write(2 * 512, {0xEE});
         return -1;
       },
       "pivlorn: 'PATH' was changed by another program since it was read; not written\n", true},
      {"nothing in the way", [](const TempImage&, host::FileDisk&) { return -1; }, "", false},
  };
  for (const Case& c : cases) {
    std::string lines[2];
    for (int rehearsed = 0; rehearsed < 2; ++rehearsed) {
      TempImage image(kSectors * 512);
      auto disk = OpenImage(image);
      ASSERT_NE(disk, nullptr);
      const int held = c.spoil(image, *disk);
      const int64_t before = ModifiedAt(image);
      testing::internal::CaptureStderr();
      const pc::DiskOutcome outcome = rehearsed ? disk->RehearseWrite(0, Filled(0x10).data())
                                                : disk->PrepareWrite(0, Filled(0x10).data());
      lines[rehearsed] = testing::internal::GetCapturedStderr();
      if (held >= 0) close(held);
      EXPECT_EQ(outcome.carry, c.refused) << c.name;
      if (c.refused) {
        EXPECT_EQ(outcome.status, 0x03) << c.name;
      }
      std::string line = c.line;
      if (!line.empty()) line.replace(line.find("PATH"), 4, image.Path());
      EXPECT_EQ(lines[rehearsed], line) << c.name;
      if (!rehearsed) continue;
      EXPECT_EQ(ModifiedAt(image), before) << c.name;
      const int fd = open(image.Path().c_str(), O_RDONLY);
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << c.name << ": no lock is kept";
      close(fd);
    }
  }
}

// The closing line: the first eight sectors, then how many more; a change that found no boot
// sector to patch and wrote sector 0 alone says so in words.
TEST(WrittenSectorsLine, ListsTheFirstEightThenCountsTheRest) {
  struct Case {
    uint8_t drive;
    std::vector<uint64_t> lbas;
    bool tableOnly;
    const char* line;
  };
  const Case cases[] = {
      {0x80, {0}, false, "drive 80h 'disk.img': wrote sector 0"},
      {0x80, {2048}, true, "drive 80h 'disk.img': wrote sector 2048"},
      {0x80, {0}, true,
       "drive 80h 'disk.img': wrote sector 0 only (the partition table; no FAT or NTFS boot sector to change)"},
      {0x8b, {0, 2048, 2054}, false, "drive 8bh 'disk.img': wrote sectors 0, 2048, 2054"},
      {0x8b, {0, 2048}, true, "drive 8bh 'disk.img': wrote sectors 0, 2048"},
      {0x81, {0, 1, 2, 3, 4, 5, 6, 4294967296}, false,
       "drive 81h 'disk.img': wrote sectors 0, 1, 2, 3, 4, 5, 6, 4294967296"},
      {0x80, {9, 8, 7, 6, 5, 4, 3, 2, 1}, false, "drive 80h 'disk.img': wrote sectors 9, 8, 7, 6, 5, 4, 3, 2 and 1 more"},
      {0x80, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false,
       "drive 80h 'disk.img': wrote sectors 0, 1, 2, 3, 4, 5, 6, 7 and 4 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::WrittenSectorsLine(c.drive, "disk.img", c.lbas, c.tableOnly), c.line);
}

// One line per attached image that was written, in drive order; read-only and unwritten
// drives give none.
TEST(WrittenSectorsLine, OneLinePerWrittenDrive) {
  pc::ResetMachine();
  TempImage a(kSectors * 512, "a.img"), b(kSectors * 512, "b.img"), c(kSectors * 512, "c.img");
  host::Options options;
  options.diskPaths[0] = a.Path();
  options.diskPaths[2] = b.Path();
  options.diskPaths[5] = c.Path();
  options.diskCount = 3;
  std::string error;
  ASSERT_TRUE(host::AttachDisks(options, error)) << error;
  EXPECT_TRUE(host::WrittenSectorsLines().empty());
  pc::Disk& first = *pc::M().disks[0].disk;
  pc::Disk& sixth = *pc::M().disks[5].disk;
  ASSERT_FALSE(sixth.Write(4, 1, Filled(0x44).data()).carry);
  ASSERT_FALSE(first.Write(1, 1, Filled(0x11).data()).carry);
  ASSERT_FALSE(sixth.Write(0, 1, Filled(0x01).data()).carry);
  EXPECT_EQ(host::WrittenSectorsLines(),
            (std::vector<std::string>{"drive 80h '" + a.Path() + "': wrote sector 1",
                                      "drive 85h '" + c.Path() + "': wrote sectors 4, 0"}));
  pc::ResetMachine();
}

}  // namespace
