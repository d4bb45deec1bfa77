/*
 * Checks box drawing and screen save and restore against an emulated PC, by reading text cells and
 * the recorded interrupt calls. The drawing tests first fill the screen with a sentinel, call
 * DrawBox, then compare the cells with a layout of frame pieces, under code page 437 and under
 * DOS/V. The save and restore tests write a known pattern, save it to a buffer, overwrite the
 * screen and restore, so that a match can come only from the buffer. Machine state is shared
 * through pc::M() and pc::Cell, so the display mode has to be chosen before the screen is filled.
 */
#include "ui/box.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;
using testsupport::UseDosV;

class BoxTest : public MachineTest {
 protected:
  // A screen whose every cell differs from its neighbours.
  static void FillPattern(uint8_t salt) {
    for (int row = 0; row < pc::kRows; ++row)
      for (int column = 0; column < pc::kColumns; ++column) {
        // The modulus keeps characters within 33 to 122. One column right adds 1 and one row down
        // adds 7, modulo 90, so a copy shifted by a cell or a row shows up.
        pc::Cell(column, row)[0] = uint8_t('!' + (row * 7 + column + salt) % 90);
        pc::Cell(column, row)[1] = uint8_t(row + salt);
      }
  }
  static std::string Screen() {
    // The length, 80 * 25 cells of two bytes, is given explicitly because the data can hold zero
    // bytes: with salt 0 the attributes of row 0 are 0.
    return std::string(reinterpret_cast<const char*>(pc::Cell(0, 0)), 4000);
  }
};

// DrawBox(1, 1, 3, 2, 0x09, 0x0F): rows 0..3, columns 0..4; 'v' 'h' and the corners 1..4
// stand for the frame pieces.
void ExpectSmallBox(const uint16_t* frame) {
  const char* const layout[4] = {"1hhh2", "v   v", "v   v", "3hhh4"};
  // The scan goes two rows and two columns past the box to catch writes outside it.
  for (int row = 0; row < 6; ++row)
    for (int column = 0; column < 7; ++column) {
      SCOPED_TRACE(testing::Message() << "cell " << column << "," << row);
      const uint8_t* cell = pc::Cell(column, row);
      // Must come before the layout lookup, which has only 4 rows of 5 pieces. The expected '.'
      // with 0x17 relies on the caller having run FillSentinel before drawing.
      if (row > 3 || column > 4) {
        EXPECT_EQ(cell[0], '.');
        EXPECT_EQ(cell[1], 0x17);
        continue;
      }
      const char piece = layout[row][column];
      uint8_t character = ' ';
      switch (piece) {
        case 'v': character = uint8_t(frame[0]); break;
        case 'h': character = uint8_t(frame[1]); break;
        case '1': character = uint8_t(frame[2]); break;
        case '2': character = uint8_t(frame[3]); break;
        case '3': character = uint8_t(frame[4]); break;
        case '4': character = uint8_t(frame[5]); break;
        default: break;
      }
      EXPECT_EQ(cell[0], character);
      // Interior blanks take DrawBox's last argument as attribute, the frame pieces the one before
      // it.
      EXPECT_EQ(cell[1], piece == ' ' ? 0x0F : 0x09);
    }
}

TEST_F(BoxTest, DrawBoxCodePage437) {
  FillSentinel();
  ui::DrawBox(1, 1, 3, 2, 0x09, 0x0F);
  EXPECT_EQ(pc::RowText(0).substr(0, 5), "\xC9\xCD\xCD\xCD\xBB");
  EXPECT_EQ(pc::RowText(1).substr(0, 5), "\xBA   \xBA");
  EXPECT_EQ(pc::RowText(3).substr(0, 5), "\xC8\xCD\xCD\xCD\xBC");
  ExpectSmallBox(ui::FrameCharsCp437);
  int fills = 0;
  for (const pc::CallRecord& call : pc::M().calls)
    if (call.vector == 0x10 && (call.ax >> 8) == 0x09) ++fills;
  // Three fills per row (left piece, middle run, right piece) over two interior rows plus top and
  // bottom, 12 in all.
  EXPECT_EQ(fills, 3 * (2 + 2));
  // The cursor stays on the bottom-right corner.
  EXPECT_EQ(pc::M().cursorColumn, 4);
  EXPECT_EQ(pc::M().cursorRow, 3);
}

TEST_F(BoxTest, DrawBoxDosVUsesTheSingleLinePieces) {
  UseDosV();
  FillSentinel();
  ui::DrawBox(1, 1, 3, 2, 0x09, 0x0F);
  EXPECT_EQ(pc::RowText(0).substr(0, 5), "\x01\x06\x06\x06\x02");
  EXPECT_EQ(pc::RowText(2).substr(0, 5), "\x05   \x05");
  EXPECT_EQ(pc::RowText(3).substr(0, 5), "\x03\x06\x06\x06\x04");
  ExpectSmallBox(ui::FrameCharsDosV);
}

TEST_F(BoxTest, DrawBoxOfHeightZeroHasNoInterior) {
  FillSentinel();
  ui::DrawBox(1, 1, 3, 0, 0x09, 0x0F);
  EXPECT_EQ(pc::RowText(0).substr(0, 6), "\xC9\xCD\xCD\xCD\xBB.");
  // The bottom edge follows the top directly; the sixth character, still '.', shows that neither
  // edge runs too wide.
  EXPECT_EQ(pc::RowText(1).substr(0, 6), "\xC8\xCD\xCD\xCD\xBC.");
  EXPECT_EQ(pc::RowText(2).substr(0, 6), "......");
}

// Outside DOS/V: rows 0 to 23 of the text memory that the BIOS video mode names (B000h in
// the monochrome mode 7, B800h in the others), copied directly; the other one is not touched.
TEST_F(BoxTest, SaveAndRestoreOutsideDosVCover24RowsOfTheModesTextMemory) {
  struct Case {
    uint8_t mode;
    uint16_t segment;
    uint16_t otherSegment;
  };
  for (const Case& c : {Case{0x03, 0xB800, 0xB000}, Case{0x07, 0xB000, 0xB800}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
    // The reset comes first in each pass, since the mode, the patterns and the call list belong to
    // one case only.
    pc::ResetMachine();
    pc::M().trace = true;
    pc::M().videoMode = c.mode;
    uint8_t* text = pc::Address(pc::Far{c.segment, 0});
    uint8_t* other = pc::Address(pc::Far{c.otherSegment, 0});
    for (int i = 0; i < 4000; ++i) {
      text[i] = uint8_t(i * 7 + 1);
      other[i] = 0x5A;
    }
    const std::string before(reinterpret_cast<const char*>(text), 4000);
    const pc::Far buffer{pc::kArenaFirstSegment, 0};
    ui::SaveScreen(0, 0, 79, 24, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pc::Address(buffer)), 3840),
              before.substr(0, 3840));
    // 3840 is 24 rows of 160 bytes. The source byte there is 3840 * 7 + 1, which truncates to 1,
    // so copying even one byte too many would replace the 0.
    EXPECT_EQ(pc::Address(buffer)[3840], 0) << "wrote past the 24 rows";

    for (int i = 0; i < 4000; ++i) text[i] = 0x11;
    ui::RestoreScreen(0, 0, 79, 24, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 3840), before.substr(0, 3840));
    EXPECT_EQ(text[3840], 0x11);  // row 24 as it was at the restore
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(other[i], 0x5A) << i;
    for (const pc::CallRecord& call : pc::M().calls) {
      if (call.vector == 0x10) {
        EXPECT_EQ(call.ax, 0x0F00);  // only the mode is asked
      }
    }
  }
}

TEST_F(BoxTest, SaveAndRestoreUnderDosVGoRowByRow) {
  UseDosV();
  const pc::Far buffer{pc::kArenaFirstSegment, 0};
  FillPattern(0);
  const std::string before = Screen();
  ui::SaveScreen(0, 0, 79, 24, buffer);
  // Salt 9 changes every cell, for example the first from '!' with attribute 0 to '*' with
  // attribute 9, so a restore that skips a cell fails.
  FillPattern(9);
  ui::RestoreScreen(0, 0, 79, 24, buffer);
  EXPECT_EQ(Screen(), before);

  for (uint16_t sub : {uint16_t(0x1310), uint16_t(0x1320)}) {
    SCOPED_TRACE(testing::Message() << std::hex << sub);
    std::vector<pc::CallRecord> rows;
    for (const pc::CallRecord& call : pc::M().calls)
      if (call.vector == 0x10 && call.ax == sub) rows.push_back(call);
    ASSERT_EQ(rows.size(), 25u);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].bx, 0);
      EXPECT_EQ(rows[i].cx, 80);  // cells, not bytes
      // The row is in the high byte and column 0 in the low one: row 3 gives 0x0300, and its data
      // starts 480 bytes into the buffer.
      EXPECT_EQ(rows[i].dx, uint16_t(i << 8));
      EXPECT_EQ(rows[i].buffer, pc::LinearOf(buffer) + 160 * i);
    }
  }
}

}  // namespace
