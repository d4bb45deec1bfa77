// The advisor's checks of each partition under a family's geometry, what makes a fixed point,
// and which change it recommends.
#include "host/report/advice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace host::report {
namespace {

constexpr uint64_t k1G = 2097152;  // sectors

// Returns the first family the name stands for. A name that does not parse fails the test and
// gives a default choice, so that callers need not handle an empty list.
FamilyChoice Named(const char* name) {
  std::vector<FamilyChoice> out;
  std::string error;
  EXPECT_TRUE(ParseFamilies(name, out, error)) << error;
  return out.empty() ? FamilyChoice{} : out.front();
}

// Packs a triple as a partition entry stores it: the head, then the sector in six bits with
// cylinder bits 8 and 9 above it, then the low eight cylinder bits. 520/1/63 becomes 01 BF 08. A
// sector above 63 would run into the cylinder bits.
void PutTriple(uint8_t* p, uint32_t c, uint32_t h, uint32_t s) {
  p[0] = uint8_t(h);
  p[1] = uint8_t(s | ((c >> 2) & 0xC0));
  p[2] = uint8_t(c);
}

// What a case says about one partition. The default is an inactive 100 MiB partition at sector
// 2048 with no boot sector fields. Its start triple 0/0/1 does not match that sector, which
// matters only once the entry is active.
struct Part {
  uint8_t type = 0x0C;
  bool active = false;
  uint64_t start = 2048, sectors = 204800;
  uint32_t startC = 0, startH = 0, startS = 1;  // the start triple as stored
  uint32_t endC = 0, endH = 0, endS = 1;
  std::optional<BootFields> boot;
  bool logical = false;
  uint32_t ebr = 0;
};

// Fills the raw 16-byte entry and the decoded fields from the same Part, so that the two cannot
// disagree. A logical partition has slot -1 and its EBR's sector.
PartitionBytes Bytes(const Part& p, int slot) {
  PartitionBytes b;
  b.name = p.logical ? "logical 1" : "slot " + std::to_string(slot);
  b.logical = p.logical;
  b.slot = p.logical ? -1 : slot;
  b.entry[0] = p.active ? 0x80 : 0;
  PutTriple(b.entry.data() + 1, p.startC, p.startH, p.startS);
  b.entry[4] = p.type;
  PutTriple(b.entry.data() + 5, p.endC, p.endH, p.endS);
  for (int i = 0; i < 4; ++i) {
    // Little-endian, low byte first: start 2048 is stored as 00 08 00 00. Only the low 32 bits fit
    // in the entry.
    b.entry[8 + i] = uint8_t(p.start >> (8 * i));
    b.entry[12 + i] = uint8_t(p.sectors >> (8 * i));
  }
  b.start = p.start;
  b.sectors = p.sectors;
  b.ebr = p.ebr;
  b.active = p.active;
  b.boot = p.boot;
  return b;
}

// A 1 GiB disk whose sector 0 holds the primaries' entries.
DiskState State(std::initializer_list<Part> parts, uint64_t total = k1G) {
  DiskState s;
  s.totalSectors = total;
  s.sector0Read = true;
  s.sector0[510] = 0x55, s.sector0[511] = 0xAA;
  int slot = 0;
  for (const Part& p : parts) {
    PartitionBytes b = Bytes(p, slot);
    // Only primaries take a slot, at offsets 446, 462, 478 and 494. A fifth would overwrite the 55
    // AA signature at 510.
    if (!p.logical) std::memcpy(s.sector0.data() + 446 + 16 * slot++, b.entry.data(), 16);
    s.partitions.push_back(b);
  }
  return s;
}

BootFields Boot(uint16_t heads, uint16_t sectors, uint32_t hidden) { return BootFields{"FAT", heads, sectors, hidden}; }

// Each string need only occur in the message at the same place, but the number of messages must
// match exactly.
struct CheckCase {
  const char* name;
  const char* family;
  Part part;
  std::vector<std::string> problems;  // a word of each, in order
  std::vector<std::string> remarks;
};

// Under 1 GiB's LBA-assist 520/64/63 unless the case names another family.
TEST(Advice, ThePartitionChecks) {
  // Consistent in every point, as the base for the broken variants: under 64 heads and 63 sectors,
  // 0/1/1 is (0 x 64 + 1) x 63 + 1 - 1 = LBA 63, which is also the start and the hidden sector
  // count.
  Part active;
  active.active = true;
  active.start = 63;
  active.startH = 1;
  active.boot = Boot(64, 63, 63);
  Part wrongStart = active;
  wrongStart.start = 2048;  // 0/1/1 is LBA 63
  // Hidden sectors move along with the start, which leaves the start triple as the only fault.
  wrongStart.boot = Boot(64, 63, 2048);
  Part offGeometry = active;
  offGeometry.startH = 64;  // head 64 of 64 heads
  Part inactive = wrongStart;
  inactive.active = false;  // the MBR code reads no other entry's start
  Part badBoot = active;
  // Two separate problems are expected: the geometry is not 64 x 63, and 62 is not the start, 63.
  badBoot.boot = Boot(255, 32, 62);
  Part logical;
  logical.logical = true;
  logical.ebr = 100000;
  logical.start = 100063;
  // 100063 - 100000 = 63. The count from the disk's start, 100063, is accepted too, while 99999 is
  // neither.
  logical.boot = Boot(64, 63, 63);  // counted from its EBR
  Part logicalAbsolute = logical;
  logicalAbsolute.boot = Boot(64, 63, 100063);
  Part logicalWrong = logical;
  logicalWrong.boot = Boot(64, 63, 99999);
  // A CHS type ending past 1024 x 16 x 63 = 1032192 sectors.
  Part chsType;
  chsType.type = 0x06;
  chsType.start = 63;
  // The end, 63 + 1032192 = 1032255, lies 63 sectors past what NORMAL reaches. LBA-assist reaches
  // 520 x 64 x 63 = 2096640, so there the same partition is within.
  chsType.sectors = 1032192;
  Part lbaType = chsType;
  lbaType.type = 0x0E;
  // Under qemu-pc's 1024/32/63 (no table read: entry 0 has no end head) AH=08h reports 1023
  // cylinders, 2062368 sectors: an end at 2063000 lies in the cylinder kept back.
  Part reserved = chsType;
  // Still below the full 1024 x 32 x 63 = 2064384 sectors, which is why this gives a remark and
  // not a problem.
  reserved.sectors = 2063000 - 63;
  // vbox reads entry 0's end 12/223/19: 224 x 19; it ends off a cylinder boundary of it.
  Part readByVbox;
  // Heads count from 0, so end head 223 means 224. A cylinder is 224 x 19 = 4256 sectors, and the
  // end at 2048 + 204800 = 206848 is 2560 sectors past the 48th boundary.
  readByVbox.endC = 12, readByVbox.endH = 223, readByVbox.endS = 19;

  const CheckCase cases[] = {
      {"start names its first sector", "bios-lba", active, {}, {}},
      {"start names another sector", "bios-lba", wrongStart, {"is LBA 63 under 64 x 63"}, {}},
      {"start outside the geometry", "bios-lba", offGeometry, {"lies outside 520/64/63"}, {}},
      {"an inactive entry's start is not read", "bios-lba", inactive, {}, {}},
      {"boot sector geometry and hidden sectors", "bios-lba", badBoot, {"says 255 x 32", "hidden sectors are 62"}, {}},
      {"logical, hidden from its EBR", "bios-lba", logical, {}, {}},
      {"logical, hidden from the disk's start", "bios-lba", logicalAbsolute, {}, {}},
      {"logical, hidden neither", "bios-lba", logicalWrong, {"hidden sectors are 99999"}, {}},
      {"CHS type beyond the capacity", "bios-normal", chsType, {"beyond the 1032192 sectors"}, {}},
      {"LBA type beyond the capacity", "bios-normal", lbaType, {}, {}},
      {"CHS type within", "bios-lba", chsType, {}, {}},
      {"CHS type in the reserved cylinder", "qemu-pc", reserved, {}, {"keeps back"}},
      {"end off a cylinder of the geometry read from it", "vbox", readByVbox, {}, {"reads 224 x 19"}},
      {"end off a cylinder, but not read", "bios-lba", readByVbox, {}, {}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FamilyVerdict v = Evaluate(State({c.part}), Named(c.family));
    ASSERT_TRUE(v.prediction.known);
    ASSERT_EQ(v.checks.size(), 1u);
    const PartitionCheck& check = v.checks[0];
    // An assert, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(check.problems.size(), c.problems.size()) << (check.problems.empty() ? "" : check.problems[0]);
    for (size_t i = 0; i < c.problems.size(); ++i)
      EXPECT_NE(check.problems[i].find(c.problems[i]), std::string::npos) << check.problems[i];
    ASSERT_EQ(check.remarks.size(), c.remarks.size()) << (check.remarks.empty() ? "" : check.remarks[0]);
    for (size_t i = 0; i < c.remarks.size(); ++i)
      EXPECT_NE(check.remarks[i].find(c.remarks[i]), std::string::npos) << check.remarks[i];
    // Remarks do not count against a fixed point; only problems do.
    EXPECT_EQ(v.fixedPoint, c.problems.empty());
  }
}

TEST(Advice, AFixedPointReportsTheWrittenGeometry) {
  Part p;
  p.boot = Boot(64, 63, 2048);
  const DiskState s = State({p});
  // The third argument is the geometry a change wrote. 1 GiB makes LBA-assist report 64 x 63, so
  // this pair agrees with it.
  EXPECT_TRUE(Evaluate(s, Named("bios-lba"), std::make_pair(uint16_t(64), uint16_t(63))).fixedPoint);
  // The same bytes, but the change wrote 32 x 63 (the bytes would say so; the family does not).
  const FamilyVerdict v = Evaluate(s, Named("bios-lba"), std::make_pair(uint16_t(32), uint16_t(63)));
  EXPECT_FALSE(v.reportsWritten);
  EXPECT_FALSE(v.fixedPoint);
  // Sectors of another size: no family says anything.
  DiskState big = s;
  big.bytesPerSector = 4096;
  const FamilyVerdict none = Evaluate(big, Named("bios-lba"));
  // An unknown prediction still carries a rule, which tells why nothing could be said.
  EXPECT_FALSE(none.prediction.known);
  EXPECT_STREQ(none.prediction.rule, "advise.sector-size");
}

// A candidate whose bytes carry heads x sectors in the boot sector, as its change writes them.
Candidate Change(int operation, uint16_t heads, uint16_t sectors, uint64_t total = k1G) {
  // Operation 0 stands for a candidate from outside the menu. The hidden sectors equal the default
  // start, 2048, so only the boot sector's geometry decides whether a family is satisfied.
  Candidate c;
  c.operation = operation;
  c.heads = heads;
  c.sectors = sectors;
  Part p;
  p.boot = Boot(heads, sectors, 2048);
  c.state = State({p}, total);
  return c;
}

// The disk before any change; it differs from a candidate's state only in the geometry its boot
// sector carries.
DiskState Now(uint16_t heads, uint16_t sectors, uint64_t total = k1G) { return Change(0, heads, sectors, total).state; }

std::vector<FamilyChoice> Families(std::initializer_list<const char*> names) {
  std::vector<FamilyChoice> out;
  for (const char* n : names) out.push_back(Named(n));
  return out;
}

TEST(Advice, TheRecommendation) {
  // 1 GiB: LBA-assist and LARGE report 64 x 63, NORMAL 16 x 63; LBA-assist of 600 MiB is 32 x 63.
  const auto lbaNormalLarge = Families({"bios-lba", "bios-normal", "bios-large"});
  const auto lbaNormal = Families({"bios-lba", "bios-normal"});
  Candidate refused = Change(3, 64, 63);
  refused.refused = "the program refuses the disk";
  // 600 MiB in sectors. 16 x 63 would need 1219 cylinders, more than 1024, while 32 x 63 needs
  // 609.
  const uint64_t k600M = 1228800;
  // In the first case 64 x 63 satisfies LBA-assist and LARGE, 16 x 63 only NORMAL and 255 x 63
  // none. The third candidate therefore wins with 2 of 3 families, and NORMAL is the miss.
  const struct {
    const char* name;
    std::vector<FamilyChoice> families;
    DiskState now;
    std::vector<Candidate> candidates;
    int candidate;  // -1: no change
    int fixedPoints;
    std::vector<std::string> misses;
  } cases[] = {
      {"the most fixed points", lbaNormalLarge, Now(255, 63), {Change(1, 255, 63), Change(2, 16, 63), Change(3, 64, 63)},
       2, 2, {"bios-normal"}},
      {"a tie goes to LBA-assist's heads", lbaNormal, Now(255, 63), {Change(2, 16, 63), Change(3, 64, 63)}, 1, 1,
       {"bios-normal"}},
      {"LBA-assist's heads, from outside the menu", lbaNormal, Now(255, 63, k600M),
       {Change(2, 16, 63, k600M), Change(0, 32, 63, k600M)}, 1, 1, {"bios-normal"}},
      {"a tie otherwise goes to the menu", Families({"bios-normal"}), Now(255, 63),
       {Change(0, 16, 63), Change(2, 16, 63)}, 1, 1, {}},
      {"the disk as it stands keeps a tie", lbaNormal, Now(16, 63), {Change(2, 16, 63), Change(3, 64, 63)}, -1, 1,
       {"bios-lba"}},
      {"a change that writes nothing is not recommended", lbaNormalLarge, Now(255, 63), {refused, Change(2, 16, 63)},
       1, 1, {"bios-lba", "bios-large"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DiskAdvice a = Advise(0x80, c.now, c.candidates, c.families);
    // An index into the case's own candidate list, not the operation number: in the second case 1
    // means operation 3.
    EXPECT_EQ(a.recommendation.candidate, c.candidate);
    EXPECT_EQ(a.recommendation.fixedPoints, c.fixedPoints);
    EXPECT_EQ(a.recommendation.families, int(c.families.size()));
    std::vector<std::string> misses;
    for (const FamilyMiss& m : a.recommendation.misses) misses.push_back(m.family);
    EXPECT_EQ(misses, c.misses);
    // A refused candidate gets no verdicts at all, and one that is not refused gets some.
    EXPECT_TRUE(a.candidateVerdicts[0].empty() == !c.candidates[0].refused.empty());
  }
}

// With 64 x 63 written, NORMAL still reports 16 heads, so it is the one miss; it comes with its
// reason and the setting that would make it agree.
TEST(Advice, WhatAMissedFamilyWouldNeed) {
  const DiskAdvice a = Advise(0x80, Now(255, 63), {Change(3, 64, 63)}, Families({"bios-lba", "bios-normal"}));
  ASSERT_EQ(a.recommendation.misses.size(), 1u);
  const FamilyMiss& m = a.recommendation.misses[0];
  EXPECT_EQ(m.why, "it reports 1024/16/63");
  EXPECT_EQ(m.override, "the drive's mode LBA in the BIOS setup");
  // Set here because the recommended 64 heads are the ones LBA-assist itself reports for 1 GiB.
  EXPECT_TRUE(a.recommendation.lbaAssist);
}

TEST(Advice, TheExitCode) {
  DiskAdvice fixed = Advise(0x80, Now(64, 63), {}, Families({"bios-lba", "bios-large"}));
  DiskAdvice notFixed = Advise(0x81, Now(16, 63), {}, Families({"bios-lba"}));
  DiskState vhd = Now(64, 63);
  vhd.container = Container::Vhd;  // DOSBox-X says nothing of it
  vhd.imagePchs = {2080, 16, 63};
  DiskAdvice unknown = Advise(0x82, vhd, {}, Families({"bios-lba", "dosbox-x"}));
  // Copied from the fixed disk, so the read error added next is all that sets the two apart.
  DiskAdvice unreadable = fixed;
  unreadable.now.errors.push_back("sector 2048 cannot be read (status 04h)");
  // A family that can say nothing does not spoil the result; it only leaves a note, checked below.
  EXPECT_EQ(AdviceExitCode({fixed, unknown}), 0);
  EXPECT_EQ(AdviceExitCode({fixed, notFixed}), 1);
  // An unreadable disk outweighs one that is merely not fixed: the code is 2, not 1, though the
  // other disk comes first.
  EXPECT_EQ(AdviceExitCode({notFixed, unreadable}), 2);
  ASSERT_EQ(unknown.notes.size(), 1u);
  EXPECT_NE(unknown.notes[0].find("dosbox-x can say nothing"), std::string::npos);
}

}  // namespace
}  // namespace host::report
