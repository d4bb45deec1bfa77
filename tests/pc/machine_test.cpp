#include <gtest/gtest.h>

#include "pc/dos.h"
#include "pc/streams.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

TEST_F(MachineTest, LineFeedBecomesCrLfUnlessACrPrecedesIt) {
  pc::StreamWrite(pc::Stream::Out, "a\nb\r\nc\r");
  pc::StreamWrite(pc::Stream::Out, "\nd\n");
  EXPECT_EQ(Out(), "a\r\nb\r\nc\r\nd\r\n");
}

TEST_F(MachineTest, ProcessEndIsReportedFromTheChild) {
  const auto result = testsupport::RunProcess([] {
    pc::StreamWrite(pc::Stream::Err, "x\n");
    pc::DosExit(253);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 253);
  EXPECT_EQ(result.err, "x\r\n");
}

}  // namespace
