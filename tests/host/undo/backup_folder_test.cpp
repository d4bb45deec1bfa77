// The folder of the backups: whether it is trusted, why it cannot be told, the names of new
// backups, entries that are no regular files, and what the backups of a disk say about the
// change they were made for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/disks/memory_disk.h"
#include "host/undo/backup.h"
#include "host/undo/backup_disk.h"
#include "host/undo/backup_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Filled(uint8_t value) { return Bytes(512, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

host::DiskIdentity Identity() {
  host::DiskIdentity id;
  id.path = "/images/disk.img";
  id.bytesPerSector = 512;
  id.totalSectors = 100;
  const Bytes zero = Filled(0);
  id.sector0 = host::Sha256(zero.data(), zero.size());
  return id;
}

class BackupFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pivlorn-folder-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  std::string folder_;
};

// A folder someone else could plant a backup in is not used: not for new backups, not to
// find changes cut short.
TEST_F(BackupFolder, OnlyTheUsersOwnFolderIsTrusted) {
  const std::string mine = folder_ + "/mine", open = folder_ + "/open", theirs = folder_ + "/theirs";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0770), 0);
  ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(theirs.c_str(), 4321, 4321), 0);
  }
  std::string why;
  EXPECT_TRUE(host::BackupFolderTrusted(mine, why)) << why;
  EXPECT_TRUE(host::BackupFolderTrusted(folder_ + "/not-yet", why)) << why;
  EXPECT_FALSE(host::BackupFolderTrusted(open, why));
  EXPECT_EQ(why, "the backup folder '" + open + "' is not used: it belongs to user " + std::to_string(geteuid()) +
                     " and has mode 0770 (it must be the user's own and writable by no one else)");
  if (root) {
    EXPECT_FALSE(host::BackupFolderTrusted(theirs, why));
    EXPECT_NE(why.find("belongs to user 4321 and has mode 0700"), std::string::npos) << why;
  }
  WriteFile("open/planted.pivlorn-backup", Concat({host::EncodeBackupHeader(Identity(), 1),
                                                   host::EncodeSectorRecord(0, Filled(0), Filled(1))}));
  std::string untrusted;
  EXPECT_TRUE(host::ReadBackupHeaders(open, &untrusted).empty());
  EXPECT_NE(untrusted.find("'" + open + "' is not used"), std::string::npos) << untrusted;
  std::string error;
  EXPECT_FALSE(host::MakeBackupFolder(open, error));
  EXPECT_NE(error.find("is not used"), std::string::npos) << error;
}

// Which of the two variables is missing, empty or relative.
TEST(BackupFolderProblem, SaysWhichVariable) {
  struct Case {
    const char* state;
    const char* home;
    const char* problem;
  } cases[] = {
      {nullptr, nullptr, "no folder for backups: XDG_STATE_HOME is not set, and HOME is not set"},
      {"", "", "no folder for backups: XDG_STATE_HOME is empty, and HOME is empty"},
      {"state", "home/me", "no folder for backups: XDG_STATE_HOME is not an absolute path ('state'), and HOME is not "
                           "an absolute path ('home/me')"},
  };
  const std::string state = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  for (const Case& c : cases) {
    c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(host::BackupFolder(), "");
    EXPECT_EQ(host::BackupFolderProblem(), c.problem);
    std::string error;
    EXPECT_FALSE(host::MakeBackupFolder("", error));
    EXPECT_EQ(error, c.problem);
  }
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
}

// A FIFO (or a link file naming one, or a link file that is one) is skipped, never waited for.
TEST_F(BackupFolder, EntriesThatAreNoRegularFilesAreSkipped) {
  const Bytes backup = Concat({host::EncodeBackupHeader(Identity(), 1), host::EncodeSectorRecord(0, Filled(0), Filled(1))});
  WriteFile("real.pivlorn-backup", backup);
  ASSERT_EQ(mkfifo((folder_ + "/fifo.pivlorn-backup").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((folder_ + "/fifo-link.pivlorn-backup-at").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((folder_ + "/elsewhere").c_str(), 0600), 0);
  WriteFile("to-fifo.pivlorn-backup-at", Bytes{});
  std::ofstream(folder_ + "/to-fifo.pivlorn-backup-at") << folder_ << "/elsewhere\n";
  EXPECT_EXIT(
      {
        alarm(10);  // a hang ends the child
        const std::vector<host::BackupHeader> headers = host::ReadBackupHeaders(folder_);
        const bool one = headers.size() == 1 && headers[0].path == folder_ + "/real.pivlorn-backup";
        host::Backup parsed;
        std::string error;
        const bool refused = !host::ReadBackupFile(folder_ + "/fifo.pivlorn-backup", parsed, error) &&
                             error == "'" + folder_ + "/fifo.pivlorn-backup' is not a regular file";
        std::exit(one && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Backups of disks of one name, made in one second, get names of their own without end.
TEST_F(BackupFolder, NamesNeverRunOut) {
  const Bytes table = Filled(0x10);
  std::set<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    auto memory = std::make_unique<host::MemoryDisk>(100);
    host::BackupDisk disk(std::move(memory), 0x80, i % 2 ? "/a/disk.img" : "/b/disk.img",
                          host::BackupPlan{true, "", folder_ + "/state", {}});
    ASSERT_FALSE(disk.Write(0, 1, table.data()).carry) << i;
    paths.insert(disk.BackupPath());
  }
  EXPECT_EQ(paths.size(), 150u);
}

// What the backups of one disk say, told from their marks, their lock and (without a closing
// mark) the disk itself.
TEST_F(BackupFolder, WhatEachBackupSaysAboutItsChange) {
  const Bytes header = host::EncodeBackupHeader(Identity(), 1);
  const Bytes r0 = host::EncodeSectorRecord(0, Filled(0x00), Filled(0x10));
  const Bytes r5 = host::EncodeSectorRecord(5, Filled(0x05), Filled(0x15));
  const uint32_t two = 2;
  struct Case {
    const char* name;
    Bytes bytes;
    Bytes sector5;  // what the disk holds there (sector 0 holds 0x10, the change's, unless below)
    bool listed;
    host::BackupState state;
  } cases[] = {
      {"cut short", Concat({header, r0, r5}), Filled(0x05), true, host::BackupState::CutShort},
      {"planned, half written", Concat({header, r0, r5, host::EncodeMark("PLAN", two)}), Filled(0x05), true,
       host::BackupState::CutShort},
      {"planned, all written", Concat({header, r0, r5, host::EncodeMark("PLAN", two)}), Filled(0x15), false,
       host::BackupState::Finished},
      {"failed", Concat({header, r0, r5, host::EncodeFailMark(two, 5, 1)}), Filled(0x05), true,
       host::BackupState::Failed},
      {"restore begun", Concat({header, r0, r5, host::EncodeMark("DONE", two), host::EncodeMark("RBGN", two)}),
       Filled(0x05), true, host::BackupState::RestoreCutShort},
      {"restore begun, nothing written yet", Concat({header, r0, r5, host::EncodeMark("DONE", two), host::EncodeMark("RBGN", two)}),
       Filled(0x15), false, host::BackupState::Finished},
      {"restore ended without a write",
       Concat({header, r0, r5, host::EncodeMark("DONE", two), host::EncodeMark("RBGN", two), host::EncodeMark("RNOT", two)}),
       Filled(0x05), false, host::BackupState::Finished},
      {"restored", Concat({header, r0, r5, host::EncodeMark("DONE", two), host::EncodeMark("RBGN", two),
                           host::EncodeMark("UNDO", two)}),
       Filled(0x05), false, host::BackupState::Finished},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    WriteFile("b.pivlorn-backup", c.bytes);
    host::MemoryDisk disk(100);
    disk.Put(0, Filled(0x10).data(), 512);
    disk.Put(5, c.sector5.data(), 512);
    const auto found = host::FindUnfinishedBackups(folder_, "/images/disk.img", 512, 100, &disk);
    // Put back whole, whatever the marks say: nothing to undo or finish.
    host::MemoryDisk restored(100);
    restored.Put(5, Filled(0x05).data(), 512);
    EXPECT_TRUE(host::FindUnfinishedBackups(folder_, "/images/disk.img", 512, 100, &restored).empty()) << c.name;
    ASSERT_EQ(found.size(), c.listed ? 1u : 0u) << c.name;
    if (c.listed) {
      EXPECT_EQ(found[0].state, c.state) << c.name;
    }
  }
  // A planned change that the disk shows complete gets its completion mark.
  host::Backup backup;
  std::string error;
  ASSERT_TRUE(host::ReadBackupFile(folder_ + "/b.pivlorn-backup", backup, error)) << error;
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directory(folder_);
  WriteFile("b.pivlorn-backup", Concat({header, r0, r5, host::EncodeMark("PLAN", two)}));
  host::MemoryDisk done(100);
  done.Put(0, Filled(0x10).data(), 512);
  done.Put(5, Filled(0x15).data(), 512);
  EXPECT_TRUE(host::FindUnfinishedBackups(folder_, "/images/disk.img", 512, 100, &done).empty());
  ASSERT_TRUE(host::ReadBackupFile(folder_ + "/b.pivlorn-backup", backup, error)) << error;
  EXPECT_TRUE(backup.complete);
  // Nothing of the change on the disk: nothing to undo, whatever the marks.
  host::MemoryDisk untouched(100);
  untouched.Put(5, Filled(0x05).data(), 512);
  WriteFile("c.pivlorn-backup", Concat({header, r0, r5}));
  WriteFile("d.pivlorn-backup", Concat({header, r0, r5, host::EncodeFailMark(two, 0, 1)}));
  EXPECT_TRUE(host::FindUnfinishedBackups(folder_, "/images/disk.img", 512, 100, &untouched).empty());
}

// The backup of a run still writing is held by its lock: "in progress", and read as nothing else.
TEST_F(BackupFolder, ABackupInUseIsInProgress) {
  WriteFile("b.pivlorn-backup", Concat({host::EncodeBackupHeader(Identity(), 1),
                                        host::EncodeSectorRecord(0, Filled(0x00), Filled(0x10))}));
  const std::string path = folder_ + "/b.pivlorn-backup";
  const int holder = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  host::MemoryDisk disk(100);
  disk.Put(0, Filled(0x10).data(), 512);
  const auto found = host::FindUnfinishedBackups(folder_, "/images/disk.img", 512, 100, &disk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].state, host::BackupState::InProgress);
  std::string error;
  bool inUse = false;
  EXPECT_EQ(host::OpenBackupFile(path, true, true, error, &inUse), -1);
  EXPECT_TRUE(inUse);
  EXPECT_EQ(error, "the backup '" + path + "' is in use by another run (a change or a restore that is still going on)");
  close(holder);
  EXPECT_EQ(host::FindUnfinishedBackups(folder_, "/images/disk.img", 512, 100, &disk)[0].state,
            host::BackupState::CutShort);
}

}  // namespace
