// The --bios names, and the setting each family offers for a geometry it does not report.
#include "host/report/family_choice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace host::report {
namespace {

constexpr uint64_t k1G = 2097152;  // sectors

using Sector = std::array<uint8_t, 512>;

// One active partition from LBA 63 to the last whole cylinder of 255 x 63 on a 1 GiB disk:
// 0/1/1 to 129/254/63, LBA 63 + 2088387.
Sector Table255() {
  Sector s{};
  const uint8_t entry[16] = {0x80, 1, 1, 0, 0x06, 254, 0x3F, 129, 63, 0, 0, 0, 0xC3, 0xDD, 0x1F, 0x00};
  std::memcpy(s.data() + 446, entry, sizeof entry);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

FamilyChoice Named(const char* name) {
  std::vector<FamilyChoice> out;
  std::string error;
  EXPECT_TRUE(ParseFamilies(name, out, error)) << error;
  return out.empty() ? FamilyChoice{} : out.front();
}

TEST(FamilyChoice, EveryNameReadsBackAsItsFamily) {
  for (const FamilyChoice& choice : EverySetting()) {
    const std::string name = FamilyName(choice);
    std::vector<FamilyChoice> out;
    std::string error;
    ASSERT_TRUE(ParseFamilies(name, out, error)) << error;
    EXPECT_EQ(out.front(), choice) << name;
  }
  std::vector<FamilyChoice> out;
  std::string error;
  ASSERT_TRUE(ParseFamilies("qemu-pc:lba,bochs,qemu-pc:lba,scsi:standard", out, error)) << error;
  ASSERT_EQ(out.size(), 3u);  // the repeated one once
  EXPECT_EQ(FamilyName(out[0]), "qemu-pc:lba");
  EXPECT_EQ(FamilyName(out[1]), "bochs");
  EXPECT_EQ(FamilyName(out[2]), "scsi:standard");
}

TEST(FamilyChoice, UnknownNamesAreRefused) {
  for (const char* list : {"", "qemu", "qemu-pc:fast", "qemu-pc,", ",bochs", ":lba", "qemu-q35:", "QEMU-PC",
                           "dosbox-x:", "vbox:stored"}) {
    std::vector<FamilyChoice> out;
    std::string error;
    EXPECT_FALSE(ParseFamilies(list, out, error)) << list;
    EXPECT_NE(error.find("unknown BIOS family"), std::string::npos) << list;
  }
}

// What each family offers to report a geometry it does not report for a 1 GiB disk with a
// 255 x 63 table; derived from its predictor's rules.
TEST(FamilyChoice, OverridesForAGeometry) {
  const Sector table = Table255();
  DiskInput disk;
  disk.totalSectors = k1G;
  disk.sector0 = table.data();
  Sector none{};
  DiskInput bare;  // no table at all
  bare.totalSectors = k1G;
  bare.sector0 = none.data();
  const struct {
    const char* family;
    const DiskInput* disk;
    uint32_t heads, sectors;
    std::string override;
  } cases[] = {
      // Without translation the 2080/16/63 IDE geometry is capped at 1024 cylinders.
      {"qemu-pc", &disk, 16, 63, "bios-chs-trans=none on the -device"},
      // No translation gives 255 heads at 1 GiB: the geometry handed to SeaBIOS, 2097152 / 16065.
      {"qemu-pc", &disk, 255, 63, "lcyls=130,lheads=255,lsecs=63 on the -device"},
      // AHCI and virtio take no translation hint.
      {"qemu-q35", &disk, 16, 63, "lcyls=1024,lheads=16,lsecs=63 on the -device"},
      // rombios' LBA rule truncates: (2097152 / 63) / 1024 = 32 heads.
      {"bochs", &disk, 32, 63, "translation=lba on bochsrc's ata0-master line"},
      {"bochs", &disk, 16, 63, "translation=none on bochsrc's ata0-master line"},
      // 15 x 17 as the drive's own geometry, untranslated.
      {"bochs", &disk, 15, 17, "heads=15, spt=17, translation=none on bochsrc's ata0-master line"},
      // bochsrc takes at most 16 heads, and no translation makes 255 of 16 x 63 at 1 GiB.
      {"bochs", &disk, 255, 63, ""},
      {"dosbox-x", &disk, 64, 63, "imgmount with -size 512,63,64,520"},
      {"vbox", &disk, 64, 63, "the stored geometry 520/64/63 (VMDK ddb.geometry.bios*, the VDI LCHS)"},
      // LBA-assist makes 64 heads of 1 GiB, NORMAL keeps the drive's 16.
      {"bios-normal", &disk, 64, 63, "the drive's mode LBA in the BIOS setup"},
      {"bios-lba", &disk, 16, 63, "the drive's mode NORMAL in the BIOS setup"},
      {"bios-lba", &disk, 255, 63, ""},
      {"xtide", &disk, 16, 63, "the drive's mode normal in XTIDE's configurator"},
      // 2097152 / 2048 = 1024 cylinders of 64 x 32: extended translation takes 255 x 63.
      {"scsi", &bare, 64, 32, "extended translation off in the adapter's setup"},
      {"scsi:standard", &bare, 255, 63, "extended translation on in the adapter's setup"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OverrideFor(Named(c.family), *c.disk, c.heads, c.sectors), c.override)
        << c.family << " " << c.heads << "/" << c.sectors;
}

// Every way a family can say nothing has words for it.
TEST(FamilyChoice, EveryUnknownHasAReason) {
  Sector none{};
  Sector zeroHeads{};
  zeroHeads[446 + 5] = 255;  // end head 255 and start sector 1: DOSBox-X divides by zero
  zeroHeads[446 + 2] = 1;
  zeroHeads[446 + 12] = 1;
  zeroHeads[510] = 0x55, zeroHeads[511] = 0xAA;
  const struct {
    const char* family;
    uint64_t total;
    const uint8_t* sector0;
    Container container;
  } cases[] = {
      {"bochs", k1G, none.data(), Container::Other},
      {"dosbox-x", k1G, none.data(), Container::Vmdk},
      {"dosbox-x", 1ull << 33, none.data(), Container::Raw},
      {"dosbox-x", 40960, zeroHeads.data(), Container::Raw},
      {"scsi", 100, none.data(), Container::Raw},
  };
  const std::string generic = UnknownReason("no such rule");
  for (const auto& c : cases) {
    DiskInput d;
    d.totalSectors = c.total;
    d.sector0 = c.sector0;
    d.container = c.container;
    const Prediction p = PredictFamily(Named(c.family), d);
    ASSERT_FALSE(p.known) << c.family;
    EXPECT_NE(UnknownReason(p.rule), generic) << p.rule;
  }
  EXPECT_NE(UnknownReason("advise.sector-size"), generic);
}

}  // namespace
}  // namespace host::report
