/*
 * Checks the basic screen and keyboard routines against the emulated machine: key codes, clearing,
 * writing text, filling cells, the title and coloured lines. Most tests first fill the screen with
 * '.' in attribute 0x17, so that both the cells written and the neighbours left alone can be told
 * apart. Two tests also look at the recorded video BIOS calls, since some register values leave no
 * trace on the screen. Where the cursor ends up is part of what is checked, because the routines
 * differ in whether they move it.
 */
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/messages.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/streams.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

class ScreenTest : public MachineTest {};

TEST_F(ScreenTest, ReadKeyFoldsKeystrokesToKeyCodes) {
  struct Case {
    uint16_t keystroke;
    uint16_t code;
  };
  // A zero low byte means a key without a character: its scan code is returned with 0x80 added, so
  // Alt-X, 0x2D00, gives 0xAD. Lower-case letters become capitals. The characters '`' and '{'
  // stand just before 'a' and just after 'z' and must stay as they are.
  const Case cases[] = {
      {pc::KeystrokeOfChar('a'), 0x41}, {pc::KeystrokeOfChar('A'), 0x41},
      {pc::KeystrokeOfChar('z'), 0x5A}, {pc::KeystrokeOfChar('y'), 0x59},
      {pc::KeystrokeOfChar('n'), 0x4E}, {pc::kKeyUp, 0xC8},
      {pc::kKeyDown, 0xD0},             {pc::kKeyEnd, 0xCF},
      {pc::KeyF(1), 0xBB},              {pc::kKeyEnter, 0x0D},
      {pc::kKeyEsc, 0x1B},              {pc::KeystrokeOfChar('7'), 0x37},
      {pc::KeystrokeOfChar('-'), 0x2D}, {pc::KeystrokeOfChar('`'), 0x60},
      {pc::KeystrokeOfChar('{'), 0x7B}, {0x2D00, 0xAD},  // Alt-X
      {0x00E0, 0xE0},                                    // a character code above 0x7F
  };
  for (const Case& c : cases) {
    QueueKeys({c.keystroke});
    EXPECT_EQ(ui::ReadKey(), c.code) << std::hex << "keystroke 0x" << c.keystroke;
  }
}

TEST_F(ScreenTest, ClearScreenWindowDependsOnModeAndPage) {
  struct Case {
    uint8_t mode, page;
    uint16_t bx, dx;
    uint8_t blank;
  };
  // Only mode 0x12 on page 0 gets 30 rows and the blank attribute 0x00; the second case shows that
  // the mode alone is not enough. The high byte of bx is the blank attribute, and dx holds the row
  // above the column.
  const Case cases[] = {
      {0x12, 0, 0x0000, (30 << 8) | 80, 0x00},
      {0x12, 1, 0x0700, (25 << 8) | 80, 0x07},
      {0x03, 0, 0x0700, (25 << 8) | 80, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " page " << int(c.page));
    FillSentinel();
    // Drops the calls of the previous pass, so the scroll found below must come from this one.
    pc::M().calls.clear();
    pc::M().videoMode = c.mode;
    pc::M().activePage = c.page;
    pc::M().cursorColumn = 7;
    pc::M().cursorRow = 9;
    ui::ClearScreen();
    const pc::CallRecord* scroll = LastCall(0x10, 0x0600);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->bx, c.bx);
    EXPECT_EQ(scroll->cx, 0);
    EXPECT_EQ(scroll->dx, c.dx);
    for (int row = 0; row < pc::kRows; ++row)
      for (int column = 0; column < pc::kColumns; ++column) {
        ASSERT_EQ(pc::Cell(column, row)[0], ' ');
        ASSERT_EQ(pc::Cell(column, row)[1], c.blank);
      }
    EXPECT_EQ(pc::M().cursorColumn, 7);
    EXPECT_EQ(pc::M().cursorRow, 9);
  }
}

TEST_F(ScreenTest, WriteStringAtLeavesTheCursor) {
  FillSentinel();
  pc::M().cursorColumn = 3;
  pc::M().cursorRow = 4;
  ui::WriteStringAt(10, 5, 0x1F, "abc");
  // Starts one column early and ends one late, so the untouched neighbours are checked along with
  // the text.
  EXPECT_EQ(pc::RowText(5).substr(9, 5), ".abc.");
  for (int column = 10; column < 13; ++column) EXPECT_EQ(pc::Cell(column, 5)[1], 0x1F);
  EXPECT_EQ(pc::Cell(13, 5)[1], 0x17);
  EXPECT_EQ(pc::M().cursorColumn, 3);
  EXPECT_EQ(pc::M().cursorRow, 4);

  // An empty text still makes the call, with a count of 0, and changes no cell.
  pc::M().calls.clear();
  ui::WriteStringAt(0, 0, 0x0F, "");
  const pc::CallRecord* write = LastCall(0x10, 0x1300);
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->cx, 0);
  // Page 0 in the high byte and the attribute in the low byte.
  EXPECT_EQ(write->bx, 0x000F);
  EXPECT_EQ(pc::Cell(0, 0)[0], '.');
}

TEST_F(ScreenTest, FillCellsLeavesTheCursorAtTheStart) {
  FillSentinel();
  ui::FillCells(5, 2, 0x0E, 4, 0xCD);
  // The arguments are column, row, attribute, count and character: four cells from column 5 end at
  // column 8, and columns 4 and 9 keep the sentinel.
  EXPECT_EQ(pc::RowText(2).substr(4, 6), ".\xCD\xCD\xCD\xCD.");
  EXPECT_EQ(pc::Cell(8, 2)[1], 0x0E);
  EXPECT_EQ(ui::CursorColumn(), 5);
  EXPECT_EQ(ui::CursorRow(), 2);
}

TEST_F(ScreenTest, ShowTitleClearsAndWritesTheTitle) {
  FillSentinel();
  ui::ShowTitle();
  const std::string title = common::MsgTitle;
  EXPECT_EQ(pc::RowText(0).substr(0, title.size()), title);
  for (size_t column = 0; column < title.size(); ++column)
    EXPECT_EQ(pc::Cell(int(column), 0)[1], 0x0F);
  // Row 1 held sentinels, so blanks here prove that the screen was cleared before the title was
  // written.
  EXPECT_EQ(pc::RowText(1), std::string(80, ' '));
  EXPECT_EQ(pc::Cell(0, 1)[1], 0x07);
  EXPECT_EQ(ui::CursorColumn(), 0);
  EXPECT_EQ(ui::CursorRow(), 1);
}

TEST_F(ScreenTest, PutColourLineOnScreenAndStandardOutput) {
  FillSentinel();
  pc::M().cursorRow = 6;
  ui::PutColourLine("first", 0);
  ui::PutColourLine("2nd", 0x0F);
  EXPECT_EQ(Out(), "first\r\n2nd\r\n");
  // Standard output is not the console here: both lines stand on the same row.
  EXPECT_EQ(pc::RowText(6).substr(0, 6), "2ndst.");
  EXPECT_EQ(pc::Cell(0, 6)[1], 0x0F);
  // This 's' is left over from "first", written with colour 0: that value gives the attribute
  // 0x07, not black on black.
  EXPECT_EQ(pc::Cell(3, 6)[1], 0x07);

  // On the console the newline moves on to the next row.
  pc::StreamOf(pc::Stream::Out).console = true;
  pc::M().cursorColumn = 0;
  pc::M().cursorRow = 10;
  ui::PutColourLine("one", 0x0C);
  ui::PutColourLine("two", 0x0A);
  EXPECT_EQ(pc::RowText(10).substr(0, 4), "one.");
  EXPECT_EQ(pc::RowText(11).substr(0, 4), "two.");
  EXPECT_EQ(pc::Cell(0, 10)[1], 0x0C);
  EXPECT_EQ(pc::Cell(0, 11)[1], 0x0A);
  // Two lines from row 10 leave the cursor in row 12.
  EXPECT_EQ(ui::CursorRow(), 12);
}

}  // namespace
