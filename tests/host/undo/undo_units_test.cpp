// The pieces of looking before writing and undoing: the dry-run overlay, the backup file, the
// backup layer of a disk, the restore checks, the words of a sector change, the keys of
// --change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/undo/backup.h"
#include "host/undo/backup_disk.h"
#include "host/undo/backup_folder.h"
#include "host/process/interrupt.h"
#include "host/run/change_keys.h"
#include "host/disks/checksum.h"
#include "host/disks/memory_disk.h"
#include "host/cli/options.h"
#include "host/disks/overlay_disk.h"
#include "host/undo/restore.h"
#include "host/undo/sector_change_words.h"
#include "pc/keyboard.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The default size is one sector. Giving each sector state its own repeated byte lets a comparison
// tell which write or which saved copy it came from.
Bytes Filled(uint8_t value, size_t size = 512) { return Bytes(size, value); }

std::string Hex(const host::Sha256Digest& d) {
  std::string text;
  // Two hex digits and the terminator that snprintf adds; with a smaller buffer the second digit
  // would be cut off.
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

TEST(Checksums, KnownValues) {
  const char* check = "123456789";
  EXPECT_EQ(host::Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  // One block, and a message whose padding needs a second block.
  EXPECT_EQ(Hex(host::Sha256(reinterpret_cast<const uint8_t*>("abc"), 3)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message has 56 bytes. With the 0x80 byte and the 8-byte length that padding adds it comes
  // to 65, one more than a 64-byte block holds.
  const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Hex(host::Sha256(reinterpret_cast<const uint8_t*>(two), std::strlen(two))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The two inputs agree in every byte they share, so only a digest that takes the length into
  // account can differ.
  const Bytes sector = Filled(0xA5);
  EXPECT_NE(host::Sha256(sector.data(), 512), host::Sha256(sector.data(), 511));
}

// --- the overlay of a dry run

void OverlayChecks() {
  // The reference taken here stays valid after the move, because the overlay then owns the same
  // MemoryDisk. It lets the checks look beneath the overlay for as long as the overlay lives.
  auto inner = std::make_unique<host::MemoryDisk>(16);
  host::MemoryDisk& disk = *inner;
  disk.Put(3, Filled(0x33).data(), 512);
  disk.FailReadAt(9, 0x10);
  host::OverlayDisk overlay(std::move(inner));

  // The two sectors of the pair hold different bytes, so a two-sector write that stored the first
  // half twice, or swapped the halves, would show up in the reads below.
  const Bytes first = Filled(0xA1), again = Filled(0xA2), pair = [] {
    Bytes b = Filled(0xB1, 1024);
    std::fill(b.begin() + 512, b.end(), 0xB2);
    return b;
  }();
  EXPECT_FALSE(overlay.Write(3, 1, first.data()).carry);
  EXPECT_FALSE(overlay.Write(5, 2, pair.data()).carry);
  EXPECT_FALSE(overlay.Write(3, 1, again.data()).carry);
  EXPECT_FALSE(overlay.Write(9, 1, first.data()).carry);  // unreadable below
  // After four accepted writes the disk below must have received none, and sector 3 must still
  // hold its first bytes.
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_EQ(disk.Get(3, 512), Filled(0x33));

  Bytes read(4 * 512);
  // Sectors 3 to 6 in one call mix both sources: 3, 5 and 6 come from the overlay, while 4 has to
  // be fetched from the disk below and land between them.
  ASSERT_FALSE(overlay.Read(3, 4, read.data()).carry);
  EXPECT_EQ(Bytes(read.begin(), read.begin() + 512), again);
  EXPECT_EQ(Bytes(read.begin() + 512, read.begin() + 1024), Filled(0));  // never written
  EXPECT_EQ(Bytes(read.begin() + 1024, read.end()), pair);
  ASSERT_FALSE(overlay.Read(9, 1, read.data()).carry);  // the overlay answers for it
  EXPECT_EQ(Bytes(read.begin(), read.begin() + 512), first);
  EXPECT_TRUE(overlay.Read(8, 2, read.data()).carry);  // 8 is not written, 9 fails below: fails

  // The list has one entry per sector, sorted by number, not one per call: the double write of
  // sector 3 gives one entry and the two-sector write at 5 gives two.
  const std::vector<host::SectorChange> changes = overlay.Changes();
  ASSERT_EQ(changes.size(), 4u);
  const uint64_t order[] = {3, 5, 6, 9};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(changes[i].lba, order[i]);
  EXPECT_EQ(changes[0].before, Filled(0x33));
  EXPECT_EQ(changes[0].after, again);  // first bytes before, last bytes after
  EXPECT_EQ(changes[2].after, Filled(0xB2));
  // Sector 9 could not be read when it was written, so its old bytes are unknown. An empty vector
  // says so, where 512 zeros would pass for real contents.
  EXPECT_TRUE(changes[3].before.empty());
}

// In a child process: the first write of a run, as in a real one, holds signals back for the
// rest of the process.
TEST(OverlayDisk, WritesStayInMemoryAndLaterReadsSeeThem) {
  // Failures recorded in the child do not reach the parent's test result, so the child turns them
  // into its exit code. An ASSERT that leaves OverlayChecks early is counted in the same way.
  EXPECT_EXIT(
      {
        OverlayChecks();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- the backup file

host::DiskIdentity Identity(uint64_t total = 100) {
  // The total is a parameter so that a test can describe a disk with the same path but another
  // size, which must not be taken for this one.
  host::DiskIdentity id;
  id.path = "/images/disk one.img";
  id.bytesPerSector = 512;
  id.totalSectors = total;
  // The digest is that of a zero-filled sector, and the records for sector 0 in these tests save
  // zeros as the bytes before. The two have to agree, or the restore checks report that the backup
  // does not match itself.
  const Bytes zero = Filled(0x00);
  id.sector0 = host::Sha256(zero.data(), zero.size());
  return id;
}

// Joins encoded parts into the bytes of one file, so a test can leave out, repeat, reorder or cut
// a part without going through the writer.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The mark's count must equal the number of records before it, here 2. The corruption test
// computes its offsets from this order of parts, so a record added here moves them.
Bytes CompleteBackup() {
  return Concat({host::EncodeBackupHeader(Identity(), 1700000000),
                 host::EncodeSectorRecord(0, Filled(0x00), Filled(0x10)),
                 host::EncodeSectorRecord(63, Filled(0x63), Filled(0x64)), host::EncodeMark("DONE", 2)});
}

TEST(BackupFormat, RoundTrip) {
  host::Backup backup;
  std::string error;
  ASSERT_TRUE(host::ParseBackup(CompleteBackup(), backup, error)) << error;
  EXPECT_EQ(backup.disk.path, "/images/disk one.img");
  EXPECT_EQ(backup.disk.bytesPerSector, 512);
  EXPECT_EQ(backup.disk.totalSectors, 100u);
  EXPECT_EQ(backup.disk.sector0, Identity().sector0);
  EXPECT_EQ(backup.created, 1700000000u);
  ASSERT_EQ(backup.records.size(), 2u);
  EXPECT_EQ(backup.records[1].lba, 63u);
  EXPECT_EQ(backup.records[1].before, Filled(0x63));
  EXPECT_EQ(backup.records[1].after, Filled(0x64));
  EXPECT_TRUE(backup.complete);
  EXPECT_FALSE(backup.restored);

  // A restore mark is accepted after the completion mark, and its count is again that of the
  // records, not of the marks.
  ASSERT_TRUE(host::ParseBackup(Concat({CompleteBackup(), host::EncodeMark("UNDO", 2)}), backup, error));
  EXPECT_TRUE(backup.restored);
}

// The marks after the records, as the runs that change and restore the disk add them.
TEST(BackupFormat, TheMarksTellTheChangeAndItsRestores) {
  // The marks are appended to these two records, which is why each mark below carries the count 2.
  const Bytes records = Concat({host::EncodeBackupHeader(Identity(), 1), host::EncodeSectorRecord(0, Filled(0x00), Filled(0x10)),
                                host::EncodeSectorRecord(63, Filled(0x63), Filled(0x64))});
  // The failure mark also names the write that failed: 2 records, first sector 63, 1 sector long.
  const Bytes plan = host::EncodeMark("PLAN", 2), done = host::EncodeMark("DONE", 2), failed = host::EncodeFailMark(2, 63, 1);
  const Bytes begun = host::EncodeMark("RBGN", 2), undone = host::EncodeMark("UNDO", 2), none = host::EncodeMark("RNOT", 2);
  struct Case {
    const char* name;
    Bytes marks;
    // The restoreBegun flag is expected only while the last RBGN has neither UNDO nor RNOT after
    // it. In the last case a second RBGN follows UNDO, so restored goes back to false.
    bool planned, complete, failed, restoreBegun, restored;
  } cases[] = {
      {"none", {}, false, false, false, false, false},
      {"planned", plan, true, false, false, false, false},
      {"planned and complete", Concat({plan, done}), true, true, false, false, false},
      {"failed", Concat({plan, failed}), true, false, true, false, false},
      {"a restore begun", Concat({done, begun}), false, true, false, true, false},
      {"a restore that wrote nothing", Concat({done, begun, none}), false, true, false, false, false},
      {"restored", Concat({done, begun, undone}), false, true, false, false, true},
      {"restored, then a restore begun again", Concat({failed, begun, undone, begun}), false, false, true, true, false},
  };
  for (const Case& c : cases) {
    host::Backup backup;
    std::string error;
    ASSERT_TRUE(host::ParseBackup(Concat({records, c.marks}), backup, error)) << c.name << ": " << error;
    EXPECT_EQ(backup.planned, c.planned) << c.name;
    EXPECT_EQ(backup.complete, c.complete) << c.name;
    EXPECT_EQ(backup.failed, c.failed) << c.name;
    EXPECT_EQ(backup.restoreBegun, c.restoreBegun) << c.name;
    EXPECT_EQ(backup.restored, c.restored) << c.name;
  }
  host::Backup backup;
  std::string error;
  ASSERT_TRUE(host::ParseBackup(Concat({records, failed}), backup, error));
  EXPECT_EQ(backup.failedLba, 63u);
  EXPECT_EQ(backup.failedCount, 1u);
  // A plan covers the records before it; a record after it leaves the change unplanned.
  ASSERT_TRUE(host::ParseBackup(Concat({records, plan, host::EncodeSectorRecord(9, Filled(9), Filled(8))}), backup, error));
  EXPECT_FALSE(backup.planned);
  // Each of these puts marks in an order the parser refuses: a plan after the completion, a
  // completion after a restore has begun, and a completion after a failure.
  const Bytes misplaced[] = {Concat({records, done, plan}), Concat({records, begun, done}), Concat({records, failed, done})};
  for (const Bytes& bytes : misplaced) {
    EXPECT_FALSE(host::ParseBackup(bytes, backup, error));
    EXPECT_EQ(error, "corrupted (a mark does not match the records)");
  }
}

// A change cut short leaves a file without marks, maybe ending in a record being written.
TEST(BackupFormat, ACutShortFileIsWholeUpToItsLastRecord) {
  const Bytes header = host::EncodeBackupHeader(Identity(), 1);
  const Bytes one = host::EncodeSectorRecord(0, Filled(0x00), Filled(0x10));
  const Bytes two = host::EncodeSectorRecord(63, Filled(0x63), Filled(0x64));
  struct Case {
    // A record is a 4-byte tag, an 8-byte sector number, 4 more bytes, 512 bytes before, 512 after
    // and a 4-byte checksum. With 3 bytes nothing is known, 20 bytes reach past the sector number
    // at 12, and 600 reach past the saved bytes, which end at 528.
    size_t keep;  // bytes of the second record
    size_t torn;
    bool lba, before;
  } cases[] = {{0, 0, false, false}, {3, 3, false, false}, {20, 20, true, false}, {600, 600, true, true}};
  for (const Case& c : cases) {
    host::Backup backup;
    std::string error;
    ASSERT_TRUE(host::ParseBackup(Concat({header, one, Bytes(two.begin(), two.begin() + long(c.keep))}), backup, error))
        << c.keep << ": " << error;
    // The torn piece is never counted as a record, since its checksum has not been read; it is
    // reported only through the torn fields.
    EXPECT_EQ(backup.records.size(), 1u);
    EXPECT_FALSE(backup.complete);
    EXPECT_EQ(backup.tornBytes, c.torn);
    EXPECT_EQ(backup.tornLba.has_value(), c.lba);
    if (c.lba) {
      EXPECT_EQ(*backup.tornLba, 63u);
    }
    // The saved bytes are handed out whole or not at all: at 20 bytes four of them are present,
    // yet tornBefore stays empty.
    EXPECT_EQ(backup.tornBefore, c.before ? Filled(0x63) : Bytes());
  }
}

TEST(BackupFormat, EveryCorruptionIsRefused) {
  const Bytes good = CompleteBackup();
  // The header contains the path, so its length varies and is measured from an encoding of the
  // same identity.
  const size_t header = host::EncodeBackupHeader(Identity(), 1700000000).size();
  // Tag, sector number, a 4-byte field, two sectors and the checksum make 1044 bytes. The offsets
  // below build on it: header + record + 600 lies in the bytes after of the second record, which
  // run from 528 to 1039.
  const size_t record = 4 + 8 + 4 + 1024 + 4;
  // Changes one bit in a fresh copy, leaving the checksums as they were encoded, so the case must
  // be caught by a checksum or by the tag test.
  const auto flip = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  Bytes version = good;
  // The header checksum is not computed anew, yet the expected message names the version. The
  // version therefore has to be judged before a checksum mismatch is reported.
  version[8] = 7;
  // The disk has 100 sectors, 0 to 99, so 100 is the first number outside it. The record itself is
  // well formed, which leaves only the range check to refuse it.
  Bytes outside = Concat({host::EncodeBackupHeader(Identity(), 1), host::EncodeSectorRecord(100, Filled(1), Filled(2))});
  struct Case {
    const char* name;
    // Cutting 12 bytes from the end removes exactly the final mark, so the count case can put
    // another in its place. A mark cut short is refused, whereas a last record cut short is
    // accepted, as the test above shows.
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "truncated (the header is cut short)"},
      {"not a backup", Bytes(200, 'x'), "not a pivlorn backup"},
      {"header cut short", Bytes(good.begin(), good.begin() + 40), "truncated (the header is cut short)"},
      {"path cut short", Bytes(good.begin(), good.begin() + long(header) - 10), "truncated (the header is cut short)"},
      {"unknown version", version, "of unknown version 7"},
      {"header byte", flip(20), "corrupted (the header checksum does not match)"},
      {"path byte", flip(70), "corrupted (the header checksum does not match)"},
      {"record lba", flip(header + 4), "corrupted (the checksum of record 1 does not match)"},
      {"bytes before", flip(header + 100), "corrupted (the checksum of record 1 does not match)"},
      {"bytes after", flip(header + record + 600), "corrupted (the checksum of record 2 does not match)"},
      {"record checksum", flip(header + record - 1), "corrupted (the checksum of record 1 does not match)"},
      {"record tag", flip(header), "corrupted (record 1 is not a record)"},
      {"mark checksum", flip(good.size() - 1), "corrupted (the checksum of a mark does not match)"},
      {"mark cut short", Bytes(good.begin(), good.end() - 2), "truncated (a mark is cut short)"},
      {"mark count", Concat({Bytes(good.begin(), good.end() - 12), host::EncodeMark("DONE", 1)}),
       "corrupted (a mark does not match the records)"},
      {"two completion marks", Concat({good, host::EncodeMark("DONE", 2)}), "corrupted (a mark does not match the records)"},
      {"bytes after the marks", Concat({good, Bytes(5, 0)}), "corrupted (bytes follow its marks)"},
      {"a record after the marks", Concat({good, host::EncodeSectorRecord(1, Filled(1), Filled(2))}),
       "corrupted (bytes follow its marks)"},
      {"sector outside the disk", outside, "corrupted (record 1 lies outside the disk)"},
  };
  for (const Case& c : cases) {
    host::Backup backup;
    std::string error;
    EXPECT_FALSE(host::ParseBackup(c.bytes, backup, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// Gives each test a temporary folder of its own; the tests of the backup layer below build on it
// too.
class BackupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pivlorn-backups-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  // Also clears what the child processes left behind: they end through exit, which does not run
  // this function.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void WriteFile(const std::string& name, const Bytes& bytes) {
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the caller reads it.
    std::ofstream(folder_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  std::string folder_;
};

TEST_F(BackupFiles, TheWriterCreatesANewFileAndFlushesEachPart) {
  const std::string path = folder_ + "/b" + host::kBackupSuffix;
  std::string error;
  {
    // The third argument is the room to reserve in bytes; 0 asks for none.
    auto writer = host::BackupWriter::Create(path, Identity(), 0, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->AppendSector(0, Filled(0x00), Filled(0x10), error));
    host::Backup cut;
    // The file is read while the writer still has it open, so what is checked is what a run cut
    // short at this point would leave: one whole record and no completion mark.
    ASSERT_TRUE(host::ReadBackupFile(path, cut, error)) << error;  // whole after every part
    EXPECT_EQ(cut.records.size(), 1u);
    EXPECT_FALSE(cut.complete);
    ASSERT_TRUE(writer->Finish(error));
  }
  host::Backup backup;
  ASSERT_TRUE(host::ReadBackupFile(path, backup, error)) << error;
  EXPECT_TRUE(backup.complete);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file holds raw sectors of the disk, so the mode has to keep other users from reading it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(host::BackupWriter::Create(path, Identity(), 0, error));  // never over a file
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  // The 1 is the number of records in the file. The restore mark carries it, and the parser
  // refuses a mark whose count does not match.
  ASSERT_TRUE(host::MarkBackupRestored(path, 1, error));
  ASSERT_TRUE(host::ReadBackupFile(path, backup, error));
  EXPECT_TRUE(backup.restored);
}

// The room of the whole backup is reserved at once (the file's length stays what is written),
// the file is locked while it is written, and a file whose header cannot be written is gone.
TEST_F(BackupFiles, TheWriterReservesItsRoomAndHoldsTheFile) {
  const std::string path = folder_ + "/b" + host::kBackupSuffix;
  std::string error;
  auto writer = host::BackupWriter::Create(path, Identity(), 64 * 1024, error);
  ASSERT_TRUE(writer) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A length of 0 also shows that Create has not written the header yet. It goes out with the
  // first Commit, so reserved but unused room can never be read as part of the backup.
  EXPECT_EQ(st.st_size, 0);
  // st_blocks counts units of 512 bytes whatever the block size of the file system.
  EXPECT_GE(uint64_t(st.st_blocks) * 512, 64u * 1024);
  // A separate open is needed because a flock lock belongs to the open file description; asking
  // through the writer's own would not meet a conflict.
  const int other = open(path.c_str(), O_RDONLY);
  EXPECT_TRUE(host::BackupInUse(other));
  // Neither call reports an error, so a failure to write these parts can only show in Commit.
  // Header, record and mark then share one flush of the file.
  writer->AddSector(0, Filled(0x00), Filled(0x10));
  writer->AddMark("PLAN");
  ASSERT_TRUE(writer->Commit(error)) << error;
  EXPECT_EQ(writer->Flushes(), 2);  // the file, and its folder
  // Destroying the writer without calling Finish is enough to release the lock, as it would be for
  // a run that stopped early.
  writer.reset();
  EXPECT_FALSE(host::BackupInUse(other));
  close(other);

  // No room at all for the header: the file is removed again.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {};
        limit.rlim_cur = limit.rlim_max = 16;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        auto cut = host::BackupWriter::Create(folder_ + "/cut" + host::kBackupSuffix, Identity(), 0, why);
        const bool failed = cut && !cut->Commit(why);
        std::exit(failed && access((folder_ + "/cut" + host::kBackupSuffix).c_str(), F_OK) != 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A signal that ends the run before its first disk write takes the backup with it; after
// that write the run goes on to its end, and the backup stays.
TEST_F(BackupFiles, ASignalBeforeTheFirstDiskWriteRemovesTheBackup) {
  // The two rounds differ only in whether NoteDiskWriteBegun is called, the point from which a
  // signal no longer ends the run.
  for (const bool written : {false, true}) {
    // The flag becomes 0 or 1 in the name, so the rounds use different files and the second Create
    // does not meet the first one's.
    const std::string path = folder_ + "/s" + std::to_string(written) + host::kBackupSuffix;
    // SIGTERM is 15, so a child ended by the handler exits with 143. Code 3 means the run got past
    // raise, and code 1 that the signal was held back when it should not have been.
    EXPECT_EXIT(
        {
          host::InstallInterruptHandler(nullptr);
          std::string error;
          auto writer = host::BackupWriter::Create(path, Identity(), 0, error);
          writer->AddSector(0, Filled(0x00), Filled(0x10));
          writer->Commit(error);
          if (written) host::NoteDiskWriteBegun();
          raise(SIGTERM);
          std::exit(written ? 3 : 1);  // a deferred signal lets the run go on
        },
        ::testing::ExitedWithCode(written ? 3 : 128 + SIGTERM), "");
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, written) << written;
  }
}

TEST_F(BackupFiles, UnfinishedBackupsOfOneDisk) {
  const Bytes header = host::EncodeBackupHeader(Identity(), 1);
  const Bytes record = host::EncodeSectorRecord(0, Filled(0x00), Filled(0x10));
  // The first three files are the ones to be found. Each has a readable header that names the
  // disk, and none has a mark that closes the change, even where the bytes after the header are
  // damaged.
  WriteFile("cut-short.pivlorn-backup", Concat({header, record}));
  WriteFile("torn.pivlorn-backup", Concat({header, record, Bytes(record.begin(), record.begin() + 30)}));
  WriteFile("damaged.pivlorn-backup", Concat({header, Bytes(30, 'x')}));
  WriteFile("complete.pivlorn-backup", Concat({header, record, host::EncodeMark("DONE", 1)}));
  WriteFile("restored.pivlorn-backup", Concat({header, record, host::EncodeMark("UNDO", 1)}));
  // No record is whole here. A sector is written only after its record is saved, so this run
  // changed nothing and there is nothing to undo.
  WriteFile("nothing-written.pivlorn-backup", Concat({header, Bytes(record.begin(), record.begin() + 30)}));
  // Without a whole header the file cannot say which disk it belongs to, so it is passed over.
  WriteFile("header-cut-short.pivlorn-backup", Bytes(header.begin(), header.begin() + 50));
  WriteFile("other-name.bak", Concat({header, record}));
  // The path is the same but the size is 200 sectors instead of 100, and both must match.
  WriteFile("other-disk.pivlorn-backup", Concat({host::EncodeBackupHeader(Identity(200), 1), record}));
  ASSERT_EQ(mkdir((folder_ + "/a-folder.pivlorn-backup").c_str(), 0700), 0);

  std::vector<std::string> found;
  // No disk is passed, so the answer rests on the files alone and cannot be corrected by what the
  // sectors hold.
  for (const host::UnfinishedBackup& u : host::FindUnfinishedBackups(folder_, "/images/disk one.img", 512, 100)) {
    EXPECT_EQ(u.state, host::BackupState::CutShort) << u.path;
    found.push_back(u.path);
  }
  // The comparison includes the order. A directory is read in no fixed order, so the function has
  // to sort what it finds by name.
  EXPECT_EQ(found, (std::vector<std::string>{folder_ + "/cut-short.pivlorn-backup", folder_ + "/damaged.pivlorn-backup",
                                             folder_ + "/torn.pivlorn-backup"}));
  EXPECT_TRUE(host::FindUnfinishedBackups(folder_, "/images/disk two.img", 512, 100).empty());
  EXPECT_TRUE(host::FindUnfinishedBackups(folder_ + "/missing", "/images/disk one.img", 512, 100).empty());
}

TEST(BackupNames, NamedAfterTheDiskAndTheTime) {
  // The name contains local time, so the zone is fixed to make time 0 read as 19700101-000000. The
  // setting stays in force for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(host::BackupFileName("/s", "/dev/sdb", 0), "/s/sdb-19700101-000000.pivlorn-backup");
  const std::string pid = std::to_string(getpid());
  // The last argument counts further attempts at a name: from 1 on the process number is added,
  // and at 3 the attempt as well. The space, the semicolon, the dollar sign and the brackets each
  // become an underscore, and 86400 seconds give the second day.
  EXPECT_EQ(host::BackupFileName("/s", "my disk;$(x).img", 86400, 1), "/s/my_disk___x_.img-19700102-000000-" + pid + ".pivlorn-backup");
  EXPECT_EQ(host::BackupFileName("/s", "d", 0, 3), "/s/d-19700101-000000-" + pid + "-3.pivlorn-backup");
  // A leading dot would hide the backup in a plain listing, so the name gets a word in front of
  // it.
  EXPECT_EQ(host::BackupFileName("/s", "/images/.hidden", 0), "/s/disk.hidden-19700101-000000.pivlorn-backup");
}

// --- the backup layer of a disk that is written

class BackupDiskTest : public BackupFiles {
 protected:
  // An empty file name lets the layer choose one in the state folder. The last member of the plan
  // is left empty, so no target is known in advance and each sector is saved when its own write
  // arrives.
  std::unique_ptr<host::BackupDisk> Make(const std::string& file, bool enabled = true) {
    auto inner = std::make_unique<host::MemoryDisk>(100);
    memory_ = inner.get();
    memory_->Put(0, Filled(0x00).data(), 512);
    memory_->Put(63, Filled(0x63).data(), 512);
    return std::make_unique<host::BackupDisk>(std::move(inner), 0x80, "disk.img",
                                              host::BackupPlan{enabled, file, folder_ + "/state/pivlorn", {}});
  }
  // Borrowed from the BackupDisk that Make returned last, which owns it. It dangles once that disk
  // is gone, and the next call to Make points it at another disk.
  host::MemoryDisk* memory_ = nullptr;
};

TEST_F(BackupDiskTest, EachSectorIsSavedBeforeItsFirstWrite) {
  auto disk = Make("");
  // No file exists until the first write, so a run that only reads leaves nothing behind.
  EXPECT_EQ(disk->BackupPath(), "");
  const Bytes table = Filled(0x10), boot = Filled(0x64), again = Filled(0x11);
  ASSERT_FALSE(disk->Write(0, 1, table.data()).carry);
  const std::string path = disk->BackupPath();
  ASSERT_NE(path, "");
  // Searching backwards from position 0 makes this a test for the prefix; the rest of the name
  // depends on the clock.
  EXPECT_EQ(path.rfind(folder_ + "/state/pivlorn/disk.img-", 0), 0u) << path;
  ASSERT_FALSE(disk->Write(63, 1, memory_->Get(63, 512).data()).carry);  // unchanged: not saved
  ASSERT_FALSE(disk->Write(63, 1, boot.data()).carry);
  ASSERT_FALSE(disk->Write(0, 1, again.data()).carry);

  host::Backup backup;
  std::string error;
  ASSERT_TRUE(host::ReadBackupFile(path, backup, error)) << error;
  EXPECT_FALSE(backup.complete);  // until the run ends
  // Four writes give three records, in the order of the writes: sector 0, sector 63 and sector 0
  // again. The write that put the same bytes back adds none.
  ASSERT_EQ(backup.records.size(), 3u);
  EXPECT_EQ(backup.records[0].before, Filled(0x00));
  EXPECT_EQ(backup.records[1].lba, 63u);
  EXPECT_EQ(backup.records[2].before, table);  // the second write of sector 0
  EXPECT_EQ(backup.records[2].after, again);
  // The digest is that of sector 0 before the change, although the sector has been written twice
  // by now. A restore uses it to recognise the disk.
  EXPECT_EQ(backup.disk.sector0, host::Sha256(Filled(0x00).data(), 512));
  // The full path is stored, so the backup is still found when a later run names the disk from
  // another directory.
  EXPECT_EQ(backup.disk.path, host::CanonicalPath("disk.img"));
  ASSERT_TRUE(disk->Finish());
  ASSERT_TRUE(host::ReadBackupFile(path, backup, error));
  EXPECT_TRUE(backup.complete);
}

TEST_F(BackupDiskTest, WithoutABackupNothingIsWritten) {
  const Bytes table = Filled(0x10);
  {
    // The file exists already: refused, the disk untouched.
    WriteFile("taken", {});
    auto disk = Make(folder_ + "/taken");
    testing::internal::CaptureStderr();
    // The 0x03 comes from the backup layer, not from the disk, which never sees the write: the
    // order is save first, and write only if that succeeded.
    EXPECT_EQ(disk->Write(0, 1, table.data()).status, 0x03);
    EXPECT_EQ(disk->Write(63, 1, table.data()).status, 0x03);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("pivlorn: drive 80h 'disk.img': not written: cannot create the backup '" + folder_ + "/taken'"), 0u) << err;
    // The search starts at 1 to step over the first message. The second refused write must fail
    // just as the first did but print nothing more.
    EXPECT_EQ(err.find("pivlorn:", 1), std::string::npos) << "one line";
    EXPECT_TRUE(memory_->Writes().empty());
  }
  {
    auto disk = Make("");
    // The refusal applies before a backup is created, so the path is still empty at the end of
    // this block.
    disk->RefuseWrites("not written: restore first");
    testing::internal::CaptureStderr();
    EXPECT_EQ(disk->Write(0, 1, table.data()).status, 0x03);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pivlorn: drive 80h 'disk.img': not written: restore first\n");
    EXPECT_TRUE(memory_->Writes().empty());
    EXPECT_EQ(disk->BackupPath(), "");
  }
  {
    auto disk = Make("", false);  // --no-backup
    // With backups switched off the write goes straight through, and no file is created for it.
    EXPECT_FALSE(disk->Write(0, 1, table.data()).carry);
    EXPECT_EQ(disk->BackupPath(), "");
    EXPECT_EQ(memory_->Writes().size(), 1u);
  }
}

// The first failed write ends the change: the later ones answer as it did and nothing more is
// saved; the backup closes with the failure mark. A change that wrote nothing leaves none.
TEST_F(BackupDiskTest, AFailedWriteClosesTheBackupWithItsMark) {
  const Bytes table = Filled(0x10), boot = Filled(0x64);
  auto disk = Make("");
  memory_->FailWriteAt(63, 0x20);
  ASSERT_FALSE(disk->Write(0, 1, table.data()).carry);
  EXPECT_EQ(disk->Write(63, 1, boot.data()).status, 0x20);
  // Sector 70 itself has no fault. It gets the status of sector 63 because the layer stops passing
  // writes on after the first failure.
  EXPECT_EQ(disk->Write(70, 1, boot.data()).status, 0x20);
  EXPECT_EQ(memory_->Writes().size(), 1u);
  // The path is read before Finish, which clears it when the backup is removed.
  const std::string path = disk->BackupPath();
  ASSERT_TRUE(disk->Finish());
  host::Backup backup;
  std::string error;
  ASSERT_TRUE(host::ReadBackupFile(path, backup, error)) << error;
  EXPECT_TRUE(backup.failed);
  EXPECT_FALSE(backup.complete);
  EXPECT_EQ(backup.failedLba, 63u);
  // Sector 63 has a record even though its write failed, because saving comes first. That is what
  // allows a restore to repair a half-written sector.
  ASSERT_EQ(backup.records.size(), 2u);  // sector 70 was never saved

  // A record that cannot be saved part-way through the change ends it as well.
  const std::string refused = folder_ + "/refused" + host::kBackupSuffix;
  // A child keeps the file size limit and the ignored signal away from the other tests. The limit
  // allows 100 bytes more, less than the 1044 of a record, so saving sector 63 fails. SIGXFSZ is
  // ignored so that this is an error and not the end of the process, and the old limit is set
  // again so that Finish has room for the failure mark.
  EXPECT_EXIT(
      {
        auto part = Make(refused);
        part->Write(0, 1, table.data());
        signal(SIGXFSZ, SIG_IGN);
        struct stat st {};
        stat(refused.c_str(), &st);
        struct rlimit limit = {};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = rlim_t(st.st_size + 100);
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool stopped = part->Write(63, 1, boot.data()).status == 0x03 && part->Write(70, 1, boot.data()).status == 0x03;
        limit.rlim_cur = was;
        setrlimit(RLIMIT_FSIZE, &limit);
        part->Finish();
        host::Backup closed;
        std::string why;
        const bool marked = host::ReadBackupFile(refused, closed, why) && closed.failed && closed.failedLba == 63;
        std::exit(stopped && marked && memory_->Writes().size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  auto nothing = Make("");
  // Make has just replaced the disk, so the fault has to be set on the new one. Here the very
  // first write fails, and no sector was changed.
  memory_->FailWriteAt(0, 0x20);
  EXPECT_EQ(nothing->Write(0, 1, table.data()).status, 0x20);
  const std::string unused = nothing->BackupPath();
  ASSERT_NE(unused, "");
  ASSERT_TRUE(nothing->Finish());
  EXPECT_EQ(nothing->BackupPath(), "");
  EXPECT_NE(access(unused.c_str(), F_OK), 0);
}

// --- the restore checks

struct RestoreFixture {
  host::MemoryDisk disk{100};
  host::Backup backup;
  RestoreFixture() {
    backup.disk = Identity();
    // Sector 0 was written twice, 00 to 10 and then 10 to 11, with sector 63 in between. Only its
    // first record holds the original bytes, and only its last one matches the disk as filled
    // below.
    backup.records = {{0, Filled(0x00), Filled(0x10)}, {63, Filled(0x63), Filled(0x64)}, {0, Filled(0x10), Filled(0x11)}};
    disk.Put(0, Filled(0x11).data(), 512);  // as the change left it
    disk.Put(63, Filled(0x64).data(), 512);
  }
};

TEST(RestoreChecks, PutsTheFirstBytesBackInTheReverseOrder) {
  RestoreFixture f;
  host::RestorePlan plan = host::PlanRestore(f.backup, f.disk, false);
  EXPECT_EQ(plan.problem, "");
  // Three records give two steps, because the two records of sector 0 fold into one that goes from
  // 0x11 straight back to 0x00.
  ASSERT_EQ(plan.steps.size(), 2u);
  // Sectors come back in the reverse of the order in which they were first written, so sector 0,
  // changed first, is restored last.
  EXPECT_EQ(plan.steps[0].lba, 63u);
  EXPECT_EQ(plan.steps[1].lba, 0u);
  EXPECT_EQ(plan.steps[1].saved, Filled(0x00));
  EXPECT_EQ(plan.steps[1].now, Filled(0x11));
  uint8_t status = 0;
  // -1 means that every step was written; otherwise the result is the index of the step that
  // failed.
  EXPECT_EQ(host::WriteRestore(plan, f.disk, status), -1);
  EXPECT_EQ(f.disk.Get(0, 512), Filled(0x00));
  EXPECT_EQ(f.disk.Get(63, 512), Filled(0x63));

  // Again: every sector holds its saved bytes already.
  plan = host::PlanRestore(f.backup, f.disk, false);
  // Running a restore twice is not an error. The plan is empty, and the sectors are listed as
  // already restored in the same reverse order.
  EXPECT_EQ(plan.problem, "");
  EXPECT_TRUE(plan.steps.empty());
  EXPECT_EQ(plan.alreadyRestored, (std::vector<uint64_t>{63, 0}));
}

TEST(RestoreChecks, AFailedWriteSaysWhere) {
  RestoreFixture f;
  f.disk.FailWriteAt(0, 0x20);
  const host::RestorePlan plan = host::PlanRestore(f.backup, f.disk, false);
  uint8_t status = 0;
  // Sector 0 is the second step, so its failure gives index 1. Sector 63, step 0, is already back
  // by then and stays so.
  EXPECT_EQ(host::WriteRestore(plan, f.disk, status), 1);
  EXPECT_EQ(status, 0x20);
  EXPECT_EQ(f.disk.Get(63, 512), Filled(0x63));
}

TEST(RestoreChecks, WhatStopsIt) {
  struct Case {
    const char* name;
    std::function<void(RestoreFixture&)> spoil;
    const char* problem;
    // Says whether force may override the problem. A different disk size is the one case here that
    // it cannot, and the forced plan then has no steps.
    bool forcible;
    // Counts the steps of the forced plan: 2 for the untouched fixture, 3 when the torn record
    // adds sector 70, and 1 when sector 63 cannot be read and is left out.
    size_t forcedSteps;
  } cases[] = {
      {"a sector changed since", [](RestoreFixture& f) { f.disk.Put(63, Filled(0x99).data(), 512); },
       "sector 63 changed since the backup was written (neither the bytes written nor the saved bytes)", true, 2},
      {"another disk's size", [](RestoreFixture& f) { f.backup.disk.totalSectors = 101; },
       "it is a backup of another disk ('/images/disk one.img', 101 sectors of 512 bytes; this disk has 100 of 512)", false, 0},
      {"another sector 0",
       [](RestoreFixture& f) {
         // Removes both records of sector 0, leaving only that of sector 63. With no record to
         // explain sector 0, its present bytes are held against the digest in the header, and 0x77
         // does not match.
         f.backup.records.erase(f.backup.records.begin());
         f.backup.records.pop_back();
         f.disk.Put(0, Filled(0x77).data(), 512);
       },
       "it is a backup of another disk (sector 0 differs from the one the backup was made of)", true, 1},
      {"a saved sector 0 that is not the one named", [](RestoreFixture& f) { f.backup.records[0].before = Filled(0x01); },
       "the backup does not match itself (sector 0)", true, 2},
      {"a record cut short whose sector was changed",
       [](RestoreFixture& f) {
         // The 600 bytes include the saved contents of sector 70, 0x70. The disk holds zeros
         // there, so the sector no longer has its saved bytes and the torn record cannot be
         // ignored.
         f.backup.tornBytes = 600;
         f.backup.tornLba = 70;
         f.backup.tornBefore = Filled(0x70);
       },
       "the backup is truncated (its last record is cut short)", true, 3},
      {"a record cut short before its sector number", [](RestoreFixture& f) { f.backup.tornBytes = 10; },
       "the backup is truncated (its last record is cut short)", true, 2},
      {"an unreadable sector", [](RestoreFixture& f) { f.disk.FailReadAt(63, 0x10); }, "sector 63 cannot be read", true, 1},
  };
  for (const Case& c : cases) {
    RestoreFixture f;
    c.spoil(f);
    const host::RestorePlan plan = host::PlanRestore(f.backup, f.disk, false);
    EXPECT_EQ(plan.problem, c.problem) << c.name;
    EXPECT_EQ(plan.forcible, c.forcible) << c.name;
    // Planned afresh with force on the same state; planning does not write, so the first plan has
    // not altered the disk.
    EXPECT_EQ(host::PlanRestore(f.backup, f.disk, true).steps.size(), c.forcedSteps) << c.name;
  }
}

// A backup cut short within a record whose sector was written is truncated, whatever else
// sector 0 shows; forced, the restore puts back what the records still hold and names what
// it cannot.
TEST(RestoreChecks, ATruncatedBackupIsCalledTruncated) {
  struct Case {
    const char* name;
    std::function<void(host::Backup&)> cut;
    size_t forcedSteps;
    // Sectors whose number survived in the torn record but whose saved bytes did not, so that even
    // a forced restore can only name them.
    std::vector<uint64_t> unrestorable;
    // True when the record broke off before its sector number was complete, so that there is not
    // even a sector to name.
    bool unnamed;
  } cases[] = {
      {"within the saved bytes of sector 0's record, its only one",
       [](host::Backup& b) {
         // The torn record is all there is, but its 600 bytes hold the saved contents in full, so
         // the forced plan can still put sector 0 back.
         b.records.clear();
         b.tornBytes = 600;
         b.tornLba = 0;
         b.tornBefore = Filled(0x00);
       },
       1, {}, false},
      {"before the saved bytes", [](host::Backup& b) {
         // Keeps only the record 00 to 10, while the disk holds 0x11. Taken alone that would look
         // like a change by someone else, but the truncation has to be reported instead.
         b.records.resize(1);
         b.tornBytes = 20;
         b.tornLba = 63;
       },
       1, {63}, false},
      {"before the sector number", [](host::Backup& b) {
         // The sector number ends at byte 12 of a record, so 10 bytes leave it incomplete.
         b.records.resize(1);
         b.tornBytes = 10;
       },
       1, {}, true},
  };
  for (const Case& c : cases) {
    RestoreFixture f;
    c.cut(f.backup);
    const host::RestorePlan plan = host::PlanRestore(f.backup, f.disk, false);
    EXPECT_EQ(plan.problem, "the backup is truncated (its last record is cut short)") << c.name;
    EXPECT_TRUE(plan.truncated) << c.name;
    const host::RestorePlan forced = host::PlanRestore(f.backup, f.disk, true);
    EXPECT_EQ(forced.steps.size(), c.forcedSteps) << c.name;
    EXPECT_EQ(forced.unrestorable, c.unrestorable) << c.name;
    EXPECT_EQ(forced.unnamedSector, c.unnamed) << c.name;
  }
}

// The sector of a write that failed holds whatever that write left: it is put back, not
// taken for another program's change.
TEST(RestoreChecks, TheSectorOfAFailedWriteIsPutBack) {
  RestoreFixture f;
  // 0x99 is neither the saved 0x63 nor the written 0x64. The same contents stop the restore in
  // WhatStopsIt; only the failure noted below makes them acceptable.
  f.disk.Put(63, Filled(0x99).data(), 512);
  f.backup.failed = true;
  f.backup.failedLba = 63;
  f.backup.failedCount = 1;
  const host::RestorePlan plan = host::PlanRestore(f.backup, f.disk, false);
  EXPECT_EQ(plan.problem, "");
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.steps[0].lba, 63u);
  // The sector is restored without force, but the note tells the user that its contents were not
  // the expected ones.
  EXPECT_EQ(plan.notes, std::vector<std::string>{
                            "sector 63 holds neither its saved bytes nor the bytes written: its write failed; it is put back"});
}

TEST(RestoreChecks, ARecordCutShortBeforeItsSectorWasWritten) {
  RestoreFixture f;
  f.backup.tornBytes = 600;
  f.backup.tornLba = 70;
  // The fixture never fills sector 70, so it reads as zeros. Since a record is saved before its
  // sector is written, equal bytes mean that the write never took place, and the cut does no harm.
  f.backup.tornBefore = Filled(0);  // sector 70 still holds it
  const host::RestorePlan plan = host::PlanRestore(f.backup, f.disk, false);
  EXPECT_EQ(plan.problem, "");
  EXPECT_EQ(plan.notes, std::vector<std::string>{"the backup ends in a record cut short; sector 70 still holds its saved bytes"});
  EXPECT_EQ(plan.steps.size(), 2u);
}

// --- the words of a change

Bytes Mbr() {
  // The packed 0x0021 is stored low byte first, sector 33 and then cylinder 0, so with head 32 the
  // first entry starts at 0/32/33, as the expected words say.
  Bytes s = testsupport::MbrImage({{0x80, 32, 0x0021, 0x0C, 219, 0x3803, 2048, 60000},
                                   {0x00, 91, 0x0008, 0x05, 40, 0x0820, 70000, 61072}});
  return s;
}

TEST(ChangeWords, FieldsByNameOtherBytesAsRanges) {
  Bytes table = Mbr();
  // The table begins at byte 446 with 16 bytes per entry. Within an entry, byte 1 is the start
  // head, byte 3 the low bits of the start cylinder and byte 4 the type.
  table[446 + 1] = 0;  // entry 1 start head 32 -> 0, cylinder 0 -> 2
  table[446 + 3] = 2;
  table[446 + 4] = 0x0B;
  table[446 + 16 + 4] = 0x0F;
  Bytes bootBefore(512, 0), bootAfter;
  // The label at 0x36 makes this a FAT16 boot sector, and 0x18 and 0x1A hold the sectors per track
  // and the heads as 16-bit values, low byte first.
  std::memcpy(bootBefore.data() + 0x36, "FAT16   ", 8);
  bootBefore[0x18] = 32;
  bootBefore[0x1A] = 8;
  bootBefore[510] = 0x55;
  bootBefore[511] = 0xAA;
  bootAfter = bootBefore;
  bootAfter[0x18] = 63;
  bootAfter[0x1A] = 255;
  bootAfter[0x1B] = 0;
  bootAfter[0x40] = 0x80;  // not a named field
  Bytes fat32 = bootBefore;
  // The FAT16 label is cleared before the FAT32 one goes in at 0x52, so the sector carries only
  // one of them.
  std::memset(fat32.data() + 0x36, 0, 8);
  std::memcpy(fat32.data() + 0x52, "FAT32   ", 8);
  Bytes fat32After = fat32;
  fat32After[0x1A] = 16;
  Bytes data(512, 0x11), dataAfter = data;
  // The 16 neighbouring bytes must merge into one range, with 0x1FE listed separately. They lie
  // where a partition entry would, but this is sector 5, so they must not be described as one.
  for (int i = 0x1BE; i <= 0x1CD; ++i) dataAfter[size_t(i)] = 0;
  dataAfter[0x1FE] = 0;
  Bytes noTable = Mbr(), noTableAfter;
  // Without its signature, sector 0 is not read as a partition table, and the changed type at 446
  // + 4 = 450 is reported as plain byte 0x1C2.
  noTable[510] = 0;
  noTableAfter = noTable;
  noTableAfter[446 + 4] = 0x0B;
  struct Case {
    uint64_t lba;
    Bytes before, after;
    std::string words;
  } cases[] = {
      {0, Mbr(), table, ": entry 1 start CHS 0/32/33 -> 2/0/33, type 0C -> 0B; entry 2 type 05 -> 0F"},
      {2048, bootBefore, bootAfter, " (FAT16 boot sector): sectors per track 32 -> 63, heads 8 -> 255, byte 0x40"},
      {63, fat32, fat32After, " (FAT32 boot sector): heads 8 -> 16"},
      {5, data, dataAfter, ": bytes 0x1BE-0x1CD, byte 0x1FE"},
      {0, noTable, noTableAfter, ": byte 0x1C2"},
      {7, data, data, ""},
      {7, {}, data, ": bytes 0x0-0x1FF (the sector could not be read before)"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::DescribeSectorChange(c.lba, c.before, c.after), c.words) << c.words;
}

// --- the keys of --change

TEST(ChangeKeys, ToAnItemOfAList) {
  const uint16_t menu[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  // Of these states 1 cannot be chosen, while 0 and 2 can. Down skips the items in state 1, so
  // from item 1 a single press reaches item 3.
  const uint16_t drives[6] = {1, 0, 1, 2, 1, 0};  // 81h, 83h (marked) and 85h usable
  using K = std::vector<uint16_t>;
  const uint16_t D = pc::kKeyDown, E = pc::kKeyEnter;
  struct Case {
    const uint16_t* states;
    int count, target;
    bool reached;
    K keys;
  } cases[] = {
      {menu, 8, 0, true, {E}},
      {menu, 8, 6, true, {D, D, D, D, D, D, E}},
      {menu, 8, 7, true, {pc::kKeyEnd, E}},  // unavailable, but last
      {drives, 6, 1, true, {E}},            // the list starts on the first usable item
      {drives, 6, 3, true, {D, E}},
      {drives, 6, 5, true, {D, D, E}},
      {drives, 6, 2, false, {}},
      {drives, 6, 6, false, {}},
  };
  for (const Case& c : cases) {
    K keys;
    // The targets 2 and 6 are refused for different reasons: item 2 is not usable, and 6 lies just
    // past the end of a list of six.
    EXPECT_EQ(host::KeysToItem(c.states, c.count, 0, c.target, keys), c.reached) << c.target;
    // The contents of the key list are checked only on success; nothing is promised about them
    // after a refusal.
    if (c.reached) {
      EXPECT_EQ(keys, c.keys) << c.target;
    }
  }
}

TEST(ChangeKeys, TheWholeChangeOrWhyNot) {
  host::DriveListView list;
  list.count = 4;
  // Only drive 81h is skipped by the cursor. Drive 82h has a refusal text but still counts as a
  // stop on the way to 83h.
  list.states = {0, 1, 0, 0};
  // The leading space and the final full stop belong to the text on the screen; the error message
  // below is expected without them.
  list.refusal[2] = " GPT formatted disk is not available.";
  std::vector<uint16_t> keys;
  std::string error;
  ASSERT_TRUE(host::PlanChangeKeys(list, 3, 2, true, keys, error));
  const uint16_t D = pc::kKeyDown, E = pc::kKeyEnter, Y = pc::KeystrokeOfChar('y');
  // Two presses go from drive 80h past 81h to 83h, and Enter chooses it. Two more reach operation
  // 2 and Enter takes that, and the two Y keys answer the questions.
  EXPECT_EQ(keys, (std::vector<uint16_t>{D, D, E, D, D, E, Y, Y}));
  ASSERT_TRUE(host::PlanChangeKeys(list, 3, 2, false, keys, error));
  EXPECT_EQ(keys.size(), 6u);  // the questions are left to the person

  EXPECT_FALSE(host::PlanChangeKeys(list, 1, 2, true, keys, error));
  EXPECT_EQ(error, "--change: drive 81h cannot be chosen: the program lists it as not usable");
  // The list has four drives, so slot 5 lies beyond it and must be refused without reading a state
  // for it.
  EXPECT_FALSE(host::PlanChangeKeys(list, 5, 2, true, keys, error));
  EXPECT_EQ(error, "--change: drive 85h cannot be chosen: the program lists it as not usable");
  // The state of this drive is 0, so the refusal text alone has to stop the change, and it
  // supplies the reason given.
  EXPECT_FALSE(host::PlanChangeKeys(list, 2, 2, true, keys, error));
  EXPECT_EQ(error, "--change: drive 82h cannot be chosen: GPT formatted disk is not available");
}

// --- the options of looking first and undoing

TEST(UndoOptions, ParsedAndRefused) {
  // The pointers in argv refer to this lambda's own copy of the words and end with the call, so
  // the options examined afterwards must not point into them.
  const auto parse = [](std::vector<std::string> words, host::Options& options, std::string& error) {
    std::vector<const char*> argv{"pivlorn"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    return host::ParseOptions(int(argv.size()), argv.data(), options, error);
  };
  host::Options o;
  std::string error;
  // The drive number is read as hexadecimal: 8A is ten above 80, hence slot 10.
  ASSERT_TRUE(parse({"--disk", "a", "--change=8A=7", "--yes", "--backup", "b", "--force"}, o, error)) << error;
  EXPECT_EQ(o.changeSlot, 10);
  EXPECT_EQ(o.changeOperation, 7);
  EXPECT_TRUE(o.yes && o.force);
  EXPECT_EQ(o.backupFile, "b");
  // Assigning an empty Options inside the call clears what the parse before it set, so only this
  // command line is judged.
  ASSERT_TRUE(parse({"--restore", "r", "--disk", "a", "--dry-run"}, o = {}, error)) << error;
  EXPECT_EQ(o.restoreFile, "r");
  // A geometry instead of an operation, at both ends of its ranges.
  const std::pair<const char*, std::pair<int, int>> geometries[] = {
      {"81=32/63", {32, 63}}, {"81=1/1", {1, 1}}, {"81=255/63", {255, 63}}, {"81=15/17", {15, 17}}};
  for (const auto& [value, geometry] : geometries) {
    ASSERT_TRUE(parse({"--disk", "a", "--change", value, "--logical"}, o = {}, error)) << error;
    EXPECT_EQ(o.changeSlot, 1);
    // Operation 0 shows that a geometry was given instead, since valid operations start at 1.
    EXPECT_EQ(o.changeOperation, 0);
    EXPECT_EQ(std::make_pair(int(o.changeHeads), int(o.changeSectors)), geometry) << value;
    EXPECT_TRUE(o.logical);
  }

  // Every malformed value of --change has to end in this one text, whichever of its parts is
  // wrong.
  const std::string range = "' for --change (NN=OP or NN=H/S: drive 80..8b, OP 1..7, H 1..255, S 1..63)";
  // Most values miss a limit by one: drive 8c, heads 0 and 256, sectors 0 and 64. A bare 16 is
  // refused as an operation and not taken for a number of heads, because only the slash makes a
  // geometry.
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"--change", "80"}, "bad value '80" + range},
      {{"--change", "8c=1"}, "bad value '8c=1" + range},
      {{"--change", "80=12"}, "bad value '80=12" + range},
      {{"--change", "80=16"}, "bad value '80=16" + range},
      {{"--change", "80=0/63"}, "bad value '80=0/63" + range},
      {{"--change", "80=256/63"}, "bad value '80=256/63" + range},
      {{"--change", "80=16/64"}, "bad value '80=16/64" + range},
      {{"--change", "80=16/0"}, "bad value '80=16/0" + range},
      {{"--change", "80=16/"}, "bad value '80=16/" + range},
      {{"--change", "80=16/63/1"}, "bad value '80=16/63/1" + range},
      {{"--change", "8c=16/63"}, "bad value '8c=16/63" + range},
      {{"--restore", "r", "--logical"}, "--restore cannot be combined with --logical"},
      {{"--change", "80=1", "--change", "81=1"}, "--change is given twice"},
      {{"--backup="}, "option '--backup' needs a file"},
      {{"--restore", "a", "--restore", "b"}, "option '--restore' is given twice"},
      {{"--backup", "b", "--no-backup"}, "--backup cannot be combined with --no-backup"},
      {{"--list-disks", "--change", "80=1"}, "--list-disks cannot be combined with --change"},
      {{"--restore", "r", "--keys", "y"}, "--restore cannot be combined with --keys"},
      {{"--restore", "r", "--no-backup"}, "--restore cannot be combined with --no-backup"},
      {{"--restore", "r", "--demo"}, "--restore cannot be combined with --demo"},
      {{"--restore", "r", "--disk", "a", "--disk", "b"}, "--restore takes at most one --disk"},
      {{"--restore", "r", "/s"}, "--restore takes no program switches"},
  };
  for (const auto& [words, message] : bad) {
    // New for each case, so an option accepted earlier cannot cause a refusal for being given
    // twice or in a bad combination.
    host::Options options;
    EXPECT_FALSE(parse(words, options, error)) << message;
    EXPECT_EQ(error, message);
  }
}

}  // namespace
