// --logical and --change NN=H/S through the built binary: the chain's sectors in the dry run,
// the real run, --check and --restore; a chain that cannot be followed, refused before any
// write; a geometry the menu lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/undo/sector_change_words.h"
#include "support/boot_sectors.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::EntryFields;
using testsupport::FatBoot;
using testsupport::TempImage;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSectors = 131072;  // 64 MiB

testsupport::BinaryResult Pivlorn(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// A triple in 255 x 63 for the entries as a partitioning tool laid them out.
EntryFields Entry(uint8_t type, uint32_t absoluteStart, uint32_t count, uint32_t storedStart) {
  return testsupport::EntryFor255x63(type, absoluteStart, count, storedStart);
}

Bytes Signed(std::initializer_list<EntryFields> entries) { return testsupport::MbrImage(entries); }

// A FAT16 primary, and an extended partition at 43008 with a FAT16 logical partition and a
// FAT32 one (its backup boot sector 6 on) in two EBRs.
void MakeDisk(const TempImage& image) {
  image.Write(0, Signed({Entry(0x06, 2048, 40960, 2048), Entry(0x05, 43008, 88064, 43008)}));
  image.Write(2048 * 512, FatBoot(4, 40, 0, 2048));
  image.Write(43008 * 512, Signed({Entry(0x06, 45056, 40960, 2048), Entry(0x05, 86016, 43008, 43008)}));
  image.Write(45056 * 512, FatBoot(4, 40, 0, 45056));
  image.Write(86016 * 512, Signed({Entry(0x0B, 88064, 40960, 2048)}));
  const Bytes fat32 = FatBoot(32, 0, 6, 88064);
  image.Write(88064 * 512, fat32);
  image.Write(88070 * 512, fat32);
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::map<uint64_t, std::pair<Bytes, Bytes>> Diff(const Bytes& a, const Bytes& b) {
  std::map<uint64_t, std::pair<Bytes, Bytes>> sectors;
  for (size_t i = 0; i < a.size(); i += 512)
    if (std::memcmp(a.data() + i, b.data() + i, 512) != 0)
      sectors[i / 512] = {Bytes(a.begin() + long(i), a.begin() + long(i) + 512),
                          Bytes(b.begin() + long(i), b.begin() + long(i) + 512)};
  return sectors;
}

std::string BackupOf(const std::string& err) {
  const std::string key = "; backup '";
  const size_t at = err.find(key);
  if (at == std::string::npos) return "";
  return err.substr(at + key.size(), err.find('\'', at + key.size()) - at - key.size());
}

size_t Backups() {
  const std::filesystem::path folder = testsupport::StateHome() + "/pivlorn";
  if (!std::filesystem::exists(folder)) return 0;
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.path().extension() == ".pivlorn-backup";
  return n;
}

// Each operation with --logical: the dry run names exactly the sectors the real run changes
// (sector 0, the boot sector of the primary, then each EBR before its boot sector and that
// one's copy), every layer agrees afterwards, and the backup gives the original back.
TEST(Logical, EveryOperationDryRunRealRunCheckAndRestore) {
  for (int op = 1; op <= 7; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    TempImage dry(kSectors * 512), real(kSectors * 512);
    MakeDisk(dry);
    MakeDisk(real);
    const Bytes original = real.ReadAll();
    const std::string change = "80=" + std::to_string(op);
    const auto preview = Pivlorn({"--dry-run", "--disk", dry.Path(), "--change", change, "--logical", "--yes"});
    const auto done = Pivlorn({"--disk", real.Path(), "--change", change, "--logical", "--yes"});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_EQ(preview.out, done.out);
    EXPECT_EQ(dry.ReadAll(), original);

    const auto changed = Diff(original, real.ReadAll());
    std::vector<std::string> expected;
    std::string written;
    for (const auto& [lba, bytes] : changed) {
      expected.push_back("pivlorn: would write sector " + std::to_string(lba) + " of '" + dry.Path() + "'" +
                         host::DescribeSectorChange(lba, bytes.first, bytes.second));
      written += (written.empty() ? "" : ", ") + std::to_string(lba);
    }
    EXPECT_EQ(Lines(preview.err, "pivlorn: would write"), expected);
    // Ascending here is the order written: sector 0 and the primary, then the chain (whose
    // triples operation 1 finds as they are to be).
    EXPECT_EQ(written, op == 1 ? "2048, 45056, 88064, 88070" : "0, 2048, 43008, 45056, 86016, 88064, 88070");
    EXPECT_NE(done.err.find("': wrote sectors " + written + "; backup '"), std::string::npos) << done.err;
    if (op != 1) {
      EXPECT_NE(preview.err.find("' (EBR): entry 1 start CHS "), std::string::npos) << preview.err;
    }
    EXPECT_EQ(done.err.find("logical partitions keep"), std::string::npos) << done.err;

    const auto check = Pivlorn({"--disk", real.Path(), "--check"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    const auto restore = Pivlorn({"--restore", BackupOf(done.err)});
    EXPECT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(real.ReadAll(), original);
  }
}

// A chain whose second EBR links back to itself: nothing of the disk is written, no backup is
// made, and a line says why; --change says so before the program runs.
TEST(Logical, AChainThatCannotBeFollowedIsRefusedBeforeAnyWrite) {
  TempImage image(kSectors * 512);
  MakeDisk(image);
  image.Write(86016 * 512, Signed({Entry(0x0B, 88064, 40960, 2048), Entry(0x05, 86016, 43008, 43008)}));
  const Bytes original = image.ReadAll();
  const size_t backups = Backups();
  const std::string why = "the EBR chain of slot 1 leads back to the EBR at 86016, so --logical cannot rewrite it";

  const auto scripted = Pivlorn({"--disk", image.Path(), "--change", "80=2", "--logical", "--yes"});
  EXPECT_EQ(scripted.exitCode, 2);
  EXPECT_EQ(scripted.out, "");
  EXPECT_EQ(scripted.err, "pivlorn: --change: drive 80h: " + why + "; nothing is written\n");

  const auto keyed = Pivlorn({"--disk", image.Path(), "--logical", "--keys", "down down enter enter y y"});
  EXPECT_EQ(keyed.exitCode, 3);  // the program's first write fails as on a write-protected disk
  EXPECT_EQ(Lines(keyed.err, "pivlorn:"),
            std::vector<std::string>{"pivlorn: drive 80h '" + image.Path() + "': not written: " + why});
  EXPECT_EQ(keyed.out.find("changed to"), std::string::npos) << keyed.out;

  EXPECT_EQ(image.ReadAll(), original);
  EXPECT_EQ(Backups(), backups);
  // Without --logical the primaries are changed as ever.
  const auto plain = Pivlorn({"--no-backup", "--disk", image.Path(), "--change", "80=2", "--yes"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(plain.err.find("pivlorn: drive 80h: 2 logical partitions keep the old geometry"), std::string::npos)
      << plain.err;
}

// --change NN=H/S: the confirmation, the boot sectors and the next run's BIOS all take it.
TEST(ChangeGeometry, AGeometryTheMenuLacks) {
  struct Case {
    const char* value;
    int heads, sectors;
    const char* chs;  // the next run's C/H/S column
  };
  const Case cases[] = {{"80=32/63", 32, 63, "  65/ 32/63"}, {"80=15/17", 15, 17, " 514/ 15/17"},
                        {"80=16/63", 16, 63, " 130/ 16/63"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempImage image(kSectors * 512);
    MakeDisk(image);
    const auto run = Pivlorn({"--no-backup", "--disk", image.Path(), "--change", c.value, "--logical", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("DISK BIOS head number will be changed from 255 to " + std::to_string(c.heads) + "."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("PBR at 00000800  changed to " + std::to_string(c.heads) + " heads, " +
                           std::to_string(c.sectors) + " sectors."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(image.Read(88070 * 512, 512),
              testsupport::WithGeometry(FatBoot(32, 0, 6, 88064), uint16_t(c.heads), uint16_t(c.sectors)));
    const auto status = Pivlorn({"--disk", image.Path(), "/s"});
    EXPECT_NE(status.out.find(std::string(c.chs) + ", 512"), std::string::npos) << status.out;
    EXPECT_EQ(Pivlorn({"--disk", image.Path(), "--check"}).exitCode, 0);
  }
}

}  // namespace
