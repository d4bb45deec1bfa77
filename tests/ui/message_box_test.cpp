/*
 * Checks the message box on the emulated text screen: its frames, text, prompt, accepted keys and
 * what it leaves behind. The fixture fills the screen with '.' in attribute 0x17, so a cell the
 * box should not touch shows at once if it was changed. A box that waits for a key is gone when
 * the call returns, so a hook copies the screen at the first key read and ExpectLayout compares
 * that copy with a layout worked out from the text length. Keys have to be queued before the call
 * that reads them.
 */
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <string>

#include "common/switches.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

class MessageBoxTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    savedBuffer_ = common::ScreenSaveBuffer;
    common::ScreenSaveBuffer = pc::Far{pc::kArenaFirstSegment, 0};
    FillSentinel();
    pc::M().cursorColumn = 12;
    pc::M().cursorRow = 20;
    // The screen as the box shows it, taken when the box waits for its first key.
    pc::M().beforeKeyRead = [this] {
      if (shown_.empty()) shown_ = Screen();
    };
  }
  // The buffer address is a global outside the fixture, so it would carry over into later tests if
  // it were not put back.
  void TearDown() override { common::ScreenSaveBuffer = savedBuffer_; }

  // Copies 80 * 25 cells of two bytes, character first and attribute second. The explicit length
  // keeps zero bytes, which would end a C string.
  static std::string Screen() {
    return std::string(reinterpret_cast<const char*>(pc::Cell(0, 0)), 4000);
  }
  // The cast matters where char is signed: 0xC9 would otherwise compare as a negative number.
  uint8_t ShownChar(int column, int row) const { return uint8_t(shown_[(row * 80 + column) * 2]); }
  uint8_t ShownAttr(int column, int row) const {
    return uint8_t(shown_[(row * 80 + column) * 2 + 1]);
  }

  // Checks every cell of the screen against the box layout of a text at (x, r) with a prompt.
  void ExpectLayout(const std::string& text, int x, int r, const std::string& prompt,
                    uint8_t promptAttr) const {
    // For "Sure" at x = 38 the length is 4: the inner frame stands in columns 37 and 42, the outer
    // one in 35 and 44, and the black columns are 34 and 45.
    const int len = int(text.size());
    for (int row = 0; row < pc::kRows; ++row)
      for (int column = 0; column < pc::kColumns; ++column) {
        SCOPED_TRACE(testing::Message() << "cell " << column << "," << row);
        int character = -1;  // -1: any character
        uint8_t attribute = 0x17;
        const bool boxRows = row >= r - 2 && row <= r + 3;
        if (boxRows && (column == x - 4 || column == x + len + 3)) {
          attribute = 0x00;
        } else if (boxRows && column >= x - 3 && column <= x + len + 2) {
          const bool top = row == r - 2, bottom = row == r + 3;
          const bool leftEdge = column == x - 3, rightEdge = column == x + len + 2;
          if (top || bottom || leftEdge || rightEdge) {
            attribute = 0x08;
            character = top ? (leftEdge ? 0xC9 : rightEdge ? 0xBB : 0xCD)
                        : bottom ? (leftEdge ? 0xC8 : rightEdge ? 0xBC : 0xCD)
                                 : 0xBA;
          } else {
            attribute = 0x0E;
            character = ' ';
            const bool inner = column >= x - 1 && column <= x + len && row >= r - 1 && row <= r + 1;
            if (inner) {
              if (row == r - 1)
                character = column == x - 1 ? 0xC9 : column == x + len ? 0xBB : 0xCD;
              else if (row == r + 1)
                character = column == x - 1 ? 0xC8 : column == x + len ? 0xBC : 0xCD;
              else if (column == x - 1 || column == x + len)
                character = 0xBA;
              else
                character = uint8_t(text[size_t(column - x)]);
            }
          }
        } else {
          character = '.';
        }
        // The prompt line is not cut to the box.
        if (row == r + 2 && column >= x && column < x + int(prompt.size())) {
          // Applied last because the prompt overwrites the frame: " Sure? (y/n)" from column 38
          // runs to column 49, across the outer edge at 44 and the black column at 45.
          character = uint8_t(prompt[size_t(column - x)]);
          attribute = promptAttr;
        }
        if (character >= 0) {
          // A fatal assertion leaves the helper at the first wrong cell, so a shifted box does not
          // report hundreds of them.
          ASSERT_EQ(ShownChar(column, row), character);
        }
        ASSERT_EQ(ShownAttr(column, row), attribute);
      }
  }

  pc::Far savedBuffer_;
  // Empty means no picture has been taken yet. The hook fills it only then, so a test that opens
  // several boxes must clear it in between.
  std::string shown_;
};

TEST_F(MessageBoxTest, ShowDriveErrorLayout) {
  const std::string before = Screen();
  QueueKeys({pc::kKeyEsc});
  ui::ShowDriveError(0x80);
  const std::string text = " Disk read error (MBR).[80]";
  ASSERT_EQ(text.size(), 27u);
  ASSERT_FALSE(shown_.empty());
  // 27 characters leave 53 free columns; half of that, rounded down, gives the start column 26.
  ExpectLayout(text, 26, 10, " Hit any key to continue.", 0x06);
  // Put back after the key, cursor included.
  EXPECT_EQ(Screen(), before);
  EXPECT_EQ(pc::M().cursorColumn, 12);
  EXPECT_EQ(pc::M().cursorRow, 20);
}

TEST_F(MessageBoxTest, EvenLengthTextStartsHalfACellRight) {
  QueueKeys({pc::KeystrokeOfChar('x')});
  // 26 letters leave 54 free columns, 27 on either side.
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(ui::MessageBox(15, text.c_str(), 1), -1);
  ExpectLayout(text, 27, 15, " Hit any key to continue.", 0x06);
}

TEST_F(MessageBoxTest, YesNoKeys) {
  struct Case {
    uint16_t key;
    int16_t result;
  };
  const Case cases[] = {{pc::KeystrokeOfChar('Y'), 1}, {pc::KeystrokeOfChar('y'), 1},
                        {pc::KeystrokeOfChar('N'), 0}, {pc::KeystrokeOfChar('n'), 0},
                        {pc::kKeyEsc, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key);
    const std::string before = Screen();
    // Without this the hook would keep the picture from the first case.
    shown_.clear();
    ClearStreams();
    pc::M().keyReads = 0;
    // Enter, space and the cursor keys are passed over.
    QueueKeys({pc::kKeyEnter, pc::kKeySpace, pc::kKeyUp, pc::kKeyDown, c.key});
    EXPECT_EQ(ui::MessageBox(15, "Sure", 2), c.result);
    EXPECT_EQ(pc::M().keyReads, 5u);
    EXPECT_EQ(Screen(), before);
    EXPECT_EQ(Out(), "\r\n");
    EXPECT_EQ(pc::M().cursorColumn, 12);
    EXPECT_EQ(pc::M().cursorRow, 20);
  }
  // Checks the picture from the last case, the one ended by Esc.
  ExpectLayout("Sure", 38, 15, " Sure? (y/n)", 0x0E);
}

TEST_F(MessageBoxTest, ModeZeroLeavesTheBoxUp) {
  EXPECT_EQ(ui::MessageBox(10, "note", 0), -1);
  EXPECT_EQ(pc::M().keyReads, 0u);
  // No key is read in this mode, so the hook never runs and the picture is taken by hand from the
  // box still standing.
  shown_ = Screen();
  const int x = 38, r = 10;
  // Dark grey frame from row 8 to row 12, black columns beside it; nothing below.
  EXPECT_EQ(ShownChar(x - 3, r - 2), 0xC9);
  EXPECT_EQ(ShownChar(x - 3, r + 2), 0xC8);
  EXPECT_EQ(ShownAttr(x - 3, r + 2), 0x08);
  EXPECT_EQ(ShownAttr(x - 4, r + 2), 0x00);
  EXPECT_EQ(ShownChar(x - 3, r + 3), '.');
  EXPECT_EQ(ShownAttr(x - 4, r + 3), 0x17);
  EXPECT_EQ(pc::RowText(r).substr(size_t(x), 4), "note");
  EXPECT_EQ(pc::M().cursorColumn, 12);
  EXPECT_EQ(pc::M().cursorRow, 20);
}

TEST_F(MessageBoxTest, OverLongTextIsCutToFitTheScreen) {
  QueueKeys({pc::kKeyEsc});
  const std::string text(100, 'W');
  ui::MessageBox(10, text.c_str(), 1);
  // 72 characters start at column 4 and end at 75, which puts the black columns at 0 and 79, the
  // two edges of the screen.
  ExpectLayout(std::string(72, 'W'), 4, 10, " Hit any key to continue.", 0x06);
}

}  // namespace
