// The endings by result code and the internal-error exit, each in a child process.
#include "common/exits.h"

#include <gtest/gtest.h>

#include <string>

#include "common/messages.h"
#include "pc/machine.h"
#include "support/error_line.h"
#include "support/machine_fixture.h"
#include "support/sjis.h"

namespace {

using testsupport::ErrorLine;
using testsupport::MachineTest;
using testsupport::RunProcess;
using testsupport::Sjis;
using testsupport::UseDosV;

// The exit status is the low byte of the 16-bit code, since a DOS exit status has eight bits. For
// example, -259 is 0xFEFD, so the process ends with 0xFD, which is 253.
struct ExitCase {
  int16_t code;
  const char* english;
  const char* japanese;  // UTF-8
  int exitCode;
};

TEST_F(MachineTest, ExitWithResultTable) {
  // The text follows the whole code, not the exit status: -259 and -3 both end with 253, but the
  // first reports a device error and the second an unexpected code.
  const ExitCase cases[] = {
      {0, "Finished.", "終了します．", 0},
      {-1, "Canceled.", "中止します．", 255},
      {-2, "Canceled by [ESC] or [N] key.", "[ESC]または[N]が押されたので中止します.", 254},
      {-259, "Aborted: Device Error.", "中止：デバイスエラー.", 253},
      {-260, "Finished.", "終了します．", 252},
      {-262, "Aborted: Unable to select.", "中止: 選択できません.", 250},
      {0x01FF, " Unexpected error code.", " Unexpected error code.", 255},
      {0x80, " Unexpected error code.", " Unexpected error code.", 128},
      {-3, " Unexpected error code.", " Unexpected error code.", 253},
  };
  for (const ExitCase& c : cases) {
    for (bool japanese : {false, true}) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << (japanese ? " DOS/V" : ""));
      // The reset precedes UseDosV so that both language passes start from the same machine state.
      pc::ResetMachine();
      if (japanese) UseDosV();
      const int16_t code = c.code;
      const auto result = RunProcess([code] {
        common::ApplyJapaneseCatalogue();
        common::ExitWithResult(code);
      });
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.exitCode, c.exitCode);
      EXPECT_EQ(result.err, ErrorLine(japanese ? Sjis(c.japanese) : std::string(c.english)));
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST_F(MachineTest, InternalErrorExitWritesTwoLines) {
  // The caller's text gets a line of its own after the fixed heading, both on standard error.
  const auto result = RunProcess([] { common::InternalErrorExit("DevScan: malloc()"); });
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_EQ(result.err, ErrorLine("Internal Error.") + ErrorLine("DevScan: malloc()"));
}

}  // namespace
