/*
 * Checks the judgement of a disk's first two sectors by ClassifySector0 and the text search by
 * FindPattern. Each test lists cases made of small byte patches; Fill lays them over a zeroed
 * SectorBuffer, and Expect compares the whole flag word and the four-character label. Many cases
 * come in pairs, one at the last accepted position and one a byte further, so they pin the limits
 * of each search window. The buffer is shared with the rest of the program, so a case must be
 * filled before it is judged. The FindPattern tests call the search directly with chosen lengths.
 */
#include "survey/classify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/bios_disk.h"
#include "support/machine_fixture.h"

namespace {

using namespace survey;

// Bytes placed at an offset of the SectorBuffer; everything else is 0.
struct Patch {
  // Counted from the start of the buffer, not of a sector: 512 and above fall in sector 1, as the
  // GPT header text does.
  size_t offset;
  std::vector<uint8_t> bytes;
};
// The length comes from strlen, so the closing zero is not part of the patch and cannot overwrite
// a byte set by an earlier one.
Patch Text(size_t offset, const char* text) {
  return Patch{offset, std::vector<uint8_t>(text, text + std::strlen(text))};
}
const Patch kSignature{510, {0x55, 0xAA}};
// The IPL text counts when it starts at 11 or before, and the name text when it starts at 1107 or
// before; both are needed for a PC-98 result.
const Patch kPc98Ipl = Text(4, "IPL1");
const Patch kPc98Name = Text(1000, "NEC ");
const Patch kGptHeader = Text(512, "EFI PART");
const Patch kJump{0, {0xEB, 0x3C, 0x90}};
// First table slot, type EEh at byte 4, first LBA 1 and a count of FFFFFFFFh, both stored low byte
// first.
const Patch kEntryA{446, {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF,
                          0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}};
// Differs from entry A in its start and end CHS bytes and in the count, 00 20 00 00, which is
// 2000h or 8192 sectors.
const Patch kEntryB{446, {0x00, 0x00, 0x01, 0x00, 0xEE, 0xFE, 0xFF, 0xFF,
                          0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}};
// Nonzero start bytes that match none of the known starts: with the boot signature they give "IBM
// ", without it "*** ".
const Patch kCodeStart{0, {0x01, 0x02, 0x03, 0x04}};
// The start bytes under which the marks at 336, 368 and 436 are looked at. With kCodeStart in
// their place the text at 368 changes nothing.
const Patch kXorStart{0, {0x33, 0xC0, 0x8E, 0xD0}};

// The flags are compared as a whole word, so a case also fails on a bit that is set in excess.
struct Case {
  const char* name;
  std::vector<Patch> patches;
  uint16_t flags;
  const char* label;
};

class ClassifyTest : public testsupport::MachineTest {
 protected:
  // The whole buffer is cleared first, or bytes of the previous case would leak into this one.
  // Patches are copied in order, so a later one wins where two overlap. Nothing checks the bounds:
  // offset plus length must stay within kSectorBufferSize.
  static void Fill(const std::vector<Patch>& patches) {
    std::memset(disk::SectorBuffer, 0, disk::kSectorBufferSize);
    for (const Patch& p : patches)
      std::memcpy(disk::SectorBuffer + p.offset, p.bytes.data(), p.bytes.size());
  }
  // A wrong flag or label lets the remaining cases run, but a null label leaves the function,
  // because building a std::string from it would be undefined.
  static void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Fill(c.patches);
      // Starts as null so that a call which never sets the label is noticed.
      const char* label = nullptr;
      EXPECT_EQ(ClassifySector0(disk::SectorBuffer, &label), c.flags);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(std::string(label), c.label);
    }
  }
};

// With both texts present, a nonzero byte from 440 to 487 adds flag 0001h and turns the label into
// "NEC+"; 439 and 488 are the neighbours that must not. With one text missing or too late, a
// signed sector falls through to "MBR ".
TEST_F(ClassifyTest, Pc98Disks) {
  Expect({
      {"NEC and IPL1", {kPc98Ipl, kPc98Name}, 0x0100, "NEC "},
      {"boot signature as well", {kPc98Ipl, kPc98Name, kSignature}, 0x0100, "NEC "},
      {"table byte 440", {kPc98Ipl, kPc98Name, {440, {1}}}, 0x0101, "NEC+"},
      {"table byte 487", {kPc98Ipl, kPc98Name, {487, {1}}, kSignature}, 0x0101, "NEC+"},
      {"byte 488 is beyond the test", {kPc98Ipl, kPc98Name, {488, {1}}}, 0x0100, "NEC "},
      {"byte 439 is before it", {kPc98Ipl, kPc98Name, {439, {1}}}, 0x0100, "NEC "},
      {"NEC as late as 1107", {kPc98Ipl, Text(1107, "NEC ")}, 0x0100, "NEC "},
      {"NEC at 1108 is outside", {kPc98Ipl, Text(1108, "NEC "), kSignature}, 0x0001, "MBR "},
      {"NEC alone", {kPc98Name, kSignature}, 0x0001, "MBR "},
      {"IPL1 alone", {kPc98Ipl, kSignature}, 0x0001, "MBR "},
      {"IPL1 at 11", {Text(11, "IPL1"), kPc98Name}, 0x0100, "NEC "},
      {"IPL1 at 12 is outside", {Text(12, "IPL1"), kPc98Name, kSignature}, 0x0001, "MBR "},
  });
}

TEST_F(ClassifyTest, SectorsWithoutTheBootSignature) {
  // Byte 16 of sector 1. The name is accepted at exactly this place, as the case at 529 shows.
  const Patch apple = Text(528, "Apple");
  Expect({
      {"empty", {}, 0x0040, "    "},
      {"other signature bytes", {{510, {0x55, 0xAB}}}, 0x0080, "??? "},
      {"other signature, empty otherwise", {{511, {0x01}}}, 0x0080, "??? "},
      {"Apple map", {apple}, 0x0880, "MAC "},
      {"Apple map with boot code", {apple, kCodeStart}, 0x0880, "MAC "},
      {"Apple name with a table entry", {apple, {447, {1}}}, 0x0080, "*** "},
      {"Apple name with other end bytes", {apple, {510, {0x12, 0x34}}}, 0x0080, "??? "},
      {"Apple name elsewhere", {Text(529, "Apple")}, 0x0040, "    "},
      {"SUN label", {{508, {0xDA, 0xBE, 0x20, 0xC1}}}, 0x0080, "SUN "},
      {"BSD label", {{64, {0x57, 0x45, 0x56, 0x82}}}, 0x0080, "BSD "},
      {"BSD label, other end bytes", {{64, {0x57, 0x45, 0x56, 0x82}}, {510, {1, 2}}}, 0x0080, "BSD "},
      {"code without signature", {kCodeStart}, 0x0080, "*** "},
      {"byte 3 only", {{3, {0x01}}}, 0x0080, "*** "},
      {"first bytes of entry 1", {{462, {0x80}}}, 0x0080, "*** "},
      {"second byte of entry 4", {{495, {0x01}}}, 0x0080, "*** "},
      {"third byte of entry 1 is not tested", {{448, {0x01}}}, 0x0040, "    "},
      {"byte 4 is not tested", {{4, {0x01}}}, 0x0040, "    "},
  });
}

// These cases fix the order of precedence: GRUB comes before a volume boot sector, MBM and LILO,
// and MBM before LILO. The marks at 368, 336 and 436 are applied in that order, each replacing the
// label before it, so a sector with all three ends as "WIN7".
TEST_F(ClassifyTest, BootCodeKinds) {
  Expect({
      {"empty with signature", {kSignature}, 0x0001, "MBR "},
      {"GRUB", {kSignature, Text(300, "GRUB")}, 0x0005, "GRUB"},
      {"GRUB at 1019", {kSignature, Text(1019, "GRUB")}, 0x0005, "GRUB"},
      {"GRUB at 1020 is outside", {kSignature, Text(1020, "GRUB"), kCodeStart}, 0x0003, "IBM "},
      {"GRUB wins over a volume boot sector",
       {kSignature, kJump, Text(54, "FAT1"), Text(700, "GRUB")}, 0x0005, "GRUB"},
      {"GRUB wins over LILO and MBM", {kSignature, Text(100, "MBM "), Text(200, "LILO"), Text(900, "GRUB")},
       0x0005, "GRUB"},
      {"IPL", {kSignature, {0, {0xFA, 0xB8, 0x00, 0x10, 0x12, 0x34, 0xBC, 0x00, 0xB0, 0xB8}}}, 0x0005, "IPL "},
      {"IPL with one byte off", {kSignature, {0, {0xFA, 0xB8, 0x00, 0x10, 0, 0, 0xBC, 0x00, 0xB0, 0xB9}}},
       0x0003, "IBM "},
      {"MBM", {kSignature, Text(200, "MBM ")}, 0x0011, "MBM "},
      {"MBM at 506", {kSignature, Text(506, "MBM ")}, 0x0011, "MBM "},
      {"MBM wins over LILO", {kSignature, Text(100, "LILO"), Text(200, "MBM ")}, 0x0011, "MBM "},
      {"LILO", {kSignature, Text(600, "LILO")}, 0x0009, "LILO"},
      {"IBM", {kSignature, kCodeStart}, 0x0003, "IBM "},
      {"MS95", {kSignature, {0, {0xFA, 0x33, 0xC0, 0x8E}}}, 0x0003, "MS95"},
      {"IBM5", {kSignature, kXorStart, Text(368, "ting")}, 0x0003, "IBM5"},
      {"IBM4", {kSignature, kXorStart, Text(336, "erat")}, 0x0003, "IBM4"},
      {"IBM4 replaces IBM5", {kSignature, kXorStart, Text(368, "ting"), Text(336, "erat")}, 0x0003, "IBM4"},
      {"WIN7", {kSignature, kXorStart, {436, {0x00, 0x63, 0x7B, 0x9A}}}, 0x0003, "WIN7"},
      {"WIN7 replaces both",
       {kSignature, kXorStart, Text(368, "ting"), Text(336, "erat"), {436, {0x00, 0x63, 0x7B, 0x9A}}},
       0x0003, "WIN7"},
      {"the marks need their start bytes", {kSignature, kCodeStart, Text(368, "ting")}, 0x0003, "IBM "},
  });
}

// Three things are needed together: the boot signature, the jump and a file system text. A jump
// without a text gives "MBR " rather than "IBM ", even with a GPT header in sector 1.
TEST_F(ClassifyTest, VolumeBootSectors) {
  Expect({
      {"FAT ", {kSignature, kJump, Text(54, "FAT ")}, 0x0200, "sFD "},
      {"FAT1", {kSignature, kJump, Text(54, "FAT1")}, 0x0200, "sFD "},
      {"FAT3", {kSignature, kJump, Text(82, "FAT3")}, 0x0200, "sFD "},
      {"NTLD", {kSignature, kJump, Text(400, "NTLD")}, 0x0200, "sFD "},
      {"text at 506", {kSignature, kJump, Text(506, "NTLD")}, 0x0200, "sFD "},
      {"jump without a text", {kSignature, kJump}, 0x0001, "MBR "},
      {"jump without a text, GPT header behind", {kSignature, kJump, kGptHeader}, 0x0001, "MBR "},
      {"text without the jump", {kSignature, kCodeStart, Text(54, "FAT1")}, 0x0003, "IBM "},
      {"jump without the signature", {kJump, Text(54, "FAT1")}, 0x0080, "*** "},
  });
}

// With signature and header present, "GPT " means a table that is merely protective, while "GPT+"
// with the added flag 0001h means that the table holds something else or nothing.
TEST_F(ClassifyTest, GptDisks) {
  // Byte 15 is the top byte of the count, so FFFFFFFFh becomes 7FFFFFFFh.
  Patch entryAOtherCount = kEntryA;
  entryAOtherCount.bytes[15] = 0x7F;
  Patch entryBOtherCount = kEntryB;
  // Byte 12 is the low byte of the count, so 2000h becomes 20FFh.
  entryBOtherCount.bytes[12] = 0xFF;
  Patch activeEntryB = kEntryB;
  activeEntryB.bytes[0] = 0x80;
  // As partitioning tools write it: start CHS 0/0/2, the end CHS of the disk's last sector
  // (here 1023/254/63 of a small disk's), first LBA 1, the disk's sectors less one.
  const Patch toolEntry{446, {0x00, 0x00, 0x02, 0x00, 0xEE, 0x03, 0x3F, 0x08,
                              0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00}};
  // One byte moves the first LBA from 1 to 2, which is enough to lose the protective form. The
  // unchanged entry has the count 1FFFFh, one less than a disk of 131072 sectors.
  Patch toolEntryFromLba2 = toolEntry;
  toolEntryFromLba2.bytes[8] = 0x02;
  Patch toolEntryOtherType = toolEntry;
  toolEntryOtherType.bytes[4] = 0xEF;
  // An active entry in slot 1 from LBA 800h = 2048 with 100000h sectors. Beside the tools' form it
  // makes the table a hybrid; beside fixed form A it is ignored.
  const Patch fat32Beside{462, {0x80, 0x20, 0x21, 0x00, 0x0C, 0xFE, 0xFF, 0xFF,
                                0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}};
  // The same bytes 16 further on, leaving slot 0 empty: a protective entry counts in the first
  // slot alone.
  const Patch toolEntryInSlot1{462, toolEntry.bytes};
  Expect({
      {"protective entry A", {kSignature, kGptHeader, kEntryA}, 0x0400, "GPT "},
      {"protective entry B", {kSignature, kGptHeader, kEntryB}, 0x0400, "GPT "},
      {"entry B with any count", {kSignature, kGptHeader, entryBOtherCount}, 0x0400, "GPT "},
      {"protective with boot code", {kSignature, kGptHeader, kEntryA, kCodeStart}, 0x0400, "GPT "},
      {"entry A with another count", {kSignature, kGptHeader, entryAOtherCount}, 0x0400, "GPT "},
      {"the tools' form", {kSignature, kGptHeader, toolEntry, kCodeStart}, 0x0400, "GPT "},
      {"entry B with the boot flag set", {kSignature, kGptHeader, activeEntryB}, 0x0400, "GPT "},
      {"a type EEh entry from LBA 2", {kSignature, kGptHeader, toolEntryFromLba2}, 0x0401, "GPT+"},
      {"another type from LBA 1", {kSignature, kGptHeader, toolEntryOtherType}, 0x0401, "GPT+"},
      {"hybrid: a partition beside", {kSignature, kGptHeader, toolEntry, fat32Beside, kCodeStart}, 0x0401, "GPT+"},
      {"hybrid: one byte in the last entry", {kSignature, kGptHeader, toolEntry, {509, {0x01}}}, 0x0401, "GPT+"},
      {"fixed form A, whatever lies beside it", {kSignature, kGptHeader, kEntryA, fat32Beside}, 0x0400, "GPT "},
      {"the protective entry in slot 1", {kSignature, kGptHeader, toolEntryInSlot1}, 0x0401, "GPT+"},
      {"empty table", {kSignature, kGptHeader}, 0x0401, "GPT+"},
      {"header wins over the MS95 mark", {kSignature, kGptHeader, {0, {0xFA, 0x33, 0xC0, 0x8E}}}, 0x0401, "GPT+"},
      {"protective entry without the header", {kSignature, kEntryA}, 0x0001, "MBR "},
      {"the tools' form without the header", {kSignature, toolEntry}, 0x0001, "MBR "},
      {"header and entry without the boot signature", {kGptHeader, kEntryA}, 0x0040, "    "},
  });
}

// The result is 0 for a match and -1 for none, not the position. With n = 16 the last start tried
// is 11, so a text at 11 is found and one at 12 is not. An n of 4 or less, negative ones included,
// leaves no position to try.
TEST_F(ClassifyTest, FindPatternTriesPositionsUpToNMinus5) {
  struct WindowCase {
    size_t at;
    int16_t n;
    int16_t result;
  };
  const WindowCase cases[] = {
      {11, 16, 0}, {12, 16, -1}, {0, 5, 0}, {1, 5, -1}, {0, 4, -1}, {0, 0, -1}, {0, -3, -1},
      {507, 512, 0}, {508, 512, -1}, {1019, 1024, 0}, {1020, 1024, -1}, {1107, 1112, 0},
      {1108, 1112, -1}, {16379, 16384, 0},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.at);
    SCOPED_TRACE(c.n);
    Fill({Text(c.at, "IPL1")});
    EXPECT_EQ(FindPattern(disk::SectorBuffer, "IPL1", c.n), c.result);
  }
}

TEST_F(ClassifyTest, FindPatternComparesAllFourBytes) {
  // Puts "IPL2" at 0 and "IPL", a zero and "1" from 4 on, so three letters match twice and the
  // fourth never does.
  Fill({Text(0, "IPL2IPL"), Text(8, "1")});
  EXPECT_EQ(FindPattern(disk::SectorBuffer, "IPL1", 16), -1);
}

// The length 32767, the largest an int16_t holds, reaches beyond the buffer of 16384 bytes. The
// search must still find a text at 16379, the last start for 16384, and must return -1 on a
// cleared buffer.
TEST_F(ClassifyTest, FindPatternStaysInsideTheSectorBuffer) {
  Fill({Text(16379, "IPL1")});
  EXPECT_EQ(FindPattern(disk::SectorBuffer, "IPL1", 32767), 0);
  Fill({});
  EXPECT_EQ(FindPattern(disk::SectorBuffer, "IPL1", 32767), -1);
}

}  // namespace
