/*
 * Checks line-end translation across stream writes, the state of memory after a reset, and the
 * output and exit code of a process that ends through DosExit, which runs in a child so that the
 * test itself survives.
 */
#include <gtest/gtest.h>

#include "pc/dos.h"
#include "pc/memory.h"
#include "pc/streams.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

TEST_F(MachineTest, LineFeedBecomesCrLfUnlessACrPrecedesIt) {
  pc::StreamWrite(pc::Stream::Out, "a\nb\r\nc\r");
  // The CR that ended the previous write still counts, so this LF gets none of its own.
  pc::StreamWrite(pc::Stream::Out, "\nd\n");
  EXPECT_EQ(Out(), "a\r\nb\r\nc\r\nd\r\n");
}

TEST_F(MachineTest, AResetClearsWhatTheLastRunLeftInMemory) {
  const uint32_t places[] = {0, pc::LinearOf({pc::kArenaFirstSegment, 0}), pc::LinearOf({pc::kTextSegment, 3}),
                             pc::kMemorySize - 1};
  for (uint32_t place : places) pc::Memory[place] = 0x5A;
  pc::ResetMachine();
  // The third place is an odd offset in text memory, an attribute byte, which a reset sets to 07h
  // instead of 0.
  for (uint32_t place : places) EXPECT_EQ(pc::Memory[place], place == places[2] ? 0x07 : 0) << place;
  EXPECT_EQ(pc::RowText(0), std::string(80, ' '));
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
