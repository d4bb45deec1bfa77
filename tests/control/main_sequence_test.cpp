/*
 * Checks the steps of the main sequence that need no usable disk, the wait after a listing and the
 * table that refuses disk kinds. MainSequence runs in a child process because each road tested
 * here ends the program, and the tests judge its exit code and both output streams. Title and
 * messages must agree in language, so the DOS/V cases also show that the catalogue is switched
 * early. FindRefusal is a plain lookup by survey flags and is tested without a child.
 */
#include "control/main_sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "common/messages.h"
#include "common/switches.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "support/error_line.h"
#include "support/machine_fixture.h"
#include "support/sjis.h"

namespace {

using testsupport::ErrorLine;
using testsupport::MachineTest;
using testsupport::RunProcess;
using testsupport::Sjis;
using testsupport::UseDosV;

TEST_F(MachineTest, WaitAfterListingReturnsTheKey) {
  QueueKeys({pc::KeystrokeOfChar('a')});
  // Letters come back in upper case, so 'a' gives 0x41. Cursor up gives its scan code with the top
  // bit set: 0x48 | 0x80 = 0xC8.
  EXPECT_EQ(control::WaitAfterListing(), 0x41);
  EXPECT_EQ(Err(), "\r Hit any key to continue.");
  QueueKeys({pc::kKeyUp});
  EXPECT_EQ(control::WaitAfterListing(), 0xC8);
}

TEST_F(MachineTest, WaitAfterListingEndsOnEsc) {
  QueueKeys({pc::kKeyEsc});
  const auto result = RunProcess([] { control::WaitAfterListing(); });
  EXPECT_EQ(result.exitCode, 27);
  EXPECT_EQ(result.err, "\r Hit any key to continue. Aborted by [ESC] key.\r\n");
}

// Refusal tests for operations 1 to 7, in table order.
TEST(RefusalTable, FirstTestThatHoldsDecides) {
  const auto& c = common::Catalogue;
  struct Case {
    uint16_t flags;
    // The address of a catalogue field, not the text itself, so a later switch to Japanese also
    // reaches the refusal table.
    char* const* box;    // null: the disk passes
    char* const* error;
  };
  // Bit 0x0001 lets a disk pass where 0x0080, 0x0040 or 0x0100 alone would refuse it, but it does
  // not help against 0x0200 or 0x0400. With both of those set, as in 0x0600, the super floppy test
  // comes first and decides.
  const Case cases[] = {
      {0x0080, &c.MsgNonIbmMbr, &c.MsgNonIbmMbr},
      {0x0040, &c.MsgUnformatted, &c.MsgUnformatted},
      {0x0200, &c.MsgSuperFloppy, &c.MsgNonIbmMbr},
      {0x0203, &c.MsgSuperFloppy, &c.MsgNonIbmMbr},
      {0x0100, &c.MsgPc98Disk, &c.MsgNonIbmMbr},
      {0x0101, nullptr, nullptr},
      {0x0401, &c.MsgGptDisk, &c.MsgNonIbmMbr},
      {0x0880, &c.MsgNonIbmMbr, &c.MsgNonIbmMbr},
      {0x0081, nullptr, nullptr},
      {0x0041, nullptr, nullptr},
      {0x0003, nullptr, nullptr},
      {0x0000, nullptr, nullptr},
      {0x0600, &c.MsgSuperFloppy, &c.MsgNonIbmMbr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << k.flags);
    const control::RefusalTest* refusal = control::FindRefusal(k.flags);
    if (k.box == nullptr) {
      EXPECT_EQ(refusal, nullptr);
      // A passing disk has no table row, so the field checks below would follow a null pointer.
      continue;
    }
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->boxText, k.box);
    EXPECT_EQ(refusal->errorLineText, k.error);
  }
}

TEST_F(MachineTest, NoUsableDiskEndsWithCanceled) {
  for (const char* tail : {"", "/s"}) {
    SCOPED_TRACE(tail);
    pc::SetCommandTail(tail);
    const auto result = RunProcess([] { control::MainSequence(); });
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out, std::string(common::EnglishTitle) + "\r\n");
    EXPECT_EQ(result.err, ErrorLine(" No available disk drives.") + ErrorLine("Canceled."));
  }
}

TEST_F(MachineTest, NoUsableDiskUnderDosVIsJapanese) {
  UseDosV();
  pc::SetCommandTail("");
  const auto result = RunProcess([] { control::MainSequence(); });
  EXPECT_EQ(result.exitCode, 255);
  // The title is Japanese as well, so the language must be chosen before the first line is
  // printed.
  EXPECT_EQ(result.out, std::string(common::JapaneseTitle) + "\r\n");
  EXPECT_EQ(result.err, ErrorLine(Sjis("ディスクドライブは存在しないようです.")) +
                            ErrorLine(Sjis("中止します．")));
}

TEST_F(MachineTest, StartupMemoryFailureIsAnInternalError) {
  pc::SetCommandTail("/s");
  // Of 1500 paragraphs the first block takes 1024; the 476 left cannot hold the second.
  pc::M().arenaEnd = uint16_t(pc::kArenaFirstSegment + 1500);
  auto result = RunProcess([] { control::MainSequence(); });
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_EQ(result.err, ErrorLine("Internal Error.") + ErrorLine("Not enough memory."));

  UseDosV();
  result = RunProcess([] { control::MainSequence(); });
  EXPECT_EQ(result.exitCode, 127);
  // The heading stays English under DOS/V; the reason below it is translated.
  EXPECT_EQ(result.err,
            ErrorLine("Internal Error.") + ErrorLine(Sjis("メモリ割り当てができませんでした.")));
}

TEST_F(MachineTest, UsageFollowsTheTitleAndTouchesNoDisk) {
  pc::SetCommandTail("/c /?");
  const auto result = RunProcess([] { control::MainSequence(); },
                                 [] {
                                   // INT 13h is the BIOS disk service.
                                   for (const pc::CallRecord& call : pc::M().calls)
                                     if (call.vector == 0x13) return "disk call";
                                   return "";
                                 });
  EXPECT_EQ(result.exitCode, 4);
  // The expected usage text is read from this process's LineBuffer, which must still hold it.
  EXPECT_EQ(result.out, std::string(common::EnglishTitle) + "\r\n" + common::LineBuffer);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.report, "");
}

}  // namespace
