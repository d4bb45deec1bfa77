// Looking before writing and undoing, through the built binary: --dry-run, the backup of a
// run that writes, --restore, a change cut short, --change, --list-disks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/undo/backup.h"
#include "host/undo/sector_change_words.h"
#include "support/error_line.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::TempImage;
using Bytes = std::vector<uint8_t>;

// Runs the built binary to its end with the given arguments and returns its exit code, standard
// output and standard error. The tests below lay out an image with MakeDisk, go through this call
// for a dry run, a change or a restore, and then compare the image's bytes, the exit code and the
// "pivlorn:" lines. Backups land under the folder named by XDG_STATE_HOME unless --backup says
// otherwise, so a test that alters that variable has to set it back before the next run.
testsupport::BinaryResult Pivlorn(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// Image sizes and sector numbers here count 512-byte sectors: 131072 * 512 = 67108864 bytes. The
// last partition of MakeDisk ends at 100000 + 20000 - 1 = 119999, inside this size.
constexpr uint64_t kSectors = 131072;  // 64 MiB

// Builds just enough of a FAT boot sector for the binary to recognise it: jump, OEM name, 512
// bytes per sector, geometry, type string and signature. The type string sits at a different
// offset for FAT32 (0x52) and FAT16 (0x36), so the caller passes it as at. fsType must hold at
// least 8 characters, padded with spaces, because 8 bytes are copied whatever its length.
Bytes BootSector(const char* fsType, size_t at, uint16_t heads, uint16_t sectors) {
  Bytes s(512, 0);
  // The last two bytes fall on offsets 0x0B and 0x0C and read, low byte first, as 0x0200 = 512
  // bytes per sector.
  const uint8_t jump[] = {0xEB, 0x58, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1', 0x00, 0x02};
  std::memcpy(s.data(), jump, sizeof jump);
  // Both geometry fields are 16 bits wide on disk, but only the low byte is stored; the high byte
  // stays 0 from the fill. Values up to 255 therefore survive, which covers the 100 heads and 50
  // sectors used here.
  s[0x18] = uint8_t(sectors);
  s[0x1A] = uint8_t(heads);
  std::memcpy(s.data() + at, fsType, 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A FAT32 partition of LBA type, an extended partition with its EBR and a FAT16 partition,
// with boot sectors for 100 heads and 50 sectors: every operation changes all three.
void MakeDisk(const TempImage& image) {
  // Only the first entry has a start CHS that matches its LBA: head 32, sector 33 is sector 2048
  // at 255 heads and 63 sectors (32 * 63 + 32 = 2048). The other CHS fields hold 254 with 0xFFFF,
  // which decodes to 1023/254/63, the value for addresses beyond CHS.
  image.Write(0, testsupport::MbrImage({{0x80, 32, 0x0021, 0x0C, 254, 0xFFFF, 2048, 60000},
                                        {0x00, 254, 0xFFFF, 0x05, 254, 0xFFFF, 70000, 20000},
                                        {0x00, 254, 0xFFFF, 0x06, 254, 0xFFFF, 100000, 20000}}));
  // 100 heads and 50 sectors match none of the geometries the tests ask for, so a change has to
  // rewrite both boot sectors. With a geometry already in place a sector could stay the same and
  // the counts of three would fail.
  image.Write(2048 * 512, BootSector("FAT32   ", 0x52, 100, 50));
  image.Write(100000 * 512, BootSector("FAT16   ", 0x36, 100, 50));
  // The EBR has a signature and no entries, so the extended partition holds no logical drives.
  // Only its type byte in sector 0 changes; sector 70000 stays as it is.
  Bytes ebr(512, 0);
  ebr[510] = 0x55;
  ebr[511] = 0xAA;
  image.Write(70000 * 512, ebr);
}

// As if the run that made backup had been killed before its last write: its completion mark
// is gone, and the last sector it wrote (the FAT16 boot sector) holds its old bytes again.
void CutShort(const std::string& backup, const TempImage& image, const Bytes& original) {
  // The completion mark is the last 12 bytes of a finished backup, so cutting exactly 12 leaves
  // all records whole. Cutting more would damage the last record and turn the case into a
  // truncated backup, which the binary treats differently.
  std::filesystem::resize_file(backup, std::filesystem::file_size(backup) - 12);
  // original must be the whole image as it was before the change, since the sector is taken from
  // it by its absolute offset. Sectors 0 and 2048 keep their new bytes, which gives the mixed
  // state of a half-done change.
  image.Write(100000 * 512, Bytes(original.begin() + 100000 * 512, original.begin() + 100001 * 512));
}

// Returns the lines of text that start with prefix, without their LF and in their order. An empty
// prefix matches each line, blank ones too, which is how the --list-disks test splits its output.
// A last line without LF is still returned.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // rfind with position 0 can only match at the very start, so a prefix further along in the
    // line does not count.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The sectors in which two images differ, with their bytes in each.
std::map<uint64_t, std::pair<Bytes, Bytes>> Diff(const Bytes& a, const Bytes& b) {
  // The map orders sectors by number. The dry run test relies on that: it compares this order with
  // the order of the "would write" lines, so it also checks that a change writes in ascending
  // order.
  std::map<uint64_t, std::pair<Bytes, Bytes>> sectors;
  // Compares whole sectors, so both images must have the same size and that size must be a
  // multiple of 512; a shorter b would be read past its end.
  for (size_t i = 0; i < a.size(); i += 512)
    if (std::memcmp(a.data() + i, b.data() + i, 512) != 0)
      sectors[i / 512] = {Bytes(a.begin() + long(i), a.begin() + long(i) + 512), Bytes(b.begin() + long(i), b.begin() + long(i) + 512)};
  return sectors;
}

// Indexed by operation number, so that entry 2 holds the keys for the same operation as --change
// NN=2. Entry 0 only fills the place before the first operation. Operations 1 to 6 take that many
// downs, and 7 is reached with end.
const char* const kOperationKeys[] = {"", "down", "down down", "down down down", "down down down down",
                                      "down down down down down", "down down down down down down", "end"};

TEST(DryRun, EachOperationWritesNothingAndSaysWhatTheRealRunChanges) {
  for (int op = 1; op <= 7; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    // Two images with the same content, because the real run alters its own: the dry run's image
    // can then be compared with the original and the real one's differences with the preview.
    TempImage dry(kSectors * 512), real(kSectors * 512);
    MakeDisk(dry);
    MakeDisk(real);
    const Bytes original = dry.ReadAll();
    // For operation 2 this gives "down down enter enter y y". The dry run gets the same keys as
    // the real run, confirmations included, so both walk the same screens.
    const std::string keys = std::string(kOperationKeys[op]) + " enter enter y y";
    const auto preview = Pivlorn({"--dry-run", "--disk", dry.Path(), "--keys", keys});
    const auto done = Pivlorn({"--disk", real.Path(), "--keys", keys});

    EXPECT_EQ(dry.ReadAll(), original);
    EXPECT_EQ(preview.exitCode, done.exitCode);
    EXPECT_EQ(preview.out, done.out);
    // The host's own lines must differ between the two runs (planned writes on one side, the
    // closing line with the backup on the other), so they are taken out before the program's
    // remaining text is compared.
    EXPECT_EQ(testsupport::WithoutHostLines(preview.err), testsupport::WithoutHostLines(done.err));
    EXPECT_TRUE(Lines(preview.err, "pivlorn: drive").empty()) << "a dry run writes nothing";

    // One line per sector the real run changed, in the order written, its bytes in words.
    std::vector<std::string> expected;
    // The expected lines come from what the real run did to its image, not from a fixed list, so a
    // preview that forgets a sector or names one too many fails here. Only the path is that of the
    // dry image.
    for (const auto& [lba, bytes] : Diff(original, real.ReadAll()))
      expected.push_back("pivlorn: would write sector " + std::to_string(lba) + " of '" + dry.Path() + "'" +
                         host::DescribeSectorChange(lba, bytes.first, bytes.second));
    EXPECT_EQ(Lines(preview.err, "pivlorn: would write"), expected);
    // With the line above this proves that the planned writes are the only host lines of a dry
    // run.
    EXPECT_EQ(Lines(preview.err, "pivlorn:").size(), expected.size());
    // Keeps the comparison from passing on two empty lists. The EBR at 70000 is not among the
    // three.
    ASSERT_EQ(expected.size(), 3u);  // sector 0 and both boot sectors
  }
}

// Whatever refuses the real run's first write refuses the dry run's, with the same lines and
// exit code; the dry run keeps no lock of its own.
TEST(DryRun, RefusesWhatTheRealRunRefuses) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  const std::string shared = image.Folder() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((shared + "/pivlorn").c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so 0777 has to be set again with chmod. Otherwise the
  // folder would usually end up as 0755 and the refusal under test would not occur.
  ASSERT_EQ(chmod((shared + "/pivlorn").c_str(), 0777), 0);
  struct Case {
    const char* name;
    // Sets up the obstacle and hands back the descriptor that keeps it in place. The lock lasts
    // only while that descriptor is open, so it must not be closed before both runs have ended.
    std::function<int()> hold;  // a descriptor to close afterwards, or -1
    std::string stateHome;
    std::string line;
  } cases[] = {
      {"an image another process holds",
       [&] {
         // flock belongs to the open file, not to the user or the path, so the binary's own open
         // of the same image conflicts with this one. The holder that the message names is this
         // test process, hence getpid() in the expected line.
         const int fd = open(image.Path().c_str(), O_RDONLY);
         flock(fd, LOCK_EX | LOCK_NB);
         return fd;
       },
       testsupport::StateHome(),
       "pivlorn: '" + image.Path() + "' is held by another process (test_e2e, pid " + std::to_string(getpid()) +
           "); not written\n"},
      // QEMU's byte locks, as a qemu-system that writes the image holds them.
      {"an image a QEMU process writes",
       [&] {
         // Read-only access is enough, since the locks taken below are read locks.
         const int fd = open(image.Path().c_str(), O_RDONLY);
         for (off_t at : {100, 101, 201}) {
           // The braces zero the structure, which open file description locks need: l_pid must be
           // 0, and l_whence 0 means offsets from the start of the file. Such a lock belongs to
           // this descriptor, so opening and closing the image elsewhere in the process, as a read
           // of it may do, does not drop it as it would a classic POSIX lock.
           struct flock lock {};
           lock.l_type = F_RDLCK;
           lock.l_start = at;
           lock.l_len = 1;
           fcntl(fd, F_OFD_SETLK, &lock);
         }
         return fd;
       },
       testsupport::StateHome(),
       "pivlorn: '" + image.Path() + "' is being written by another program (test_e2e, pid " +
           std::to_string(getpid()) + "), which holds QEMU's write lock on it; not written\n"},
      {"a backup folder others may write", [] { return -1; }, shared,
       "pivlorn: drive 80h '" + image.Path() + "': not written: the backup folder '" + shared +
           "/pivlorn' is not used: it belongs to user " + std::to_string(geteuid()) +
           " and has mode 0777 (it must be the user's own and writable by no one else)\n"},
  };
  for (const Case& c : cases) {
    const int held = c.hold();
    // The binary inherits the environment, so the variable is set before both runs and put back
    // right after them, ahead of the checks. Only the last case names a different folder.
    setenv("XDG_STATE_HOME", c.stateHome.c_str(), 1);
    const auto preview = Pivlorn({"--dry-run", "--disk", image.Path(), "--change", "80=2", "--yes"});
    const auto real = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
    setenv("XDG_STATE_HOME", testsupport::StateHome().c_str(), 1);
    if (held >= 0) close(held);
    // 3 is the exit code of a run whose write was refused, as opposed to 2 for arguments or
    // backups the binary does not accept.
    EXPECT_EQ(real.exitCode, 3) << c.name << real.err;
    EXPECT_NE(real.err.find(c.line), std::string::npos) << c.name << real.err;
    EXPECT_EQ(preview.exitCode, real.exitCode) << c.name;
    EXPECT_EQ(preview.out, real.out) << c.name;
    // Both runs use the same image, so here standard error can be compared byte for byte, paths
    // included; no "would write" line may appear before the refusal.
    EXPECT_EQ(preview.err, real.err) << c.name;
    EXPECT_EQ(image.ReadAll(), original) << c.name;
  }
  // Without them the dry run goes through, and leaves the image unlocked.
  const auto preview = Pivlorn({"--dry-run", "--disk", image.Path(), "--change", "80=2", "--yes"});
  EXPECT_EQ(preview.exitCode, 0) << preview.err;
  EXPECT_EQ(Lines(preview.err, "pivlorn: would write").size(), 3u);
  const int fd = open(image.Path().c_str(), O_RDONLY);
  // LOCK_NB makes a leftover lock fail the test at once instead of hanging it.
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

TEST(DryRun, TheTypeChangesAreShown) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  // Operation 7 fills CHS with 1023/254/63 and uses the LBA types. Entries 2 and 3 hold that CHS
  // already and entry 1 has type 0C already, so each of those parts is absent from the line: only
  // real differences are described.
  const auto lba = Pivlorn({"--dry-run", "--disk", image.Path(), "--change", "80=7", "--yes"});
  EXPECT_EQ(lba.exitCode, 0) << lba.err;
  // The space after the 0 ends the number, so the prefix selects the line of sector 0 alone.
  const std::vector<std::string> lines = Lines(lba.err, "pivlorn: would write sector 0 ");
  ASSERT_EQ(lines.size(), 1u) << lba.err;
  EXPECT_EQ(lines[0], "pivlorn: would write sector 0 of '" + image.Path() +
                          "': entry 1 start CHS 0/32/33 -> 1023/254/63; entry 2 type 05 -> 0F; entry 3 type 06 -> 0E");
  // Operation 2 is 16 heads and 63 sectors, 1008 sectors a cylinder. The start 2048 = 2 * 1008 +
  // 32 gives 2/0/33. The end 2048 + 60000 - 1 = 62047 = 61 * 1008 + 559, and 559 = 8 * 63 + 55,
  // gives 61/8/56.
  const auto chs = Pivlorn({"--dry-run", "--disk", image.Path(), "--change", "80=2", "--yes"});
  EXPECT_NE(chs.err.find("entry 1 start CHS 0/32/33 -> 2/0/33, type 0C -> 0B, end CHS 1023/254/63 -> 61/8/56"), std::string::npos)
      << chs.err;
  EXPECT_NE(chs.err.find("pivlorn: would write sector 2048 of '" + image.Path() + "' (FAT32 boot sector): sectors per track 50 -> 63, heads 100 -> 16\n"),
            std::string::npos)
      << chs.err;
}

// Cuts the backup's path out of the closing line of a change, from the opening quote to the next
// one. Returns an empty string when no backup is named. A path with a quote in it would come back
// cut short, so the tests use none.
std::string BackupOf(const std::string& err) {
  const std::string key = "; backup '";
  const size_t at = err.find(key);
  if (at == std::string::npos) return "";
  return err.substr(at + key.size(), err.find('\'', at + key.size()) - at - key.size());
}

TEST(BackupAndRestore, ARewriteAndItsRestoreGiveTheOriginalBack) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  const auto change = Pivlorn({"--disk", image.Path(), "--change", "80=3", "--yes"});
  ASSERT_EQ(change.exitCode, 0) << change.err;
  const std::string backup = BackupOf(change.err);
  // Without --backup the file goes to the pivlorn folder under the state home, and its name starts
  // with that of the image. Position 0 in rfind makes this a test of the beginning only.
  ASSERT_EQ(backup.rfind(testsupport::StateHome() + "/pivlorn/disk.img-", 0), 0u) << change.err;
  EXPECT_EQ(Lines(change.err, "pivlorn:"),
            std::vector<std::string>{"pivlorn: drive 80h '" + image.Path() + "': wrote sectors 0, 2048, 100000; backup '" +
                                     backup + "'; undo with: pivlorn --restore '" + backup + "'"});
  const Bytes changed = image.ReadAll();
  ASSERT_NE(changed, original);

  // --dry-run applies to a restore too: it lists the three sectors with the change reversed (63
  // back to 50, 64 back to 100) and leaves the image as the change made it.
  const auto preview = Pivlorn({"--dry-run", "--restore", backup});
  EXPECT_EQ(preview.exitCode, 0) << preview.err;
  EXPECT_EQ(Lines(preview.err, "pivlorn: would write sector ").size(), 3u) << preview.err;
  EXPECT_NE(preview.err.find("(FAT16 boot sector): sectors per track 63 -> 50, heads 64 -> 100"), std::string::npos) << preview.err;
  EXPECT_EQ(image.ReadAll(), changed);

  const auto restore = Pivlorn({"--restore", backup});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(restore.out, "");
  // The restore goes through the records backwards, so the partition table in sector 0, written
  // first by the change, is put back last.
  EXPECT_EQ(restore.err, "pivlorn: restored sectors 100000, 2048, 0 of '" + image.Path() + "' from '" + backup + "'\n");
  EXPECT_EQ(image.ReadAll(), original);

  // A second restore finds the saved bytes in place and counts as a success, so restoring twice
  // does no harm.
  const auto again = Pivlorn({"--restore", backup});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.err.find("already holds the saved bytes"), std::string::npos) << again.err;
  // Complete and restored: no later run names it.
  EXPECT_EQ(Pivlorn({"--disk", image.Path(), "/s"}).err.find("pivlorn:"), std::string::npos);
}

// A change that finds no FAT or NTFS boot sector (here an unformatted FAT32 partition and a
// Linux one) still rewrites sector 0 and ends "Canceled." with 255; the closing line says in
// words what was written, and the restore of that one sector says "sector".
TEST(BackupAndRestore, AChangeOfTheTableAloneSaysSo) {
  // Neither partition has a boot sector here: sector 2048 and sector 70000 are still zeros. Sector
  // 0 does change, as type 0C becomes 0B and the CHS fields are worked out anew.
  TempImage image(kSectors * 512);
  image.Write(0, testsupport::MbrImage({{0x00, 32, 0x0021, 0x0C, 254, 0xFFFF, 2048, 60000},
                                        {0x00, 254, 0xFFFF, 0x83, 254, 0xFFFF, 70000, 20000}}));
  const Bytes original = image.ReadAll();
  const auto change = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
  EXPECT_EQ(change.exitCode, 255) << change.err;
  // The program's own text says canceled although the table was rewritten, so the exit code and
  // this word alone do not tell whether the disk changed; the host's closing line does.
  EXPECT_NE(change.err.find(testsupport::ErrorLine("Canceled.")), std::string::npos) << change.err;
  EXPECT_EQ(change.err.find("Configured."), std::string::npos) << change.err;
  const std::string backup = BackupOf(change.err);
  EXPECT_EQ(Lines(change.err, "pivlorn:"),
            std::vector<std::string>{"pivlorn: drive 80h '" + image.Path() +
                                     "': wrote sector 0 only (the partition table; no FAT or NTFS boot sector to "
                                     "change); backup '" + backup + "'; undo with: pivlorn --restore '" + backup + "'"});
  const auto restore = Pivlorn({"--restore", backup});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(restore.err, "pivlorn: restored sector 0 of '" + image.Path() + "' from '" + backup + "'\n");
  EXPECT_EQ(image.ReadAll(), original);
}

// The demo's partitioned disk has real FAT16 and NTFS boot sectors, so a change on it shows
// the program's whole road; nothing reaches a file, so no closing line names one.
TEST(Change, TheDemoDiskIsConfigured) {
  const auto change = Pivlorn({"--demo", "--change", "80=2", "--yes"});
  EXPECT_EQ(change.exitCode, 0) << change.err;
  // The addresses are LBAs in hexadecimal: 00000800 is sector 2048, and 00100800 is 1050624.
  EXPECT_NE(change.out.find("Partition[0] (FSID:06) PBR at 00000800  changed to 16 heads, 63 sectors."),
            std::string::npos) << change.out;
  EXPECT_NE(change.out.find("Partition[1] (FSID:07) PBR at 00100800  changed to 16 heads, 63 sectors."),
            std::string::npos) << change.out;
  EXPECT_NE(change.err.find(testsupport::ErrorLine("Configured.")), std::string::npos) << change.err;
  EXPECT_EQ(change.err.find("wrote"), std::string::npos) << change.err;
}

TEST(BackupAndRestore, RefusedWhenAnotherProgramChangedASectorSince) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const std::string file = image.Folder() + "/undo.pivlorn-backup";
  const auto change = Pivlorn({"--disk", image.Path(), "--backup", file, "--change", "80=2", "--yes"});
  ASSERT_EQ(change.exitCode, 0) << change.err;
  ASSERT_EQ(BackupOf(change.err), file);
  // Offset 0x1C lies right after the heads field. One foreign byte is enough: the sector now
  // equals neither the bytes saved before the change nor those the change wrote, and these are the
  // two states a restore accepts without --force.
  image.Write(2048 * 512 + 0x1C, {0x12});  // another program, in the FAT32 boot sector
  const Bytes touched = image.ReadAll();

  const auto refused = Pivlorn({"--restore", file});
  EXPECT_EQ(refused.exitCode, 2);
  // One doubtful sector stops the whole restore, so sectors 0 and 100000 are not put back either;
  // the check of the image below would notice.
  EXPECT_EQ(refused.err, "pivlorn: not restored from '" + file +
                             "': sector 2048 changed since the backup was written (neither the bytes written nor the "
                             "saved bytes); nothing was written (--force writes the saved bytes all the same)\n");
  EXPECT_EQ(image.ReadAll(), touched);

  const auto forced = Pivlorn({"--restore", file, "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // Reads the heads field (100, 0) and the first byte after it. That byte is 0 again, so --force
  // also removes what the other program wrote in the sector.
  EXPECT_EQ(image.Read(2048 * 512 + 0x1A, 3), (Bytes{100, 0, 0}));  // the saved sector, whole
}

TEST(BackupAndRestore, BadBackupsWriteNothing) {
  // The second image has the same layout but twice the size and its own path, so a matching
  // partition table is not enough to pass for the disk of the backup.
  TempImage image(kSectors * 512), other(kSectors * 512 * 2, "other.img");
  MakeDisk(image);
  MakeDisk(other);
  const std::string file = image.Folder() + "/b.pivlorn-backup";
  ASSERT_EQ(Pivlorn({"--disk", image.Path(), "--backup", file, "--change", "80=2", "--yes"}).exitCode, 0);
  std::ifstream in(file, std::ios::binary);
  // The good backup is read once and each case derives its bytes from this copy, so the cases do
  // not depend on each other.
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes changed = image.ReadAll();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> extra;
    std::string error;
  } cases[] = {
      {"truncated", good.substr(0, 50), {}, "is truncated (the header is cut short)"},
      {"corrupted", good.substr(0, 300) + char(good[300] ^ 4) + good.substr(301), {}, "is corrupted (the checksum of record 1 does not match)"},
      {"unknown version", good.substr(0, 8) + '\x03' + good.substr(9), {}, "is of unknown version 3"},
      {"not a backup", std::string(100, 'x'), {}, "is not a pivlorn backup"},
      {"another disk", good, {"--disk", other.Path()}, ""},
  };
  for (const Case& c : cases) {
    const std::string path = image.Folder() + "/" + c.name;
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // closed and complete before the binary opens it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::vector<std::string> arguments = {"--restore", path};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const auto result = Pivlorn(arguments);
    EXPECT_EQ(result.exitCode, 2) << c.name;
    // An empty error marks the case of the other disk, whose message is longer and is checked by
    // one phrase only.
    if (!c.error.empty())
      EXPECT_EQ(result.err, "pivlorn: the backup '" + path + "' " + c.error + "; nothing was written\n") << c.name;
    else
      EXPECT_NE(result.err.find("it is a backup of another disk"), std::string::npos) << result.err;
  }
  EXPECT_EQ(image.ReadAll(), changed);
  // other was never read before the runs, so a third image made in the same way supplies what its
  // sector 0 must still hold.
  TempImage fresh(kSectors * 512, "fresh.img");
  MakeDisk(fresh);
  EXPECT_EQ(other.Read(0, 512), fresh.Read(0, 512));
}

TEST(BackupAndRestore, ABackupThatCannotBeWrittenStopsTheWrites) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  // One ordinary file plays two parts: a backup name that is taken, and later a state home in
  // which no folder can be made.
  const std::string existing = image.Folder() + "/taken";
  std::ofstream(existing) << "x";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--backup", image.Folder() + "/no/such/b"}, "pivlorn: --backup: the folder '" + image.Folder() + "/no/such' does not exist\n"},
      {{"--backup", existing}, "pivlorn: --backup: '" + existing + "' exists already (a backup is always a new file)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--disk", image.Path(), "--change", "80=2", "--yes"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = Pivlorn(arguments);
    // A bad --backup is found before the program starts: exit code 2, nothing on standard output
    // and a single error line.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.error);
  }
  // A state folder that cannot be made: the run's writes are refused as write protected.
  setenv("XDG_STATE_HOME", existing.c_str(), 1);
  // The default backup folder fails later, at the first write, so the program runs and ends with 3
  // instead of 2. No backup means no write, as the comparison with the original shows.
  const auto refused = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
  setenv("XDG_STATE_HOME", testsupport::StateHome().c_str(), 1);
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("pivlorn: drive 80h '" + image.Path() + "': not written: cannot create the backup folder '" +
                             existing + "/pivlorn'"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(image.ReadAll(), original);
}

TEST(BackupAndRestore, AChangeCutShortIsNamedAndHoldsTheDisk) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  const auto change = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
  const std::string backup = BackupOf(change.err);
  ASSERT_NE(backup, "") << change.err;
  CutShort(backup, image, original);
  // The exact line, LF included, because it is used twice: as the start of the status report's
  // error output and as the whole text before the refusal of --change.
  const std::string named = "pivlorn: drive 80h '" + image.Path() + "': a change was cut short: the backup '" + backup +
                            "' has no completion mark; undo it with: pivlorn --restore '" + backup + "'\n";

  // Taken after CutShort: sectors 0 and 2048 are new and 100000 is old. The refused changes are
  // compared with this state and not with the original.
  const Bytes cutShort = image.ReadAll();
  const auto status = Pivlorn({"--disk", image.Path(), "/s"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_EQ(status.err.rfind(named, 0), 0u) << status.err;  // first
  // The same unfinished change is refused at two points: --change is turned down beforehand with
  // 2, while the run with keys gets as far as its write and ends with 3.
  const auto scripted = Pivlorn({"--disk", image.Path(), "--change", "80=3", "--yes"});
  EXPECT_EQ(scripted.exitCode, 2);
  EXPECT_EQ(scripted.err, named + "pivlorn: --change: drive 80h: not written: restore the change that was cut short first "
                                  "(pivlorn --restore '" + backup + "'), or give --force\n");
  const auto keyed = Pivlorn({"--disk", image.Path(), "--keys", "down down down enter enter y y"});
  EXPECT_EQ(keyed.exitCode, 3);
  EXPECT_EQ(image.ReadAll(), cutShort);  // both refused changes wrote nothing

  // No --force is needed although the completion mark is missing, since each sector holds either
  // its saved bytes or the written ones. Sector 100000 already has its saved bytes.
  const auto restore = Pivlorn({"--restore", backup});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(image.ReadAll(), original);
  EXPECT_EQ(Pivlorn({"--disk", image.Path(), "/s"}).err.find("pivlorn:"), std::string::npos);
}

TEST(BackupAndRestore, ABackupElsewhereIsFoundToo) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  const std::string backup = image.Folder() + "/mine.pivlorn-backup";
  ASSERT_EQ(Pivlorn({"--disk", image.Path(), "--backup", backup, "--change", "80=2", "--yes"}).exitCode, 0);
  // Shows that the later warning comes from the missing mark and not merely from the backup lying
  // outside the default folder.
  EXPECT_EQ(Pivlorn({"--disk", image.Path(), "/s"}).err.find("pivlorn:"), std::string::npos);  // complete
  CutShort(backup, image, original);
  // This run is not told where the backup is, so the binary must find a file given with --backup
  // by itself.
  const auto status = Pivlorn({"--disk", image.Path(), "/s"});
  EXPECT_EQ(status.err.rfind("pivlorn: drive 80h '" + image.Path() + "': a change was cut short: the backup '" + backup + "'", 0), 0u)
      << status.err;
}

TEST(BackupAndRestore, ForceChangesADiskWhoseChangeWasCutShort) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  const auto change = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
  const std::string backup = BackupOf(change.err);
  CutShort(backup, image, original);
  const auto forced = Pivlorn({"--disk", image.Path(), "--change", "80=3", "--yes", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // The low byte of the heads field: 64 belongs to operation 3, while the interrupted operation 2
  // had left 16 there.
  EXPECT_EQ(image.Read(2048 * 512 + 0x1A, 1), Bytes{64});
}

// A backup cut short within a record is called truncated (not a backup of another disk);
// forced, the restore puts back what its records hold, says what it could not, and does not
// end as a success.
TEST(BackupAndRestore, ATruncatedBackupIsRestoredAsFarAsItGoes) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  const auto change = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
  const std::string backup = BackupOf(change.err);
  ASSERT_NE(backup, "") << change.err;
  const Bytes changed = image.ReadAll();
  std::ifstream in(backup, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Sizes of the parts of a backup, used to cut it at chosen places. The header's size depends on
  // the path stored in it. A record is 4 + 8 + 4 = 16 bytes, then 1024 for the sector's old and
  // new bytes, then 4, which makes 1044. These sums have to follow any change of the format.
  const size_t header = 8 + 4 + 4 + 8 + 32 + 8 + 4 + image.Path().size() + 4, record = 4 + 8 + 4 + 1024 + 4;
  const auto sector = [](const Bytes& b, uint64_t lba) { return Bytes(b.begin() + long(lba * 512), b.begin() + long(lba * 512 + 512)); };
  struct Case {
    const char* name;
    size_t keep;  // bytes of the backup kept
    std::vector<uint64_t> restored;  // sectors that hold their old bytes again
    std::string lines;               // after the --force line
    int forcedExit;
  } cases[] = {
      // The records, in the order saved: sector 0, 2048 (FAT32), 100000 (FAT16).
      {"within the saved bytes of the second record", header + record + 16 + 512 + 10, {0, 2048},
       "pivlorn: restored sectors 2048, 0 of '" + image.Path() + "' from 'BACKUP'\n"
       "pivlorn: the backup is truncated: any sector the change wrote after its last record is not named in it and "
       "was not restored\n",
       2},
      {"before the saved bytes of the first record", header + 20, {},
       "pivlorn: the backup is truncated: could not restore sector 0 of '" + image.Path() +
           "' (its record is cut short before its saved bytes); any sector the change wrote after its last record is "
           "not named in it and was not restored; nothing was written\n",
       2},
  };
  for (const Case& c : cases) {
    // Puts the whole image back to the changed state, because the forced restore of the case
    // before has altered it.
    image.Write(0, changed);
    std::ofstream(backup, std::ios::binary | std::ios::trunc) << whole.substr(0, c.keep);
    const auto plain = Pivlorn({"--restore", backup});
    EXPECT_EQ(plain.exitCode, 2) << c.name;
    EXPECT_EQ(plain.err, "pivlorn: not restored from '" + backup + "': the backup is truncated (its last record is cut "
                         "short); nothing was written (--force writes the saved bytes all the same)\n")
        << c.name;
    EXPECT_EQ(image.ReadAll(), changed) << c.name;
    const auto forced = Pivlorn({"--restore", backup, "--force"});
    EXPECT_EQ(forced.exitCode, c.forcedExit) << c.name;
    std::string lines = c.lines;
    // The backup's name is known only at run time, so the expected text carries a placeholder that
    // is swapped here. A case without it is left alone, as replace on npos would throw.
    if (lines.find("BACKUP") != std::string::npos) lines.replace(lines.find("BACKUP"), 6, backup);
    EXPECT_EQ(forced.err, "pivlorn: --force: restoring from '" + backup +
                              "' although the backup is truncated (its last record is cut short)\n" + lines)
        << c.name;
    const Bytes now = image.ReadAll();
    // Each of the three sectors is checked, including those that must keep the changed bytes: a
    // restore that touched a sector without a usable record would fail.
    for (uint64_t lba : {0, 2048, 100000}) {
      const bool back = std::find(c.restored.begin(), c.restored.end(), lba) != c.restored.end();
      EXPECT_EQ(sector(now, lba), sector(back ? original : changed, lba)) << c.name << ", sector " << lba;
    }
  }
}

// A backup whose record of sector 0 is gone (only by editing it) cannot be told from one of
// another disk; forced, the restore puts back the other records and says that sector 0
// still differs from the one the backup was made of.
TEST(BackupAndRestore, ARestoreSaysWhatStillDiffersWhereItCanTell) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  const auto change = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
  const std::string backup = BackupOf(change.err);
  ASSERT_NE(backup, "") << change.err;
  std::ifstream in(backup, std::ios::binary);
  const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  host::Backup parsed;
  std::string error;
  ASSERT_TRUE(host::ParseBackup(whole, parsed, error)) << error;
  // The loop below drops the first record, so it has to be certain that this is the one of sector
  // 0.
  ASSERT_EQ(parsed.records.front().lba, 0u);
  // The edited backup is put together with the encoders of the host code, so header, records and
  // mark are all valid. Only the missing record can then be the reason for what the binary says.
  Bytes edited = host::EncodeBackupHeader(parsed.disk, parsed.created);
  for (size_t i = 1; i < parsed.records.size(); ++i) {
    const Bytes record = host::EncodeSectorRecord(parsed.records[i].lba, parsed.records[i].before, parsed.records[i].after);
    edited.insert(edited.end(), record.begin(), record.end());
  }
  // The mark carries the number of records, here one less than before (2 instead of 3), to agree
  // with the records that were kept.
  const Bytes done = host::EncodeMark("DONE", uint32_t(parsed.records.size() - 1));
  edited.insert(edited.end(), done.begin(), done.end());
  std::ofstream(backup, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(edited.data()), long(edited.size()));

  EXPECT_EQ(Pivlorn({"--restore", backup}).exitCode, 2);
  const auto forced = Pivlorn({"--restore", backup, "--force"});
  // The forced restore succeeds for both remaining records and still ends with 2, because the disk
  // as a whole is not back to its old state.
  EXPECT_EQ(forced.exitCode, 2);
  EXPECT_NE(forced.err.find("pivlorn: restored sectors 100000, 2048 of '" + image.Path() + "'"), std::string::npos)
      << forced.err;
  EXPECT_NE(forced.err.find("pivlorn: sector 0 of '" + image.Path() +
                            "' still differs from the disk as it was before the change\n"),
            std::string::npos)
      << forced.err;
  EXPECT_EQ(image.Read(2048 * 512, 512), Bytes(original.begin() + 2048 * 512, original.begin() + 2049 * 512));
}

// A backup file that is no regular file is refused at once, never waited for; one that
// another run holds is not restored while that run goes on.
TEST(BackupAndRestore, ABackupNoRunCanUseIsRefusedAtOnce) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  const std::string fifo = image.Folder() + "/fifo.pivlorn-backup";
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does so
  // here, so a binary that opened it the plain way would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto restore = Pivlorn({"--restore", fifo});
  EXPECT_EQ(restore.exitCode, 2);
  EXPECT_EQ(restore.err, "pivlorn: '" + fifo + "' is not a regular file; nothing was written\n");

  const auto change = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--yes"});
  const std::string backup = BackupOf(change.err);
  ASSERT_NE(backup, "") << change.err;
  const Bytes changed = image.ReadAll();
  // The test plays the other run by locking the backup file itself. The lock is dropped as soon as
  // the binary has ended, before the checks.
  const int holder = open(backup.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const auto held = Pivlorn({"--restore", backup});
  close(holder);
  EXPECT_EQ(held.exitCode, 2);
  EXPECT_EQ(held.err, "pivlorn: the backup '" + backup +
                          "' is in use by another run (a change or a restore that is still going on); nothing was written\n");
  EXPECT_EQ(image.ReadAll(), changed);
}

// Control characters of a path reach no terminal raw: every host line shows them as \xHH,
// and the undo command quotes them so that, pasted into a shell, it names the same file.
TEST(HostLines, ControlCharactersOfAPathAreEscaped) {
  TempImage image(kSectors * 512, "red\x1b[31m.img");
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  // What the host lines must show for the name above: the single byte 0x1B becomes the four
  // characters \x1B, with capital hex digits.
  const std::string shown = image.Folder() + "/red\\x1B[31m.img";
  const auto change = Pivlorn({"--disk", image.Path(), "--backup", image.Folder() + "/b\x1b.pivlorn-backup",
                               "--change", "80=2", "--yes"});
  EXPECT_EQ(change.exitCode, 0) << change.err;
  EXPECT_EQ(change.err.find('\x1b'), std::string::npos) << change.err;
  EXPECT_NE(change.err.find("pivlorn: drive 80h '" + shown + "': wrote sectors 0, 2048, 100000; backup '"),
            std::string::npos)
      << change.err;
  const size_t command = change.err.find("undo with: ");
  ASSERT_NE(command, std::string::npos);
  // "undo with: " has 11 characters; the command runs from there to the end of the line.
  const std::string undo = change.err.substr(command + 11, change.err.find('\n', command) - command - 11);
  EXPECT_EQ(undo.rfind("pivlorn --restore $'", 0), 0u) << undo;
  // Runs the command as if pasted, with the leading word pivlorn (7 characters) replaced by the
  // path of the built binary. It has to be bash, since $'...' quoting is not understood by each
  // sh.
  const auto pasted = testsupport::RunProgram(
      "/bin/bash", {"-c", std::string(PIVLORN_BINARY) + undo.substr(std::string("pivlorn").size())});
  EXPECT_EQ(pasted.exitCode, 0) << pasted.err;
  EXPECT_EQ(image.ReadAll(), original);
  const auto check = Pivlorn({"--disk", image.Path(), "--check"});
  EXPECT_EQ((check.out + check.err).find('\x1b'), std::string::npos) << check.out << check.err;
  EXPECT_NE(check.out.find("pivlorn: drive 80h '" + shown + "' (image file"), std::string::npos) << check.out;
  // A file that does not exist takes another road, the error on opening, and must escape its path
  // in the same way.
  const auto missing = Pivlorn({"--disk", image.Folder() + "/gone\x07.img", "/s"});
  EXPECT_EQ(missing.err, "pivlorn: cannot open '" + image.Folder() + "/gone\\x07.img': No such file or directory\n");
}

// --- --change

Bytes Unformatted() { return Bytes(512, 0); }

TEST(Change, ADiskInTheMiddleOfSeveral) {
  TempImage blank(4096 * 512, "blank.img"), first(kSectors * 512, "first.img"), middle(kSectors * 512, "middle.img"),
      last(kSectors * 512, "last.img");
  for (const TempImage* image : {&first, &middle, &last}) MakeDisk(*image);
  // MakeDisk gives the three images equal content, so one copy serves to check both neighbours of
  // the changed disk.
  const Bytes untouched = first.ReadAll();
  // 80h blank, 81h none, 82h first, 83h middle, 85h last: the list skips 81h and 84h.
  const std::vector<std::string> disks = {"--disk", "80=" + blank.Path(), "--disk", "82=" + first.Path(), "--disk",
                                          "83=" + middle.Path(), "--disk", "85=" + last.Path()};
  // The shared part of the arguments is copied, so that the scripted run and the run with keys
  // differ only in what follows and in the image for 83h.
  std::vector<std::string> arguments = disks;
  arguments.insert(arguments.end(), {"--change", "83=2", "--yes"});
  const auto scripted = Pivlorn(arguments);
  EXPECT_EQ(scripted.exitCode, 0) << scripted.err;
  EXPECT_EQ(first.ReadAll(), untouched);
  EXPECT_EQ(last.ReadAll(), untouched);
  EXPECT_EQ(middle.Read(2048 * 512 + 0x1A, 1), Bytes{16});

  // The same as a person pressing the keys.
  TempImage byHand(kSectors * 512, "middle.img");
  MakeDisk(byHand);
  arguments = disks;
  // Element 5 is the value of the third --disk, the one for 83h.
  arguments[5] = "83=" + byHand.Path();
  // The first group of keys picks the drive, third in the list 80h, 82h, 83h, 85h, and the second
  // picks operation 2, so this must do the same as --change 83=2.
  arguments.insert(arguments.end(), {"--keys", "down down enter down down enter y y"});
  const auto keyed = Pivlorn(arguments);
  EXPECT_EQ(keyed.exitCode, 0);
  EXPECT_EQ(keyed.out, scripted.out);
  EXPECT_EQ(byHand.ReadAll(), middle.ReadAll());
  EXPECT_EQ(blank.Read(0, 512), Unformatted());
}

TEST(Change, DrivesThatCannotBeChosen) {
  // The second image has only two sectors; it is attached as 81h in one case below and is listed
  // as not usable.
  TempImage image(kSectors * 512), small(2 * 512, "tiny.img");
  MakeDisk(image);
  const Bytes original = image.ReadAll();
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      // Each refused kind of the demo disks, with the text of the box the screen shows.
      {{"--demo", "--change", "81=1", "--yes"}, "pivlorn: --change: drive 81h cannot be chosen: GPT formatted disk is not available\n"},
      {{"--demo", "--change", "82=2", "--yes"}, "pivlorn: --change: drive 82h cannot be chosen: GPT formatted disk is not available\n"},
      {{"--demo", "--change", "83=2", "--yes"},
       "pivlorn: --change: drive 83h cannot be chosen: NEC PC-98 formatted disk is not available\n"},
      {{"--demo", "--change", "84=2", "--yes"}, "pivlorn: --change: drive 84h cannot be chosen: The 'super floppy' is not available\n"},
      {{"--demo", "--change", "87=2", "--yes"},
       "pivlorn: --change: drive 87h cannot be chosen: Non IBM-MS MBR formatted disk is not available\n"},
      {{"--demo", "--change", "88=2", "--yes"},
       "pivlorn: --change: drive 88h cannot be chosen: Non IBM-MS MBR formatted disk is not available\n"},
      {{"--demo", "--dosv", "--change", "81=1", "--yes"},
       "pivlorn: --change: drive 81h cannot be chosen: GPT formatted disk is not available\n"},
      {{"--disk", image.Path(), "--change", "81=2", "--yes"}, "pivlorn: --change: drive 81h has no disk\n"},
      {{"--disk", image.Path(), "--disk", small.Path(), "--change", "81=2", "--yes"},
       "pivlorn: --change: drive 81h cannot be chosen: the program lists it as not usable\n"},
      {{"--disk", image.Path(), "--change", "80=8"}, "pivlorn: bad value '80=8' for --change (NN=OP or NN=H/S: drive 80..8b, OP 1..7, H 1..255, S 1..63)\n"},
      {{"--disk", image.Path(), "--change", "80=0/63"}, "pivlorn: bad value '80=0/63' for --change (NN=OP or NN=H/S: drive 80..8b, OP 1..7, H 1..255, S 1..63)\n"},
      {{"--disk", image.Path(), "--change", "80=256/63"}, "pivlorn: bad value '80=256/63' for --change (NN=OP or NN=H/S: drive 80..8b, OP 1..7, H 1..255, S 1..63)\n"},
      {{"--disk", image.Path(), "--change", "80=16/64"}, "pivlorn: bad value '80=16/64' for --change (NN=OP or NN=H/S: drive 80..8b, OP 1..7, H 1..255, S 1..63)\n"},
      {{"--disk", image.Path(), "--change", "80=16"}, "pivlorn: bad value '80=16' for --change (NN=OP or NN=H/S: drive 80..8b, OP 1..7, H 1..255, S 1..63)\n"},
      {{"--disk", image.Path(), "--change", "80=1", "--keys", "enter"}, "pivlorn: --change cannot be combined with --keys\n"},
      {{"--disk", image.Path(), "--yes"}, "pivlorn: --yes needs --change\n"},
      {{"--disk", image.Path(), "--change", "80=1", "--yes", "/s"},
       "pivlorn: --change was not carried out: the program ended before its menu\n"},
  };
  for (const Case& c : cases) {
    const auto result = Pivlorn(c.arguments);
    // Wrong values, wrong combinations, missing drives and drives of a refused kind all end with
    // 2, so a script can tell them from a refused write (3).
    EXPECT_EQ(result.exitCode, 2) << c.error;
    // Exactly one host line, so the reason is neither repeated nor followed by a closing line. The
    // text is searched for and not compared whole, since the program's own output may stand beside
    // it.
    EXPECT_EQ(Lines(result.err, "pivlorn:").size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
  EXPECT_EQ(image.ReadAll(), original);
}

// --- --list-disks

TEST(ListDisks, OneLinePerDrive) {
  TempImage image(kSectors * 512), blank(1024 * 1024, "blank one.img");
  MakeDisk(image);
  // A --disk without a number takes 80h here, while 83= places the second image explicitly; the
  // drives in between produce no line.
  const auto result = Pivlorn({"--disk", image.Path(), "--disk", "83=" + blank.Path(), "--geometry", "83=2/16/63", "--list-disks"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  // The table's end CHS 1023/254/63 implies 255 heads and 63 sectors, 16065 sectors a cylinder,
  // and 131072 / 16065 gives 8 whole cylinders. The blank image has no table to read, so its
  // geometry comes from the option.
  EXPECT_EQ(result.out, "80h  " + image.Path() +
                            "  64.0 MiB (131072 sectors of 512 bytes)  image file  C/H/S 8/255/63 from the partition table\n"
                            "83h  " + blank.Path() +
                            "  1.0 MiB (2048 sectors of 512 bytes)  image file  C/H/S 2/16/63 from --geometry\n");
  const auto demo = Pivlorn({"--demo", "--list-disks"});
  const std::vector<std::string> lines = Lines(demo.out, "");
  ASSERT_EQ(lines.size(), 9u);
  // 33554432 / 16065 would be 2088 cylinders, but the count shown stops at 1024, the most that CHS
  // can address.
  EXPECT_EQ(lines[0], "80h  demo: partitioned MBR  16.0 GiB (33554432 sectors of 512 bytes)  demo  C/H/S 1024/255/63 from the partition table");
  // With no drives the list is empty: no heading and no message on standard output.
  EXPECT_EQ(Pivlorn({"--no-disks", "--list-disks"}).out, "");
}

}  // namespace
