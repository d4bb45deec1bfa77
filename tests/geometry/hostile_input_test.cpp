// The geometry change on hostile partition tables and boot sectors: whatever the disk holds,
// the writes reach only sector 0, the boot sectors of the rewritten entries and the backup
// copies those boot sectors name, and they change nothing there but the fields they own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/switches.h"
#include "disk/bios_disk.h"
#include "geometry/change_geometry.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "support/random.h"
#include "survey/drive_table.h"

namespace {

using testsupport::PutLe16;
using testsupport::PutLe32;
using Sector = std::vector<uint8_t>;

using testsupport::Rng;

constexpr uint8_t kDrive = 0x80;
constexpr uint16_t kKeyY = 0x1559;
constexpr uint16_t kKeyLowerY = 0x1579;
constexpr uint16_t kKeyN = 0x314E;
constexpr uint16_t kKeyLowerN = 0x316E;
constexpr uint16_t kKeyX = 0x2D78;

// The geometries of the seven operations; 0 x 0 is the all-LBA form.
struct Target {
  uint16_t heads, sectors;
};
constexpr Target kTargets[] = {{255, 63}, {16, 63}, {64, 63}, {128, 63}, {240, 63}, {64, 32}, {0, 0}};

constexpr uint8_t kTypes[] = {0x07, 0x0B, 0x0C, 0x01, 0x1C, 0x0E, 0x06, 0x04, 0x05,
                              0x0F, 0x83, 0x00, 0xEE, 0x02, 0x85, 0x42, 0xFF};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint64_t Le64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// A disk image before the operation: every sector the test put there, and its failures.
struct DiskPlan {
  uint64_t sectors = 0x400000;
  uint16_t legacyHeads = 255;
  std::map<uint64_t, Sector> contents;
  std::map<uint64_t, uint8_t> failReads, failWrites;
  std::optional<uint8_t> failAllWrites, failExtended, failLegacy;
  Sector Before(uint64_t lba) const {
    const auto found = contents.find(lba);
    return found != contents.end() ? found->second : Sector(512, 0);
  }
};

Sector Noise(Rng& rng) {
  Sector s(512);
  for (auto& b : s) b = uint8_t(rng.Next());
  return s;
}

// A boot sector of some kind: a sound FAT32 or NTFS one, one with hostile values in the fields
// that name its backup copy, an exFAT one, or noise.
Sector RandomBootSector(Rng& rng, uint32_t count) {
  Sector s = Noise(rng);
  const uint32_t kind = rng.Below(10);
  const bool ntfs = kind == 3 || kind == 4 || kind == 5;
  const char* oem = ntfs ? "NTFS    " : kind == 8 ? "EXFAT   " : kind == 9 ? "MSDOS5.0" : "MSWIN4.1";
  std::memcpy(&s[3], oem, 8);
  if (ntfs) {
    const uint64_t totals[] = {uint64_t(count) - 1, count, 0, 1, 0xFFFFFFFFull, ~0ull, 1ull << 40};
    const uint64_t total = kind == 3 ? uint64_t(count) - 1 : rng.Chance(80) ? rng.Pick(totals) : rng.Next();
    PutLe32(&s[0x28], uint32_t(total));
    PutLe32(&s[0x2C], uint32_t(total >> 32));
  } else if (kind < 3) {  // FAT32: reserved sectors, no 16-bit FAT size, the backup's place
    PutLe16(&s[0x0E], 32);
    PutLe16(&s[0x16], 0);
    PutLe16(&s[0x32], 6);
  } else if (kind < 8) {
    const uint16_t reserved[] = {0, 1, 6, 7, 32, 0xFFFF};
    const uint16_t backups[] = {0, 1, 6, 31, 32, 0xFFFF};
    PutLe16(&s[0x0E], rng.Chance(80) ? rng.Pick(reserved) : uint16_t(rng.Next()));
    PutLe16(&s[0x16], rng.Chance(60) ? 0 : uint16_t(rng.Next()));
    PutLe16(&s[0x32], rng.Chance(80) ? rng.Pick(backups) : uint16_t(rng.Next()));
  }
  if (rng.Chance(80)) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

// Where a boot sector says its backup copy lies, by its own fields alone: a FAT boot sector
// names it in the word at 0x32, an NTFS one by its total sectors at 0x28.
std::optional<uint64_t> NamedBackup(const Sector& boot, uint32_t start) {
  uint64_t offset = 0;
  if (std::memcmp(&boot[3], "NTFS    ", 8) == 0)
    offset = Le64(&boot[0x28]);
  else
    offset = Le16(&boot[0x32]);
  const uint64_t lba = uint64_t(start) + offset;
  if (lba < offset || lba > 0xFFFFFFFFu) return std::nullopt;
  return lba;
}

DiskPlan RandomPlan(uint64_t seed) {
  Rng rng(seed);
  DiskPlan plan;
  const uint64_t sizes[] = {0x400000, 0x10000000, 1ull << 32, 1ull << 33, 100000, 70000};
  plan.sectors = rng.Pick(sizes);
  const uint16_t heads[] = {255, 16, 64, 128, 240, 1, 256};
  plan.legacyHeads = rng.Pick(heads);

  Sector mbr = Noise(rng);
  if (rng.Chance(90)) {
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
  }
  for (int slot = 0; slot < 4; ++slot) {
    uint8_t* e = &mbr[446 + 16 * slot];
    if (rng.Chance(15)) {
      std::memset(e, 0, 16);
      continue;
    }
    if (rng.Chance(10)) continue;  // sixteen bytes of noise
    e[4] = rng.Pick(kTypes);
    const uint32_t starts[] = {0, 1, 63, 2048, uint32_t(plan.sectors - 1), uint32_t(plan.sectors),
                               0xFFFFFFFFu, 16450560, 16434495};
    const uint32_t start = rng.Chance(50) ? 1 + rng.Below(std::min<uint64_t>(plan.sectors - 1, 0xFFFFFFFEu))
                                          : rng.Pick(starts);
    const uint32_t counts[] = {0, 1, 63, 16065, 0xFFFFFFFFu, uint32_t(0x100000000ull - start),
                               uint32_t(plan.sectors - start)};
    const uint32_t count = rng.Chance(40) ? rng.Below(0x10000000) : rng.Pick(counts);
    PutLe32(e + 8, start);
    PutLe32(e + 12, count);

    if (start == 0 || start >= plan.sectors || !rng.Chance(85)) continue;
    const Sector boot = RandomBootSector(rng, count);
    plan.contents[start] = boot;
    const std::optional<uint64_t> backup = NamedBackup(boot, start);
    if (backup && *backup < plan.sectors && *backup != 0 && rng.Chance(70)) {
      Sector copy = boot;
      if (rng.Chance(25)) copy[rng.Below(512)] ^= 0x01;  // a copy that no longer matches
      plan.contents[*backup] = copy;
    }
  }
  plan.contents[0] = mbr;

  // Failures after sector 0 has been read: a boot sector or a backup unreadable, a write refused.
  // (Status 0 is left out: the disk layer takes it for success; see the disabled test below.)
  std::vector<uint64_t> places;
  for (const auto& [lba, bytes] : plan.contents)
    if (lba != 0) places.push_back(lba);
  if (!places.empty() && rng.Chance(12)) plan.failReads[places[rng.Below(places.size())]] = uint8_t(1 + rng.Below(255));
  if (rng.Chance(10)) {
    places.push_back(0);
    plan.failWrites[places[rng.Below(places.size())]] = uint8_t(1 + rng.Below(255));
  }
  if (rng.Chance(4)) plan.failAllWrites = uint8_t(1 + rng.Below(255));
  // Or before anything is written: sector 0 unreadable, a parameter query refused.
  if (rng.Chance(4)) plan.failReads[0] = uint8_t(1 + rng.Below(255));
  if (rng.Chance(4)) plan.failExtended = uint8_t(rng.Next());
  if (rng.Chance(4)) plan.failLegacy = uint8_t(rng.Next());
  return plan;
}

// Every LBA the operation may write: sector 0, the boot sector of each entry it rewrites and
// whose type is not 0, and the backup copy that such a boot sector names.
std::set<uint64_t> AllowedWrites(const DiskPlan& plan) {
  std::set<uint64_t> allowed{0};
  const Sector mbr = plan.Before(0);
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* e = &mbr[446 + 16 * slot];
    const uint32_t start = uint32_t(e[8] | (e[9] << 8) | (e[10] << 16) | (uint32_t(e[11]) << 24));
    const uint32_t count = uint32_t(e[12] | (e[13] << 8) | (e[14] << 16) | (uint32_t(e[15]) << 24));
    if (start == 0 || count == 0 || e[4] == 0) continue;
    allowed.insert(start);
    if (const std::optional<uint64_t> backup = NamedBackup(plan.Before(start), start)) allowed.insert(*backup);
  }
  return allowed;
}

class HostileGeometryTest : public testsupport::MachineTest {
 protected:
  static host::MemoryDisk& Prepare(const DiskPlan& plan) {
    pc::ResetMachine();
    common::Catalogue = common::EnglishCatalogue;
    uint16_t segment = 0;
    EXPECT_TRUE(pc::DosAllocate(1024, segment));
    common::ScreenSaveBuffer = pc::Far{segment, 0};
    host::MemoryDisk& disk = testsupport::AttachMemoryDisk(kDrive, plan.sectors, 512,
                                                           pc::LegacyGeometry{1024, plan.legacyHeads, 63});
    for (const auto& [lba, bytes] : plan.contents) disk.Put(lba, bytes.data(), bytes.size());
    return disk;
  }
  static void InjectFailures(host::MemoryDisk& disk, const DiskPlan& plan) {
    for (const auto& [lba, status] : plan.failReads) disk.FailReadAt(lba, status);
    for (const auto& [lba, status] : plan.failWrites) disk.FailWriteAt(lba, status);
    if (plan.failAllWrites) disk.FailAllWrites(*plan.failAllWrites);
    if (plan.failExtended) disk.FailExtendedQuery(*plan.failExtended);
    if (plan.failLegacy) disk.FailLegacyQuery(*plan.failLegacy);
  }
  // The result of a run that must stop before its first write, if the plan makes it one.
  static std::optional<int16_t> EarlyResult(const DiskPlan& plan) {
    if (plan.failReads.count(0)) return int16_t(plan.failReads.at(0));
    if (plan.failExtended) return int16_t((*plan.failExtended << 8) | 0xFF);
    if (plan.failLegacy) return int16_t((*plan.failLegacy << 8) | 0xFF);
    return std::nullopt;
  }
  // The main sequence opens the drive before it changes the geometry.
  static void Open() {
    ASSERT_EQ(survey::OpenDrive(kDrive), 0);
  }
};

std::string Hex(const Sector& bytes, size_t at) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", unsigned(bytes[at]));
  return text;
}

// Sector 0 after the change: only the CHS bytes and the type byte of the rewritten entries
// may differ; the boot code, the signature and the other bytes of every entry stay.
void ExpectOnlyEntryChsAndTypeChanged(const Sector& before, const Sector& after) {
  for (size_t at = 0; at < 512; ++at) {
    if (before[at] == after[at]) continue;
    bool owned = false;
    if (at >= 446 && at < 510) {
      const size_t slot = (at - 446) / 16, field = (at - 446) % 16;
      const uint8_t* e = &before[446 + 16 * slot];
      const bool rewritten = (e[8] | e[9] | e[10] | e[11]) != 0 && (e[12] | e[13] | e[14] | e[15]) != 0;
      owned = rewritten && field >= 1 && field <= 7;
    }
    EXPECT_TRUE(owned) << "sector 0 byte " << at << " changed from " << Hex(before, at) << " to "
                       << Hex(after, at);
  }
}

// A boot sector or backup after the change: only its sectors-per-track and heads words.
void ExpectOnlyGeometryFieldsChanged(uint64_t lba, const Sector& before, const Sector& after) {
  for (size_t at = 0; at < 512; ++at)
    if (before[at] != after[at] && (at < 0x18 || at > 0x1B))
      ADD_FAILURE() << "sector " << lba << " byte " << at << " changed from " << Hex(before, at)
                    << " to " << Hex(after, at);
}

TEST_F(HostileGeometryTest, RandomTablesWriteOnlyWhatTheyOwn) {
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    const DiskPlan plan = RandomPlan(seed * 0x5851F42Du);
    const std::set<uint64_t> allowed = AllowedWrites(plan);
    for (const Target& target : kTargets) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << target.heads << " x " << target.sectors);
      host::MemoryDisk& disk = Prepare(plan);
      Open();
      InjectFailures(disk, plan);
      pc::M().keys.assign({kKeyY, kKeyLowerY, pc::kKeyEsc, pc::kKeyEsc, pc::kKeyEsc, pc::kKeyEsc});

      const int16_t result = geometry::ChangeGeometry(kDrive, target.heads, target.sectors);

      EXPECT_NE(result, -2);
      if (const std::optional<int16_t> early = EarlyResult(plan)) {
        EXPECT_EQ(result, *early);
        EXPECT_TRUE(disk.Writes().empty());
      }
      std::set<uint64_t> written;
      for (size_t i = 0; i < disk.Writes().size(); ++i) {
        const host::MemoryDisk::WriteRecord& w = disk.Writes()[i];
        EXPECT_EQ(w.count, 1u);
        EXPECT_TRUE(allowed.count(w.lba)) << "write to LBA " << w.lba;
        EXPECT_TRUE(i == 0 ? w.lba == 0 : w.lba != 0) << "write " << i << " to LBA " << w.lba;
        written.insert(w.lba);
      }
      for (uint64_t lba : written) {
        const Sector after = disk.Get(lba, 512);
        if (lba == 0)
          ExpectOnlyEntryChsAndTypeChanged(plan.Before(0), after);
        else
          ExpectOnlyGeometryFieldsChanged(lba, plan.Before(lba), after);
      }
      if (HasFailure()) return;
    }
  }
}

// N or ESC at either confirmation: the result is -2 and nothing at all is written, whatever
// keys without a meaning came before.
TEST_F(HostileGeometryTest, DeclinedChangeWritesNothing) {
  const std::vector<uint16_t> answers[] = {
      {kKeyN},         {kKeyLowerN},       {pc::kKeyEsc},          {kKeyY, kKeyN},
      {kKeyY, pc::kKeyEsc}, {kKeyLowerY, kKeyLowerN}, {kKeyX, pc::kKeyEnter, kKeyN},
      {kKeyY, kKeyX, pc::kKeySpace, pc::kKeyEsc},
  };
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const DiskPlan plan = RandomPlan(seed * 0x9E3779B1u);
    for (const Target& target : kTargets) {
      for (const std::vector<uint16_t>& keys : answers) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << target.heads << " x " << target.sectors
                                        << ", " << keys.size() << " keys ending " << std::hex << keys.back());
        host::MemoryDisk& disk = Prepare(plan);
        Open();
        pc::M().keys.assign(keys.begin(), keys.end());
        EXPECT_EQ(geometry::ChangeGeometry(kDrive, target.heads, target.sectors), -2);
        EXPECT_TRUE(disk.Writes().empty());
        EXPECT_TRUE(pc::M().keys.empty());
        EXPECT_EQ(disk.Get(0, 512), plan.Before(0));
        if (HasFailure()) return;
      }
    }
  }
}

// Intended: a read that the BIOS fails with carry set but status 0 is a failure, so the
// operation never goes on with whatever the buffers held before.
struct StaleReadCase {
  const char* name;
  uint64_t failingLba;
};

TEST_F(HostileGeometryTest, ReadFailureWithStatusZeroWritesNothingStale) {
  const StaleReadCase cases[] = {{"sector 0", 0}, {"boot sector", 2048}};
  for (const StaleReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A second disk was opened last, so the SectorBuffer holds its sector 0.
    DiskPlan other;
    other.contents[0] = testsupport::MbrImage({{0, 0, 0, 0x0C, 0, 0, 4096, 8192}});
    Sector otherBoot(512, 0x6B);
    other.contents[4096] = otherBoot;
    DiskPlan plan;
    plan.contents[0] = testsupport::MbrImage({{0, 0, 0, 0x83, 0, 0, 2048, 8192}});
    plan.contents[2048] = Sector(512, 0x4C);
    host::MemoryDisk& disk = Prepare(plan);
    host::MemoryDisk& second = testsupport::AttachMemoryDisk(kDrive + 1, other.sectors);
    for (const auto& [lba, bytes] : other.contents) second.Put(lba, bytes.data(), bytes.size());
    Open();
    ASSERT_EQ(survey::OpenDrive(kDrive + 1), 0);
    Sector scratch(512);
    disk::ReadSectorsAt(scratch.data(), kDrive + 1, 4096, 1);  // the TransferBuffer holds its boot sector
    disk.FailReadAt(c.failingLba, 0);
    pc::M().keys.assign({kKeyY, kKeyY, pc::kKeyEsc});

    geometry::ChangeGeometry(kDrive, 255, 63);

    const std::set<uint64_t> allowed = AllowedWrites(plan);
    for (const host::MemoryDisk::WriteRecord& w : disk.Writes())
      EXPECT_TRUE(allowed.count(w.lba)) << "write to LBA " << w.lba;
    ExpectOnlyEntryChsAndTypeChanged(plan.Before(0), disk.Get(0, 512));
    EXPECT_EQ(disk.Get(2048, 512), plan.Before(2048));
  }
}

}  // namespace
