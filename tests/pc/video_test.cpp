/*
 * Drives the emulated machine's video, DOS/V cell, stream, keyboard, memory and command-tail
 * functions directly and compares the state they leave. Screen results are read back through
 * pc::Cell, where byte 0 is the character and byte 1 the attribute. The tests rely on the
 * fixture's reset, which gives them blank cells with attribute 07h, a cursor at the top left and
 * an empty key queue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/streams.h"
#include "pc/video.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

TEST_F(MachineTest, WriteStringWrapsAtTheRowEndAndStopsAtTheScreenEnd) {
  const uint8_t text[] = "abcd";
  // Starting at column 78, "ab" fills row 0 and "cd" goes on at column 0 of row 1.
  pc::VideoWriteString(0, 0x1F, 4, 0, 78, text);
  EXPECT_EQ(pc::Cell(78, 0)[0], 'a');
  EXPECT_EQ(pc::Cell(79, 0)[1], 0x1F);
  EXPECT_EQ(pc::Cell(0, 1)[0], 'c');
  pc::VideoWriteString(0, 0x0E, 4, 24, 78, text);  // the last two are past the screen
  EXPECT_EQ(pc::Cell(79, 24)[0], 'b');
  EXPECT_EQ(pc::M().cursorRow, 0);  // the cursor is not updated

  // Every character and attribute of a longer text, and nothing past it.
  const uint8_t longer[] = "\xC4\xB3 boxes";
  // The count of 7 leaves out the text's eighth byte, 's', so a write that ignored the count would
  // show up in column 17.
  pc::VideoWriteString(0, 0x9C, 7, 5, 10, longer);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(pc::Cell(10 + i, 5)[0], longer[i]) << i;
    EXPECT_EQ(pc::Cell(10 + i, 5)[1], 0x9C) << i;
  }
  EXPECT_EQ(pc::Cell(17, 5)[0], ' ');
  EXPECT_EQ(pc::Cell(17, 5)[1], 0x07);
}

// The DOS/V cell functions count cells: a count of 3 moves 6 bytes, a row's 80 cells 160.
TEST_F(MachineTest, DosVCellFunctionsCountCells) {
  const pc::Far buffer{pc::kArenaFirstSegment, 0};
  uint8_t* bytes = pc::Address(buffer);
  std::memset(bytes, 0xEE, 400);
  const uint8_t text[] = "\x8B\x40xyz";
  // From column 77 the bytes 8B, 40 and 'x' end row 3, and 'y' and 'z' open row 4. The read from
  // column 78 therefore has to cross the row end.
  pc::VideoWriteString(0, 0x1E, 5, 3, 77, text);  // the last two on row 4
  pc::DosVReadCells(3, 78, 3, buffer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 7),
            std::string("\x40\x1Ex\x1Ey\x1E\xEE", 7));

  std::memset(bytes, 0xEE, 400);
  pc::DosVReadCells(24, 79, 2, buffer);  // the second cell lies past the screen
  EXPECT_EQ(bytes[2], ' ');
  EXPECT_EQ(bytes[3], 0x07);
  EXPECT_EQ(bytes[4], 0xEE);

  const uint8_t cells[] = {'a', 0x2F, 'b', 0x3F, 'c', 0x4F};
  std::memcpy(bytes, cells, sizeof cells);
  // A fourth character lies ready in the buffer; if the count were exceeded, it would appear at
  // column 2 of row 1.
  bytes[6] = 'd';
  pc::DosVWriteCells(0, 79, 3, buffer);
  EXPECT_EQ(pc::Cell(79, 0)[0], 'a');
  EXPECT_EQ(pc::Cell(0, 1)[0], 'b');
  EXPECT_EQ(pc::Cell(1, 1)[0], 'c');
  EXPECT_EQ(pc::Cell(1, 1)[1], 0x4F);
  EXPECT_EQ(pc::Cell(2, 1)[0], ' ');  // nothing past the count
  pc::DosVWriteCells(24, 79, 2, buffer);  // the second cell is dropped
  EXPECT_EQ(pc::Cell(79, 24)[0], 'a');
}

TEST_F(MachineTest, ScrollWithLineCountZeroBlanksAClippedWindow) {
  pc::VideoWriteCharAttr(0, 'x', 0x4F, 80 * 25);
  // The window's far corner, row 30 and column 80, is outside the 80 x 25 screen, so it must be
  // clipped to row 24 and column 79.
  pc::VideoScrollUp(0, 0x00, 0, 0, 30, 80);
  for (int row : {0, 12, 24}) {
    EXPECT_EQ(pc::Cell(79, row)[0], ' ');
    EXPECT_EQ(pc::Cell(79, row)[1], 0x00);
  }
}

TEST_F(MachineTest, ConsoleOutputKeepsCellAttributesAndScrollsAtTheBottom) {
  pc::VideoWriteCharAttr(0, ' ', 0x0F, 3);  // row 0, columns 0..2 in white
  pc::StreamOf(pc::Stream::Err).console = true;
  // The tab moves from column 2 to the next multiple of 8, so 'c' lands in column 8; CR then
  // returns to column 0.
  pc::StreamWrite(pc::Stream::Err, "ab\tc\r");
  EXPECT_EQ(pc::Cell(0, 0)[0], 'a');
  EXPECT_EQ(pc::Cell(1, 0)[1], 0x0F);
  EXPECT_EQ(pc::Cell(8, 0)[0], 'c');
  EXPECT_EQ(pc::M().cursorColumn, 0);
  pc::VideoSetCursor(0, 24, 0);
  // The line feed on the bottom row scrolls the text up to row 23 while the cursor stays on row
  // 24.
  pc::StreamWrite(pc::Stream::Err, "last\n");
  EXPECT_EQ(pc::RowText(23).substr(0, 4), "last");
  EXPECT_EQ(pc::M().cursorRow, 24);
}

TEST_F(MachineTest, KeysComeFromTheQueueThenAnswerEsc) {
  pc::M().keys = {pc::KeystrokeOfChar('y'), pc::kKeyUp};
  EXPECT_EQ(pc::KeyboardRead(), 0x1579);
  EXPECT_EQ(pc::KeyboardRead(), 0x4800);
  EXPECT_EQ(pc::KeyboardRead(), pc::kKeyEsc);
  EXPECT_EQ(pc::M().keyReads, 3u);
}

TEST_F(MachineTest, ArenaRefusesWhatItCannotHold) {
  uint16_t first = 0, second = 0;
  // The arena is cut to exactly the size of the first request, so the second finds nothing left.
  pc::M().arenaEnd = uint16_t(pc::kArenaFirstSegment + 1024);
  EXPECT_TRUE(pc::DosAllocate(1024, first));
  EXPECT_EQ(first, pc::kArenaFirstSegment);
  EXPECT_FALSE(pc::DosAllocate(1024, second));
}

TEST_F(MachineTest, CommandTailEndsInCrAndKeepsAtMost126Characters) {
  pc::SetCommandTail(std::string(200, 'a').c_str());
  const uint8_t* psp = pc::ProgramSegmentPrefix();
  EXPECT_EQ(psp[0x80], 126);
  // The CR sits at 81h + 126 = FFh, the last byte of the 256-byte prefix.
  EXPECT_EQ(psp[0x81 + 126], 0x0D);
}

}  // namespace
