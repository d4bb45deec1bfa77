/*
 * Checks how the command tail becomes switches and how the two work blocks are requested from DOS.
 * A test sets the tail or the memory limit on the simulated machine, then ParseCommandLine runs in
 * a child process, because it can end the program and it changes global switches. What the child
 * ends up with comes back as a short report string. CopyCommandTail and AllocateParagraphs are
 * called directly and judged by a local buffer, the returned pointer or the recorded DOS calls.
 */
#include "control/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/switches.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;
using testsupport::RunProcess;

const std::string kUsage =
    "Usage:\r\nPivlorn\t/s\t==> Display status of all disk drives.\r\n"
    "\t/c\t==> Display address by cylinder number.\r\n"
    "\t/z\t==> Display partition size with the number of logical blocks.\r\n";

TEST(LineBuffer, HoldsTheUsageTextAtStart) {
  EXPECT_EQ(kUsage.size(), 171u);
  EXPECT_EQ(std::string(common::LineBuffer), kUsage);
}

struct TokenCase {
  const char* tail;
  bool status;
  uint16_t display;
  // When true, the row is judged by exit code and output alone; status and display are not
  // compared.
  bool usage;
};

// In a child: the switches that ParseCommandLine leaves, or the usage ending.
TEST_F(MachineTest, TokenRules) {
  // A token starts with '/', '-' or '?', and its second character, in either case, is the switch.
  // Later characters do nothing, so "/cz" gives 0x02, except that a '?' among them still asks for
  // the usage text, as in "/x?". Spaces and commas separate tokens but a tab does not, so "/s\t/c"
  // is one token and its /c has no effect. The display bits combine: 0x02 for /c and 0x01 for /z
  // give 0x03.
  const TokenCase cases[] = {
      {"", false, 0, false},
      {"     ", false, 0, false},
      {"/S", true, 0, false},
      {"/s", true, 0, false},
      {"-s", true, 0, false},
      {"?s", true, 0, false},
      {"/?", false, 0, true},
      {"-?", false, 0, true},
      {"??", false, 0, true},
      {"/s?", true, 0, true},
      {"/x?", false, 0, true},
      {"/?s", false, 0, true},
      {"?", false, 0, false},
      {"/", false, 0, false},
      {"-", false, 0, false},
      {"/sc", true, 0, false},
      {"/cz", false, 0x02, false},
      {"/s /c", true, 0x02, false},
      {"/s,/c", true, 0x02, false},
      {"/c /z", false, 0x03, false},
      {"/c,,, ,/z", false, 0x03, false},
      {"/z", false, 0x01, false},
      {"/c", false, 0x02, false},
      {"/C /Z", false, 0x03, false},
      {"/c /c", false, 0x02, false},
      {"s", false, 0, false},
      {"/x", false, 0, false},
      {"x/s", false, 0, false},
      {"/s\t/c", true, 0, false},
      {"/c /z /s /?", true, 0x03, true},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "tail \"" << c.tail << "\"");
    pc::SetCommandTail(c.tail);
    const auto result = RunProcess(
        [] { control::ParseCommandLine(); },
        [] {
          // Status first, then the display bits: "/s /c" reports "1 2".
          char report[32];
          std::snprintf(report, sizeof report, "%d %u", common::StatusMode ? 1 : 0,
                        unsigned(common::DisplayMode));
          return std::string(report);
        });
    if (c.usage) {
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.exitCode, 4);
      EXPECT_EQ(result.out, kUsage);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_FALSE(result.exited);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.report,
                std::to_string(c.status ? 1 : 0) + " " + std::to_string(c.display));
    }
  }
}

TEST_F(MachineTest, UsageEndsBeforeAnyMemoryIsTaken) {
  pc::SetCommandTail("/s /?");
  const auto result = RunProcess([] { control::ParseCommandLine(); },
                                 [] {
                                   // INT 21h with AH=48h is the DOS memory request; one on record
                                   // turns the report into "asked".
                                   for (const pc::CallRecord& call : pc::M().calls)
                                     if (call.vector == 0x21 && call.ax == 0x4800) return "asked";
                                   return "";
                                 });
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.report, "");
  // DosPrint puts the NUL back: the buffer still holds the text.
  EXPECT_EQ(std::string(common::LineBuffer), kUsage);
}

TEST_F(MachineTest, CommandTailSkipsLeadingBlanksAndEndsAtCr) {
  uint8_t* psp = pc::ProgramSegmentPrefix();
  const char tail[] = "   \t/s ,/c\r/z";
  // Written straight to offset 81h, where DOS keeps the tail text, so that a CR can stand in the
  // middle. The leading spaces are dropped, the tab stays, and "/z" after the CR is not copied.
  std::memcpy(psp + 0x81, tail, sizeof tail);
  char copy[control::kCommandTailSize];
  control::CopyCommandTail(copy);
  EXPECT_STREQ(copy, "\t/s ,/c");
}

TEST_F(MachineTest, LongCommandTailIsCutAt79Characters) {
  std::string tail = "  ";
  for (int i = 0; i < 124; ++i) tail += char('a' + i % 26);
  pc::SetCommandTail(tail.c_str());
  // The 16 extra bytes keep the value 0x55 unless the copy runs past its limit, which the loop
  // below would show.
  char copy[control::kCommandTailSize + 16];
  std::memset(copy, 0x55, sizeof copy);
  control::CopyCommandTail(copy);
  // The two blanks do not count towards the limit: 79 letters are kept, starting at index 2.
  EXPECT_EQ(std::string(copy), tail.substr(2, 79));
  for (size_t i = control::kCommandTailSize; i < sizeof copy; ++i)
    EXPECT_EQ(uint8_t(copy[i]), 0x55) << "written past the working copy at " << i;
}

TEST_F(MachineTest, AllocateParagraphsRoundsUpAndKeepsLow16Bits) {
  struct Case {
    uint32_t size;
    uint16_t count;
    uint16_t paragraphs;
  };
  // Sizes round up to 16-byte paragraphs, so 17 bytes take 2. In the last row 0xFFFF0 bytes are
  // 0xFFFF paragraphs; twice that is 0x1FFFE, of which BX holds 0xFFFE.
  const Case cases[] = {
      {16384, 1, 1024}, {16, 1, 1}, {17, 1, 2}, {15, 3, 3}, {16, 3, 3}, {0xFFFF0, 2, 0xFFFE}};
  for (const Case& c : cases) {
    pc::ResetMachine();
    pc::M().trace = true;
    pc::M().arenaEnd = 0xFFFF;
    const pc::Far block = control::AllocateParagraphs(c.size, c.count);
    ASSERT_EQ(pc::M().calls.size(), 1u);
    EXPECT_EQ(pc::M().calls[0].ax, 0x4800);
    EXPECT_EQ(pc::M().calls[0].bx, c.paragraphs) << c.size << " x " << c.count;
    // A request reaching past segment 0xFFFF is checked by its BX value alone.
    if (uint32_t(pc::kArenaFirstSegment) + c.paragraphs <= 0xFFFF) {
      EXPECT_EQ(block.segment, pc::kArenaFirstSegment);
      EXPECT_EQ(block.offset, 0);
    }
  }
}

TEST_F(MachineTest, RefusedAllocationGivesTheNullPointer) {
  pc::M().arenaEnd = uint16_t(pc::kArenaFirstSegment + 100);
  const pc::Far block = control::AllocateParagraphs(16384, 1);
  EXPECT_TRUE(pc::IsNull(block));
}

TEST_F(MachineTest, ParseCommandLineMakesBothRequestsBeforeReportingFailure) {
  pc::SetCommandTail("");
  // Room for the first block only.
  pc::M().arenaEnd = uint16_t(pc::kArenaFirstSegment + 1024);
  // Parsing runs in the second callable because its return value has to go into the report.
  const auto result = RunProcess([] {}, [] {
    const int16_t parsed = control::ParseCommandLine();
    int requests = 0;
    for (const pc::CallRecord& call : pc::M().calls)
      if (call.vector == 0x21 && call.ax == 0x4800 && call.bx == 1024) ++requests;
    return std::to_string(parsed) + " " + std::to_string(requests) + " " +
           std::to_string(common::WorkBlock.segment) + " " +
           std::to_string(common::ScreenSaveBuffer.segment);
  });
  // The first block stays in WorkBlock, while the refused second one leaves segment 0 and makes
  // the result -1.
  EXPECT_EQ(result.report, "-1 2 " + std::to_string(pc::kArenaFirstSegment) + " 0");
}

TEST_F(MachineTest, ParseCommandLineTakesTwo16KBlocks) {
  pc::SetCommandTail("/z");
  const auto result = RunProcess([] {}, [] {
    const int16_t parsed = control::ParseCommandLine();
    return std::to_string(parsed) + " " + std::to_string(common::WorkBlock.segment) + " " +
           std::to_string(common::ScreenSaveBuffer.segment);
  });
  // The blocks adjoin: 16384 / 16 = 1024 paragraphs, so the second segment is 1024 higher.
  EXPECT_EQ(result.report, "0 " + std::to_string(pc::kArenaFirstSegment) + " " +
                               std::to_string(pc::kArenaFirstSegment + 1024));
}

}  // namespace
