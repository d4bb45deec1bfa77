#include "host/report/bios_families.h"
#include "support/table_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace host::report {
namespace {

constexpr uint64_t kMiB = 2048;  // sectors
constexpr uint64_t k20M = 20 * kMiB, k500M = 500 * kMiB, k1G = 1024 * kMiB, k2G = 2 * k1G, k4G = 4 * k1G,
                   k10G = 10 * k1G;

using Sector = std::array<uint8_t, 512>;

using test_support::PutEntry;

enum class Layout { Empty, Cylinder, MiB };

// The oracle's tables (tests/oracle/bios_predict): no signature (Empty), or one active
// partition from LBA S to the last whole cylinder of heads x sectors (Cylinder), or from LBA
// 2048 to the last whole MiB (MiB); a two-byte boot stub unless bare.
Sector Mbr(uint64_t total, Layout layout, uint32_t heads = 0, uint32_t sectors = 0, uint8_t type = 0,
           bool bare = false) {
  Sector s{};
  if (layout == Layout::Empty) return s;
  uint64_t track = uint64_t(heads) * sectors;
  uint64_t start = layout == Layout::Cylinder ? sectors : 2048;
  uint64_t end = layout == Layout::Cylinder ? total / track * track : total / 2048 * 2048;
  if (!bare) s[0] = 0xCD, s[1] = 0x18;
  PutEntry(s.data() + 446, start, end, heads, sectors, type ? type : end < 4194304 ? 0x06 : 0x0B);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

struct Expect {
  Chs chs;
  uint32_t maxCylinder;
  const char* rule;
  const char* translation = "";
  Chs pchs = {};
};

// A case: the disk, what the family reports, and where the numbers come from.
struct Case {
  const char* name;
  uint64_t total;
  Sector sector0;
  Expect expect;
};

void ExpectPrediction(const Prediction& p, const Expect& e, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(p.known) << p.rule;
  EXPECT_EQ(p.chs, e.chs) << p.chs.cylinders << "/" << p.chs.heads << "/" << p.chs.sectors;
  EXPECT_EQ(p.maxCylinder, e.maxCylinder);
  EXPECT_STREQ(p.rule, e.rule);
  EXPECT_STREQ(p.translation, e.translation);
  if (!e.pchs.Empty()) {
    EXPECT_EQ(p.pchs, e.pchs) << p.pchs.cylinders << "/" << p.pchs.heads << "/" << p.pchs.sectors;
  }
}

DiskInput Input(const Case& c) {
  DiskInput d;
  d.totalSectors = c.total;
  d.sector0 = c.sector0.data();
  return d;
}

// ---- Measured: QEMU 7.2 with SeaBIOS 1.16.2, Bochs 2.7 with its BIOS (tests/oracle) ----
// The debug console's "PCHS=... translation=... LCHS=..." line and the AH=08h answer of the
// oracle's boot floppy.

TEST(BiosFamilies, QemuPcIdeMeasured) {
  const Case cases[] = {
      // A table with more than 16 heads only asks for LARGE over 16 x 63.
      {"1G 255x63", k1G, Mbr(k1G, Layout::Cylinder, 255, 63), {{520, 64, 63}, 518, "qemu.table-gt16", "seabios.large", {2080, 16, 63}}},
      {"2G 255x63", k2G, Mbr(k2G, Layout::Cylinder, 255, 63), {{520, 128, 63}, 518, "qemu.table-gt16", "seabios.large"}},
      {"500M 255x63", k500M, Mbr(k500M, Layout::Cylinder, 255, 63), {{1015, 16, 63}, 1013, "qemu.table-gt16", "seabios.large"}},
      {"4G 255x63 (LBA past 131072 x 16)", k4G, Mbr(k4G, Layout::Cylinder, 255, 63), {{522, 255, 63}, 520, "qemu.table-gt16", "seabios.lba", {8322, 16, 63}}},
      {"10G 255x63", k10G, Mbr(k10G, Layout::Cylinder, 255, 63), {{1024, 255, 63}, 1022, "qemu.table-gt16", "seabios.lba", {16383, 16, 63}}},
      // Up to 16 heads the table's end head and sector are the physical geometry.
      {"1G 16x63", k1G, Mbr(k1G, Layout::Cylinder, 16, 63), {{1024, 16, 63}, 1022, "qemu.table-le16", "seabios.none", {2080, 16, 63}}},
      {"4G 16x63", k4G, Mbr(k4G, Layout::Cylinder, 16, 63), {{1024, 16, 63}, 1022, "qemu.table-le16", "seabios.none", {8322, 16, 63}}},
      {"20M 4x17", k20M, Mbr(k20M, Layout::Cylinder, 4, 17), {{602, 4, 17}, 600, "qemu.table-le16", "seabios.none", {602, 4, 17}}},
      // A 1 MiB-aligned end: end head 13, sector 61 (500M), head 10, sector 10 (20M).
      {"500M 16x63 1MiB", k500M, Mbr(k500M, Layout::MiB, 16, 63), {{1024, 14, 61}, 1022, "qemu.table-le16", "seabios.none", {1199, 14, 61}}},
      {"20M 16x63 1MiB", k20M, Mbr(k20M, Layout::MiB, 16, 63), {{372, 11, 10}, 370, "qemu.table-le16", "seabios.none", {372, 11, 10}}},
      // No table: 16 x 63, LBA once past 1024 cylinders; the 1 GiB one loses its last cylinders.
      {"1G empty", k1G, Mbr(k1G, Layout::Empty), {{1024, 32, 63}, 1022, "qemu.no-table", "seabios.lba-trunc", {2080, 16, 63}}},
      {"500M empty", k500M, Mbr(k500M, Layout::Empty), {{1015, 16, 63}, 1013, "qemu.no-table", "seabios.none"}},
  };
  for (const Case& c : cases) ExpectPrediction(PredictQemuPcIde(Input(c)), c.expect, c.name);
}

TEST(BiosFamilies, QemuPcIdeParametersMeasured) {
  const Sector table = Mbr(k1G, Layout::Cylinder, 255, 63);
  const Sector odd = Mbr(k20M, Layout::Cylinder, 4, 17);
  const Sector empty = Mbr(k4G, Layout::Empty);
  const struct {
    const char* name;
    uint64_t total;
    const Sector* sector0;
    QemuParams params;
    Expect expect;
  } cases[] = {
      {"bios-chs-trans=lba", k1G, &table, {AtaTranslation::Lba, {}, {}}, {{1024, 32, 63}, 1022, "qemu.table-gt16", "seabios.lba-trunc"}},
      {"bios-chs-trans=lba over the table's 4x17", k20M, &odd, {AtaTranslation::Lba, {}, {}}, {{40, 16, 63}, 38, "qemu.table-le16", "seabios.lba", {602, 4, 17}}},
      {"bios-chs-trans=lba 4G", k4G, &empty, {AtaTranslation::Lba, {}, {}}, {{522, 255, 63}, 520, "qemu.no-table", "seabios.lba"}},
      {"lcyls=130,lheads=255,lsecs=63", k1G, &table, {AtaTranslation::Auto, {130, 255, 63}, {}}, {{130, 255, 63}, 128, "qemu.table-gt16", "seabios.host", {2080, 16, 63}}},
      {"cyls=1015,heads=16,secs=63", k1G, &table, {AtaTranslation::Auto, {}, {1015, 16, 63}}, {{1015, 16, 63}, 1013, "qemu.given-pchs", "seabios.none"}},
      {"cyls=4000,heads=16,secs=32", k1G, &table, {AtaTranslation::Auto, {}, {4000, 16, 32}}, {{1024, 32, 63}, 1022, "qemu.given-pchs", "seabios.lba-trunc"}},
  };
  for (const auto& c : cases) {
    DiskInput d;
    d.totalSectors = c.total;
    d.sector0 = c.sector0->data();
    ExpectPrediction(PredictQemuPcIde(d, c.params), c.expect, c.name);
  }
  DiskInput d;
  d.totalSectors = k1G;
  d.sector0 = table.data();
  EXPECT_FALSE(PredictQemuPcIde(d, {AtaTranslation::Auto, {}, {1015, 16, 63}}).tableRead);
  EXPECT_EQ(PredictQemuPcIde(d).entry, 0);
}

TEST(BiosFamilies, QemuAhciVirtioMeasured) {
  // SeaBIOS's own choice over the physical geometry QEMU took from the table.
  const Case cases[] = {
      {"1G 16x63", k1G, Mbr(k1G, Layout::Cylinder, 16, 63), {{520, 64, 63}, 518, "qemu.table-le16", "seabios.large", {2080, 16, 63}}},
      {"1G empty", k1G, Mbr(k1G, Layout::Empty), {{520, 64, 63}, 518, "qemu.no-table", "seabios.large"}},
      {"4G 16x63", k4G, Mbr(k4G, Layout::Cylinder, 16, 63), {{522, 255, 63}, 520, "qemu.table-le16", "seabios.lba"}},
      {"10G 255x63", k10G, Mbr(k10G, Layout::Cylinder, 255, 63), {{1024, 255, 63}, 1022, "qemu.table-gt16", "seabios.lba"}},
      {"20M 4x17", k20M, Mbr(k20M, Layout::Cylinder, 4, 17), {{602, 4, 17}, 600, "qemu.table-le16", "seabios.none"}},
      {"500M 16x17 1MiB", k500M, Mbr(k500M, Layout::MiB, 16, 17), {{941, 64, 17}, 939, "qemu.table-le16", "seabios.large", {3764, 16, 17}}},
      {"500M 16x63 1MiB", k500M, Mbr(k500M, Layout::MiB, 16, 63), {{599, 28, 61}, 597, "qemu.table-le16", "seabios.large", {1199, 14, 61}}},
      {"500M 255x63", k500M, Mbr(k500M, Layout::Cylinder, 255, 63), {{1015, 16, 63}, 1013, "qemu.table-gt16", "seabios.none"}},
  };
  for (const Case& c : cases) ExpectPrediction(PredictQemuAhciVirtio(Input(c)), c.expect, c.name);
  // bios-chs-trans does not reach SeaBIOS on these buses.
  const Case& c = cases[0];
  ExpectPrediction(PredictQemuAhciVirtio(Input(c), {AtaTranslation::Lba, {}, {}}), c.expect, "lba ignored");
}

TEST(BiosFamilies, BochsMeasured) {
  // ata0-master: heads=16, spt=63, cylinders=0 (from the size); the table is never read.
  const Sector any = Mbr(k1G, Layout::Cylinder, 255, 63);
  const struct {
    const char* name;
    uint64_t total;
    AtaTranslation translation;
    Expect expect;
  } cases[] = {
      {"1G auto", k1G, AtaTranslation::Auto, {{520, 64, 63}, 519, "bochs.config", "rombios.large", {2080, 16, 63}}},
      {"2G auto", k2G, AtaTranslation::Auto, {{520, 128, 63}, 519, "bochs.config", "rombios.large"}},
      {"4G auto", k4G, AtaTranslation::Auto, {{522, 255, 63}, 521, "bochs.config", "rombios.lba", {8322, 16, 63}}},
      {"10G auto", k10G, AtaTranslation::Auto, {{1024, 255, 63}, 1023, "bochs.config", "rombios.lba", {16383, 16, 63}}},
      {"500M auto", k500M, AtaTranslation::Auto, {{1015, 16, 63}, 1014, "bochs.config", "rombios.none"}},
      {"20M auto", k20M, AtaTranslation::Auto, {{40, 16, 63}, 39, "bochs.config", "rombios.none"}},
      {"1G none", k1G, AtaTranslation::None, {{1024, 16, 63}, 1023, "bochs.config", "rombios.none"}},
      {"10G none", k10G, AtaTranslation::None, {{1024, 16, 63}, 1023, "bochs.config", "rombios.none"}},
      {"1G lba", k1G, AtaTranslation::Lba, {{1024, 32, 63}, 1023, "bochs.config", "rombios.lba-trunc"}},
      {"2G lba", k2G, AtaTranslation::Lba, {{520, 128, 63}, 519, "bochs.config", "rombios.lba"}},
      {"20M lba", k20M, AtaTranslation::Lba, {{40, 16, 63}, 39, "bochs.config", "rombios.lba"}},
  };
  for (const auto& c : cases) {
    DiskInput d;
    d.totalSectors = c.total;
    d.sector0 = any.data();
    BochsParams b;
    b.translation = c.translation;
    Prediction p = PredictBochs(d, b);
    ExpectPrediction(p, c.expect, c.name);
    EXPECT_FALSE(p.tableRead);
  }
}

TEST(BiosFamilies, BochsImageGeometryAndConfig) {
  DiskInput d;
  d.totalSectors = k20M;
  d.container = Container::Vhd;
  d.imagePchs = {602, 4, 17};  // the footer of a 20 MiB VHD
  // Derived from iodev/harddrv.cc: the footer's CHS is the drive's; 602/4/17 needs none.
  ExpectPrediction(PredictBochs(d), {{602, 4, 17}, 601, "bochs.vhd-footer", "rombios.none"}, "vhd");
  d.container = Container::Vmdk;  // vmware4: 16 x 63 whatever the descriptor says
  ExpectPrediction(PredictBochs(d), {{40, 16, 63}, 39, "bochs.vmdk", "rombios.none"}, "vmdk");
  d.container = Container::Raw;
  BochsParams b;
  b.heads = 0;  // Bochs refuses to start
  EXPECT_FALSE(PredictBochs(d, b).known);
  b = {};
  b.cylinders = 41;  // 41 x 16 x 63 is more than the image holds
  EXPECT_STREQ(PredictBochs(d, b).rule, "bochs.bad-config");
  d.container = Container::Other;  // qcow2, VHDX: Bochs opens neither
  EXPECT_STREQ(PredictBochs(d).rule, "bochs.container");
  EXPECT_FALSE(PredictBochs(d).known);
}

// ---- DOSBox-X: measured with the npm emulators 8.4.2 build (the fallback rounds down),
// the rest derived from src/dos/dos_programs.cpp and src/ints/bios_disk.cpp ----

TEST(BiosFamilies, DosboxXMeasured) {
  const Case cases[] = {
      {"1G 255x63", k1G, Mbr(k1G, Layout::Cylinder, 255, 63), {{130, 255, 63}, 129, "dosboxx.entry1"}},
      {"500M 255x63", k500M, Mbr(k500M, Layout::Cylinder, 255, 63), {{63, 255, 63}, 62, "dosboxx.entry1"}},
      {"1G 64x32", k1G, Mbr(k1G, Layout::Cylinder, 64, 32), {{1023, 64, 32}, 1022, "dosboxx.entry1"}},
      {"20M 4x17", k20M, Mbr(k20M, Layout::Cylinder, 4, 17), {{602, 4, 17}, 601, "dosboxx.entry1"}},
      // The 16 x 63 table ends past cylinder 1023: entry 1 fails, the fallback doubles heads.
      {"1G 16x63", k1G, Mbr(k1G, Layout::Cylinder, 16, 63), {{520, 64, 63}, 519, "dosboxx.fallback"}},
      {"1G empty", k1G, Mbr(k1G, Layout::Empty), {{520, 64, 63}, 519, "dosboxx.fallback"}},
      {"500M empty", k500M, Mbr(k500M, Layout::Empty), {{1015, 16, 63}, 1014, "dosboxx.fallback"}},
      {"500M 255x63 type 0C", k500M, Mbr(k500M, Layout::MiB, 255, 63, 0x0C), {{64, 255, 63}, 63, "dosboxx.lba-type"}},
      {"1G 16x63 no code", k1G, Mbr(k1G, Layout::MiB, 16, 63, 0x06, true), {{131, 255, 63}, 130, "dosboxx.lba-no-code"}},
      {"1000 cylinders of 16x63", 1008000, Mbr(1008000, Layout::MiB, 16, 63), {{1000, 16, 63}, 999, "dosboxx.bximage"}},
  };
  DosboxParams old;
  old.roundUpFallback = false;
  for (const Case& c : cases) {
    Prediction p = PredictDosboxX(Input(c), old);
    ExpectPrediction(p, c.expect, c.name);
    EXPECT_TRUE(p.tableRead || c.sector0[510] == 0);
  }
}

TEST(BiosFamilies, DosboxXDerived) {
  // The fallback of releases since 2024-03 rounds up: ceil(2097152 / 4032) = 521.
  const Sector empty = Mbr(k1G, Layout::Empty);
  DiskInput d;
  d.totalSectors = k1G;
  d.sector0 = empty.data();
  ExpectPrediction(PredictDosboxX(d), {{521, 64, 63}, 520, "dosboxx.fallback"}, "round up");
  DosboxParams p;
  p.reservedCylinders = 2;  // -reservecyl 2: AH=08h 521 - 1 - 2
  EXPECT_EQ(PredictDosboxX(d, p).maxCylinder, 518u);
  p.bootMount = false;  // a drive-letter mount fails instead
  EXPECT_STREQ(PredictDosboxX(d, p).rule, "dosboxx.undetected");
  EXPECT_FALSE(PredictDosboxX(d, p).known);

  // 10 GiB, 16 x 63 (type 0B, with code): entry 1 ends past 1023 cylinders, so the 4 GiB rule
  // makes 255 x 63 with ceil(20971520 / 16065) = 1306 cylinders, capped to 1024/255/63.
  const Sector big = Mbr(k10G, Layout::Cylinder, 16, 63);
  d.totalSectors = k10G;
  d.sector0 = big.data();
  ExpectPrediction(PredictDosboxX(d), {{1024, 255, 63}, 1023, "dosboxx.lba-size"}, "10G");

  // The DOS 2.0-3.21 entry in slot 4 wins when it has a size: 2/255/63 from a 20 MiB disk.
  Sector dos2 = Mbr(k20M, Layout::Cylinder, 16, 63);
  PutEntry(dos2.data() + 446 + 48, 63, 2 * 16065, 255, 63, 0x01);
  d.totalSectors = k20M;
  d.sector0 = dos2.data();
  Prediction slot4 = PredictDosboxX(d);
  ExpectPrediction(slot4, {{2, 255, 63}, 1, "dosboxx.entry4"}, "slot 4");
  EXPECT_EQ(slot4.entry, 3);

  // End head 255 makes the (8-bit) head count 0; with start sector 1 nothing stops the
  // division by sectors x heads, which ends the emulator.
  Sector zero = Mbr(k20M, Layout::Cylinder, 16, 63);
  uint8_t* e = zero.data() + 446;
  e[1] = 0, e[2] = 1, e[3] = 0, e[5] = 255;
  d.sector0 = zero.data();
  EXPECT_STREQ(PredictDosboxX(d).rule, "dosboxx.divide-by-zero");
  d.container = Container::Vhd;  // a .vhd goes to DOSBox-X's VHD driver, not modelled
  EXPECT_STREQ(PredictDosboxX(d).rule, "dosboxx.container");
  // A raw image of 2^32 sectors or more: the 32-bit sector counts no longer hold its size.
  d.container = Container::Raw;
  d.totalSectors = 1ull << 32;
  EXPECT_STREQ(PredictDosboxX(d).rule, "dosboxx.too-large");
  EXPECT_FALSE(PredictDosboxX(d).known);
}

// ---- Derived by hand from the cited source or algorithm ----

// A GPT disk's protective MBR: one entry of type EE from LBA 1 to the end, CHS 0/0/2 to
// 1023/255/63.
Sector Protective() {
  Sector s{};
  uint8_t* e = s.data() + 446;
  const uint8_t entry[16] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(e, entry, sizeof entry);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

TEST(BiosFamilies, VirtualBoxDerived) {
  // DevPcBios.cpp setLogicalDiskGeometry: a valid stored LCHS; else biosGuessDiskLCHS (first
  // entry with a size, end sector and end head: H = end head + 1, S = end sector,
  // C = min(1024, size / (H x S))); else the image's PCHS up to 1024/255/63; else 16, 32, 64,
  // 128 heads while size / H / 63 <= 1024, then 255. AH=08h (BIOS/disk.c): C - 1.
  Sector rewritten64 = Mbr(k1G, Layout::Empty);
  PutEntry(rewritten64.data() + 446, 63, 2088450, 64, 63, 0x06);  // ends at LBA 2088449: 517/61/63
  rewritten64[510] = 0x55, rewritten64[511] = 0xAA;
  const struct {
    const char* name;
    uint64_t total;
    Sector sector0;
    Chs imagePchs, storedLchs;
    Expect expect;
  } cases[] = {
      // 2097152 / (255 x 63) = 130.
      {"fresh 1G 255x63", k1G, Mbr(k1G, Layout::Cylinder, 255, 63), {}, {}, {{130, 255, 63}, 129, "vbox.table"}},
      // End 517/61/63 of a 64-head rewrite: 62 heads, 2097152 / 3906 = 536.
      {"fresh 1G, 64x63 rewrite", k1G, rewritten64, {}, {}, {{536, 62, 63}, 535, "vbox.table"}},
      // End 1023/15/63: 16 heads, min(1024, 2080).
      {"fresh 1G 16x63", k1G, Mbr(k1G, Layout::Cylinder, 16, 63), {}, {}, {{1024, 16, 63}, 1023, "vbox.table"}},
      // 2080 and 1040 cylinders are too many; 2097152 / 64 / 63 = 520.
      {"fresh 1G empty", k1G, Mbr(k1G, Layout::Empty), {}, {}, {{520, 64, 63}, 519, "vbox.lba-assist"}},
      // 20805, 10402, 5201, 2600 cylinders are too many: 255 heads, min(1305, 1024).
      {"fresh 10G empty", k10G, Mbr(k10G, Layout::Empty), {}, {}, {{1024, 255, 63}, 1023, "vbox.lba-assist"}},
      // A VHD footer's 602/4/17 fits 1024/255/63.
      {"fresh VHD 20M empty", k20M, Mbr(k20M, Layout::Empty), {602, 4, 17}, {}, {{602, 4, 17}, 601, "vbox.pchs"}},
      // A VMDK's biosCylinders/biosHeads/biosSectors win over the table.
      {"stored 761/32/63", k1G, Mbr(k1G, Layout::Cylinder, 255, 63), {}, {761, 32, 63}, {{761, 32, 63}, 760, "vbox.stored"}},
      // A stored LCHS of more than 1024 cylinders is valid; the CMOS fields hold 1024.
      {"stored 2080/16/63", k1G, Mbr(k1G, Layout::Empty), {}, {2080, 16, 63}, {{1024, 16, 63}, 1023, "vbox.stored"}},
      // Zero heads is no stored geometry: guessed as on a fresh image.
      {"stored 520/0/63", k1G, Mbr(k1G, Layout::Empty), {}, {520, 0, 63}, {{520, 64, 63}, 519, "vbox.lba-assist"}},
      // A GPT protective entry ends on head 255: the guess of 256 heads succeeds, fails the
      // check (heads 1..255) and the size decides, the PCHS unasked: 8 GiB is 16644, 8322,
      // 4161, 2080 cylinders of 16 to 128 heads, so 255 heads and min(1044, 1024).
      {"fresh 8G GPT protective", 2 * k4G, Protective(), {16383, 16, 63}, {},
       {{1024, 255, 63}, 1023, "vbox.table-256"}},
  };
  for (const auto& c : cases) {
    DiskInput d;
    d.totalSectors = c.total;
    d.sector0 = c.sector0.data();
    d.imagePchs = c.imagePchs;
    d.storedLchs = c.storedLchs;
    Prediction p = PredictVirtualBox(d);
    ExpectPrediction(p, c.expect, c.name);
    EXPECT_EQ(p.tableRead, std::string(c.expect.rule) != "vbox.stored") << c.name;
  }
}

TEST(BiosFamilies, RealBiosDerived) {
  // LBA-assist (Phoenix EDD, as VirtualBox's BIOS/disk.c set_geom_lba): 255 heads, halved
  // (rounding up) for each of 8257536, 4128768, 2064384, 1032192 sectors the size stays
  // within; C = min(1024, size / (H x 63)). NORMAL: the IDENTIFY geometry, cylinders capped
  // at 1024. LARGE: halve cylinders, double heads until 1024 (at most 128 heads), capped.
  // IDENTIFY defaults to 16 x 63 with size / 1008 cylinders (16383 at most).
  const struct {
    const char* name;
    Prediction (*predict)(const DiskInput&, const RealBiosParams&);
    uint64_t total;
    RealBiosParams params;
    Expect expect;
  } cases[] = {
      {"lba-assist 1G", PredictBiosLbaAssist, k1G, {}, {{520, 64, 63}, 519, "bios.lba-assist"}},
      {"lba-assist 500M", PredictBiosLbaAssist, k500M, {}, {{1015, 16, 63}, 1014, "bios.lba-assist"}},
      {"lba-assist 8257536 (128 heads)", PredictBiosLbaAssist, 8257536, {}, {{1024, 128, 63}, 1023, "bios.lba-assist"}},
      {"lba-assist 8257537 (255 heads)", PredictBiosLbaAssist, 8257537, {}, {{514, 255, 63}, 513, "bios.lba-assist"}},
      {"lba-assist 10G", PredictBiosLbaAssist, k10G, {}, {{1024, 255, 63}, 1023, "bios.lba-assist"}},
      {"lba-assist 2^33 sectors", PredictBiosLbaAssist, uint64_t(1) << 33, {}, {{1024, 255, 63}, 1023, "bios.lba-assist"}},
      {"lba-assist 1G, 2 reserved", PredictBiosLbaAssist, k1G, {{}, 2}, {{520, 64, 63}, 517, "bios.lba-assist"}},
      {"normal 1G", PredictBiosNormal, k1G, {}, {{1024, 16, 63}, 1023, "bios.normal", "", {2080, 16, 63}}},
      {"normal 615/4/17", PredictBiosNormal, k20M, {{615, 4, 17}, 0}, {{615, 4, 17}, 614, "bios.normal"}},
      {"large 1G: 2080, 1040/32, 520/64", PredictBiosLarge, k1G, {}, {{520, 64, 63}, 519, "bios.large"}},
      {"large 10G: 16383 stops at 128 heads", PredictBiosLarge, k10G, {}, {{1024, 128, 63}, 1023, "bios.large", "", {16383, 16, 63}}},
  };
  for (const auto& c : cases) {
    DiskInput d;
    d.totalSectors = c.total;
    Prediction p = c.predict(d, c.params);
    ExpectPrediction(p, c.expect, c.name);
    EXPECT_FALSE(p.tableRead);
  }
}

TEST(BiosFamilies, XtideDerived) {
  // AtaGeometry.asm (r550 on): Auto with the INT 13h extensions is Assisted LBA for every
  // drive that does LBA: CH = C x H x S / 63 of the IDENTIFY geometry, heads
  // (CH - 1) / 1024 + 1 rounded up to 16, 32, 64, 128 or 255, cylinders CH / heads (up to
  // 1027). Without them (the Tiny build) up to 8192 cylinders are bit-shifted (ECHS); a drive
  // without LBA gets revised ECHS (16 heads taken as 15, C x 16 / 15). AH8h_HParams.asm:
  // the cylinders less the diagnostic one, at most 1024, less 1.
  const struct {
    const char* name;
    uint64_t total;
    XtideParams params;
    Expect expect;
  } cases[] = {
      // CH = 2096640 / 63 = 33280; 33279 / 1024 + 1 = 33 -> 64 heads; 33280 / 64 = 520.
      {"auto 1G", k1G, {}, {{520, 64, 63}, 518, "xtide.assisted-lba", "", {2080, 16, 63}}},
      // CH = 41820 / 63 = 663; 662 / 1024 + 1 = 1 -> 16 heads; 663 / 16 = 41.
      {"auto 615/4/17", k20M, {XtideMode::Auto, {615, 4, 17}}, {{41, 16, 63}, 39, "xtide.assisted-lba"}},
      // CH = 16514064 / 63 = 262128; 262127 / 1024 + 1 = 256 -> 255 heads; 262128 / 255 = 1027.
      {"auto 10G", k10G, {}, {{1027, 255, 63}, 1023, "xtide.assisted-lba"}},
      // 2080 -> 1040/32 -> 520/64.
      {"auto without EBIOS 1G", k1G, {XtideMode::Auto, {}, true, false}, {{520, 64, 63}, 518, "xtide.large"}},
      {"auto without EBIOS 615/4/17", k20M, {XtideMode::Auto, {615, 4, 17}, true, false}, {{615, 4, 17}, 613, "xtide.normal"}},
      // 15000 x 16 / 15 = 16000 over 15 heads, shifted 4 times: 1000/240.
      {"auto, no LBA, 15000/16/63", k10G, {XtideMode::Auto, {15000, 16, 63}, false}, {{1000, 240, 63}, 998, "xtide.rechs"}},
      // 17475 over 15 heads needs a fifth shift: 480 heads wrap to 224 in the 8-bit register.
      {"large 16383/16/63", k10G, {XtideMode::Large, {}}, {{546, 224, 63}, 544, "xtide.rechs"}},
      {"large 1G", k1G, {XtideMode::Large, {}}, {{520, 64, 63}, 518, "xtide.large"}},
      {"normal 1G", k1G, {XtideMode::Normal, {}}, {{1024, 16, 63}, 1022, "xtide.normal"}},
      // A forced LBA mode does not ask the drive.
      {"lba, no LBA drive", k1G, {XtideMode::Lba, {}, false}, {{520, 64, 63}, 518, "xtide.assisted-lba"}},
      {"auto 1G, no diagnostic cylinder", k1G, {XtideMode::Auto, {}, true, true, false}, {{520, 64, 63}, 519, "xtide.assisted-lba"}},
  };
  for (const auto& c : cases) {
    DiskInput d;
    d.totalSectors = c.total;
    ExpectPrediction(PredictXtide(d, c.params), c.expect, c.name);
  }
}

TEST(BiosFamilies, ScsiDerived) {
  // Adaptec style, as Linux's aic7xxx ahc_linux_biosparam mirrors it: the table's geometry
  // when the entry with the largest start cylinder ends on the last sector of a cylinder
  // (scsicam.c scsi_partsize; or on cylinder 1023 with a later LBA end); else 64 x 32, and
  // 255 x 63 once that gives 1024 cylinders with extended translation. Cylinders capped at
  // 1024 for INT 13h.
  const struct {
    const char* name;
    uint64_t total;
    Sector sector0;
    ScsiParams params;
    Expect expect;
  } cases[] = {
      // End 129/254/63: (129 x 255 + 254) x 63 + 63 = 2088450 = 63 + 2088387.
      {"1G 255x63", k1G, Mbr(k1G, Layout::Cylinder, 255, 63), {}, {{130, 255, 63}, 129, "scsi.table"}},
      // End 1023/15/63 with the LBA end 2096640 = 2079 x 1008 + 1008.
      {"1G 16x63", k1G, Mbr(k1G, Layout::Cylinder, 16, 63), {}, {{1024, 16, 63}, 1023, "scsi.table"}},
      // A 1 MiB-aligned end is no cylinder's last sector; 2097152 / 2048 = 1024 cylinders.
      {"1G 255x63 1MiB", k1G, Mbr(k1G, Layout::MiB, 255, 63), {}, {{130, 255, 63}, 129, "scsi.extended"}},
      {"1G 255x63 1MiB, not extended", k1G, Mbr(k1G, Layout::MiB, 255, 63), {false}, {{1024, 64, 32}, 1023, "scsi.64x32"}},
      {"500M empty", k500M, Mbr(k500M, Layout::Empty), {}, {{500, 64, 32}, 499, "scsi.64x32"}},
  };
  for (const auto& c : cases) {
    DiskInput d;
    d.totalSectors = c.total;
    d.sector0 = c.sector0.data();
    ExpectPrediction(PredictScsi(d, c.params), c.expect, c.name);
  }
}

// ---- The checks of one partition ----

TEST(BiosFamilies, StartChs) {
  uint8_t at2048[16] = {}, at20000[16] = {};
  PutEntry(at2048, 2048, 4096, 255, 63, 0x06);    // start 0/32/33
  PutEntry(at20000, 20000, 40000, 255, 63, 0x06);  // start 1/62/30
  const struct {
    const uint8_t* entry;
    Chs bios;
    StartCheck expected;
  } cases[] = {
      {at2048, {130, 255, 63}, StartCheck::Ok},
      {at2048, {520, 64, 63}, StartCheck::Ok},  // head 32, sector 33 name 2048 in 64 x 63 too
      {at2048, {1024, 16, 63}, StartCheck::NotAddressable},   // head 32 of 16
      {at2048, {1024, 64, 32}, StartCheck::NotAddressable},   // sector 33 of 32
      {at20000, {520, 64, 63}, StartCheck::WrongSector},      // (64 + 62) x 63 + 29 = 7967
      {at20000, {1, 255, 63}, StartCheck::NotAddressable},    // cylinder 1 of 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckStartChs(c.entry, c.bios), c.expected) << c.bios.cylinders << "/" << c.bios.heads << "/" << c.bios.sectors;
  uint8_t sectorZero[16] = {};
  std::memcpy(sectorZero, at2048, 16);
  sectorZero[2] &= 0xC0;
  EXPECT_EQ(CheckStartChs(sectorZero, {130, 255, 63}), StartCheck::NotAddressable);
}

TEST(BiosFamilies, BootSector) {
  const Chs bios{520, 64, 63};
  EXPECT_TRUE(CheckBootSector(64, 63, 63, 63, bios).Ok());
  BootSectorCheck heads = CheckBootSector(255, 63, 63, 63, bios);
  EXPECT_FALSE(heads.headsMatch);
  EXPECT_TRUE(heads.sectorsMatch && heads.hiddenMatch);
  EXPECT_FALSE(CheckBootSector(64, 32, 63, 63, bios).sectorsMatch);
  EXPECT_FALSE(CheckBootSector(64, 63, 2048, 63, bios).hiddenMatch);
}

TEST(BiosFamilies, EndCapacity) {
  // SeaBIOS, 1024/16/63: AH=08h says 1022, so 1023 x 1008 sectors; the last cylinder still reads.
  const Chs bios{1024, 16, 63};
  const uint32_t max = 1022;
  const struct {
    uint64_t end;
    uint8_t type;
    EndCheck expected;
  } cases[] = {
      {1023 * 1008, 0x06, EndCheck::Within},
      {1023 * 1008 + 1, 0x06, EndCheck::InReserved},
      {1024 * 1008, 0x04, EndCheck::InReserved},
      {1024 * 1008 + 1, 0x0B, EndCheck::Beyond},
      {k1G, 0x0C, EndCheck::LbaType},
      {k1G, 0x05, EndCheck::Beyond},
  };
  for (const auto& c : cases) {
    uint8_t e[16] = {};
    PutEntry(e, 63, c.end, 16, 63, c.type);
    EXPECT_EQ(CheckEndCapacity(e, bios, max), c.expected) << c.end << " type " << int(c.type);
  }
}

TEST(BiosFamilies, EndAlignment) {
  const Sector mib = Mbr(k500M, Layout::MiB, 16, 63), cyl = Mbr(k500M, Layout::Cylinder, 16, 63);
  EndAlignment a = CheckEndAlignment(cyl.data() + 446, {1015, 16, 63});
  EXPECT_TRUE(a.aligned);
  EXPECT_EQ(a.inferredHeads, 16u);
  EXPECT_EQ(a.inferredSectors, 63u);
  // Ends at LBA 1023999 = 1015/13/61 of 16 x 63: a table reader infers 14 heads, 61 sectors.
  a = CheckEndAlignment(mib.data() + 446, {1015, 16, 63});
  EXPECT_FALSE(a.aligned);
  EXPECT_EQ(a.inferredHeads, 14u);
  EXPECT_EQ(a.inferredSectors, 61u);
}

TEST(BiosFamilies, WithoutSectorZero) {
  // An unreadable sector 0 is a disk without a table to every family.
  DiskInput d;
  d.totalSectors = k1G;
  EXPECT_STREQ(PredictQemuPcIde(d).rule, "qemu.no-table");
  EXPECT_STREQ(PredictVirtualBox(d).rule, "vbox.lba-assist");
  EXPECT_STREQ(PredictScsi(d).rule, "scsi.extended");
  EXPECT_STREQ(PredictDosboxX(d).rule, "dosboxx.fallback");
}

}  // namespace
}  // namespace host::report
