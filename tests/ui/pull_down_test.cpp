// The pull-down list and its two instances, the operation menu and the drive list, on the
// emulated screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "control/main_sequence.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "survey/drive_list.h"
#include "survey/drive_table.h"
#include "ui/pull_down.h"

namespace {

using testsupport::MachineTest;
using ui::ItemMarked;
using ui::ItemUnavailable;

constexpr uint16_t U = ItemUnavailable;
constexpr uint16_t M = ItemMarked;
// The high byte is the scan code and the low byte the character '-'.
constexpr uint16_t kKeyMinus = 0x0C2D;

// A cell is two bytes, the character at offset 0 and the attribute at offset 1.
uint8_t Char(int column, int row) { return pc::Cell(column, row)[0]; }
uint8_t Attr(int column, int row) { return pc::Cell(column, row)[1]; }
std::string Text(int column, int row, size_t length) {
  return pc::RowText(row).substr(size_t(column), length);
}

// The attributes of every screen cell, taken at each key read.
using Attributes = std::vector<uint8_t>;
// Records the whole screen's attributes just before each key is taken, so entry n shows the list
// after n keys have been handled. This is the way to see highlights that a later key or the return
// removes. The hook holds this object's address, so the object must stay where it was made, and
// only one can be active at a time because there is a single hook.
struct KeyReadSnapshots {
  std::vector<Attributes> taken;
  KeyReadSnapshots() {
    pc::M().beforeKeyRead = [this] {
      Attributes attributes(pc::kColumns * pc::kRows);
      for (int i = 0; i < pc::kColumns * pc::kRows; ++i)
        attributes[size_t(i)] = Attr(i % pc::kColumns, i / pc::kColumns);
      taken.push_back(attributes);
    };
  }
  // Removes the hook before the object it points to goes away; a later key read would otherwise
  // write into a dead vector.
  ~KeyReadSnapshots() { pc::M().beforeKeyRead = nullptr; }
  // Uses at() for the read number, so asking for a key read that did not happen throws instead of
  // reading past the vector.
  uint8_t At(size_t read, int column, int row) const {
    return taken.at(read)[size_t(row * pc::kColumns + column)];
  }
};

// Gives each test the same four settable colours: normal 0x0F, frame 0x09, highlight 0x70 and
// caption 0x0A. The remaining colours are fixed: 0x08 for unavailable, 0x0C for marked and 0x80
// for an unavailable item that is current.
class PullDownTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ui::SetPullDownColours(0x0F, 0x09, 0x70, 0x0A);
  }
  void TearDown() override { ui::PullDownColours = saved_; }

  // The attribute of the first cell of item i in a list whose corner is (column, row).
  static uint8_t ItemAttr(int column, int row, int i) { return Attr(column + 1, row + 1 + i); }

 private:
  // Initialised when the fixture is constructed, which is before SetUp changes the colours, so it
  // holds the values to go back to.
  ui::PullDownColoursRecord saved_ = ui::PullDownColours;
};

TEST_F(PullDownTest, FixedColoursAndTheFourThatAreSet) {
  // Only the low byte of each argument is kept, so 0x0102 becomes 0x02.
  ui::SetPullDownColours(0x0102, 0x0203, 0x0304, 0x0405);
  EXPECT_EQ(ui::PullDownColours.normal, 0x02);
  EXPECT_EQ(ui::PullDownColours.frame, 0x03);
  EXPECT_EQ(ui::PullDownColours.highlight, 0x04);
  EXPECT_EQ(ui::PullDownColours.caption, 0x05);
  EXPECT_EQ(ui::PullDownColours.unavailable, 0x08);
  EXPECT_EQ(ui::PullDownColours.marked, 0x0C);
  EXPECT_EQ(ui::PullDownColours.unavailableCurrent, 0x80);
}

TEST_F(PullDownTest, DrawOnlyListOfTwoItemsHasFourInteriorRowsCaptionAndLegend) {
  // The longest item, "Alpha", sets the interior width to 5. The initial index -1 passed below
  // means draw only: no item is highlighted, no key is read and the result is -1.
  const char* items[] = {"Alpha", "Be"};
  const uint16_t states[] = {0, 0};
  // The legend runs past the right edge: it is not cut to the box.
  EXPECT_EQ(ui::PullDown(3, 4, items, states, "C", "__L_G____X", 2, -1), -1);
  EXPECT_EQ(pc::M().keyReads, 0u);

  // Frame: corner (3,4), interior columns 4..8 and rows 5..8, bottom edge row 9 = row+5.
  EXPECT_EQ(Char(3, 4), 0xC9);
  EXPECT_EQ(Char(9, 4), 0xBB);
  EXPECT_EQ(Char(3, 9), 0xC8);
  EXPECT_EQ(Char(9, 9), 0xBC);
  for (int r = 5; r <= 8; ++r) {
    EXPECT_EQ(Char(3, r), 0xBA) << r;
    EXPECT_EQ(Char(9, r), 0xBA) << r;
  }
  EXPECT_EQ(Char(3, 10), ' ');
  EXPECT_EQ(Attr(3, 4), 0x09);

  // Caption from the fifth cell right of the corner, in Caption.
  EXPECT_EQ(Text(7, 4, 3), "\xCD" "C\xBB");
  // The one-character caption takes column 8 only; the corner beside it at column 9 keeps the
  // frame colour.
  EXPECT_EQ(Attr(8, 4), 0x0A);
  EXPECT_EQ(Attr(9, 4), 0x09);

  // Items in Normal, nothing highlighted; short rows and the two spare rows blank in Normal.
  EXPECT_EQ(Text(4, 5, 5), "Alpha");
  EXPECT_EQ(Text(4, 6, 5), "Be   ");
  EXPECT_EQ(Text(4, 7, 5), "     ");
  EXPECT_EQ(Text(4, 8, 5), "     ");
  for (int r = 5; r <= 8; ++r)
    for (int c = 4; c <= 8; ++c) EXPECT_EQ(Attr(c, r), 0x0F) << c << "," << r;

  // Legend: each non-underscore byte at column+1+j on the bottom edge, in Frame; the
  // underscores leave the edge character.
  EXPECT_EQ(Text(3, 9, 11), "\xC8\xCD\xCDL\xCDG\xBC   X");
  // 'L' is byte 2 of the legend, so it lands in column 3 + 1 + 2 = 6. 'X' is byte 9 and lands in
  // column 13, outside the box.
  EXPECT_EQ(Attr(6, 9), 0x09);
  EXPECT_EQ(Attr(13, 9), 0x09);
  EXPECT_EQ(Attr(12, 9), 0x07);  // beyond the box and not in the legend: untouched
}

TEST_F(PullDownTest, CursorIsLeftOnTheBottomRightCorner) {
  const char* items[] = {"One", "Two"};
  const uint16_t states[] = {0, 0};
  QueueKeys({pc::kKeyDown, pc::kKeyEnter});
  EXPECT_EQ(ui::PullDown(10, 2, items, states, "C", "_x", 2, 0), 1);
  // Three-letter items fill columns 11 to 13, so the right edge is column 14. Two items still get
  // four interior rows, 3 to 6, so the bottom edge is row 7.
  EXPECT_EQ(pc::M().cursorColumn, 14);
  EXPECT_EQ(pc::M().cursorRow, 7);
}

TEST_F(PullDownTest, RestingAndCurrentColoursByItemState) {
  const char* items[] = {"normal", "marked", "unavail", "both"};
  const uint16_t states[] = {0, M, U, U | M};
  // Unavailable outranks marked: the item with both bits rests in 0x08, not in 0x0C.
  const uint8_t resting[] = {0x0F, 0x0C, 0x08, 0x08};
  ui::PullDown(0, 0, items, states, "", "", 4, -1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ItemAttr(0, 0, i), resting[i]) << i;

  // Available items become current as the initial item; unavailable ones through End on a
  // list that ends with them.
  struct Case {
    int16_t count, initial;
    bool end;
    int current;
    uint8_t colour;
  };
  // The count of 3 makes the plain unavailable item the last one, so End can reach it; with 4, End
  // reaches the item that is both unavailable and marked. Marking does not alter the colour of a
  // current item, which is 0x70 if available and 0x80 if not.
  const Case cases[] = {{4, 0, false, 0, 0x70}, {4, 1, false, 1, 0x70},
                        {3, 0, true, 2, 0x80}, {4, 0, true, 3, 0x80}};
  for (const Case& c : cases) {
    KeyReadSnapshots snapshots;
    if (c.end) QueueKeys({pc::kKeyEnd});
    QueueKeys({pc::kKeyEsc});
    ui::PullDown(0, 0, items, states, "", "", c.count, c.initial);
    // The picture from the final read, taken before Esc is handled, because Esc removes the
    // highlight.
    const Attributes& last = snapshots.taken.back();
    for (int i = 0; i < c.count; ++i)
      EXPECT_EQ(last[size_t((1 + i) * pc::kColumns + 1)], i == c.current ? c.colour : resting[i])
          << c.current << " " << i;
  }
}

// Runs the list once per case and compares both the result and the number of keys read. Up and
// Down skip unavailable items and wrap at the ends, while End goes to the last item whatever its
// state, and Enter then accepts it.
TEST_F(PullDownTest, KeyLoop) {
  const char* five[] = {"a0", "a1", "a2", "a3", "a4"};
  struct Case {
    const char* name;
    std::vector<uint16_t> states;
    int16_t initial;
    std::vector<uint16_t> keys;
    int16_t result;
  };
  // Items 0, 2 and 3 can be reached with the arrows. Down from 0 skips 1 and gives 2; Up from 0
  // wraps to 4, which is unavailable, and goes on to 3.
  const std::vector<uint16_t> gaps = {0, U, 0, 0, U};
  const std::vector<uint16_t> open = {0, 0, 0, 0, 0};
  const Case cases[] = {
      {"enter keeps the initial item", open, 2, {pc::kKeyEnter}, 2},
      {"down passes over unavailable", gaps, 0, {pc::kKeyDown, pc::kKeyEnter}, 2},
      {"up passes over unavailable", gaps, 2, {pc::kKeyUp, pc::kKeyEnter}, 0},
      {"up on the first wraps to the last available", gaps, 0, {pc::kKeyUp, pc::kKeyEnter}, 3},
      {"down on the last available wraps to the first", gaps, 3, {pc::kKeyDown, pc::kKeyEnter}, 0},
      {"down wraps past an unavailable first item", {U, 0, 0, U, U}, 2,
       {pc::kKeyDown, pc::kKeyEnter}, 1},
      {"up wraps past an unavailable last item", {U, 0, 0, U, U}, 1, {pc::kKeyUp, pc::kKeyEnter}, 2},
      {"end goes onto an unavailable last item", gaps, 0, {pc::kKeyEnd, pc::kKeyEnter}, 4},
      {"up from the end item", gaps, 0, {pc::kKeyEnd, pc::kKeyUp, pc::kKeyEnter}, 3},
      {"down from the end item wraps", gaps, 2, {pc::kKeyEnd, pc::kKeyDown, pc::kKeyEnter}, 0},
      {"minus confirms", gaps, 0, {pc::kKeyDown, kKeyMinus}, 2},
      {"other keys change nothing",
       open,
       1,
       {pc::KeystrokeOfChar('a'), pc::KeystrokeOfChar('M'), pc::KeystrokeOfChar('7'),
        pc::kKeyLeft, pc::kKeyRight, pc::kKeyHome, pc::KeyF(1), pc::kKeySpace, pc::kKeyEnter},
       1},
      {"esc cancels", open, 3, {pc::kKeyDown, pc::kKeyEsc}, -1},
      {"unavailable initial item starts at the first available", {U, U, 0, 0, 0}, 0,
       {pc::kKeyEnter}, 2},
      {"initial index 25 becomes 0", open, 25, {pc::kKeyEnter}, 0},
      {"initial index 100 becomes 0", open, 100, {pc::kKeyDown, pc::kKeyEnter}, 1},
      {"initial index at or beyond the count becomes 0", open, 7, {pc::kKeyEnter}, 0},
      {"initial index 24 is kept", std::vector<uint16_t>(25, 0), 24, {pc::kKeyEnter}, 24},
  };
  // All the names are stored before any pointer is taken, since a growing vector may move its
  // strings and leave earlier c_str() pointers dangling.
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back("x" + std::to_string(i));
  std::vector<const char*> many;
  for (const std::string& name : names) many.push_back(name.c_str());

  for (const Case& c : cases) {
    // The cases share one machine, so keys left over from a failed case and the read count must be
    // cleared here.
    pc::M().keys.clear();
    pc::M().keyReads = 0;
    for (uint16_t key : c.keys) pc::M().keys.push_back(key);
    // Cases with five states use the short list and others the list of 25 names, so a new case may
    // have at most 25 states.
    const char* const* items = c.states.size() == 5 ? five : many.data();
    EXPECT_EQ(ui::PullDown(0, 0, items, c.states.data(), "", "", int16_t(c.states.size()),
                           c.initial),
              c.result)
        << c.name;
    // Equal counts show that the loop neither stopped before the last queued key nor asked for
    // another.
    EXPECT_EQ(pc::M().keyReads, c.keys.size()) << c.name;
  }
}

TEST_F(PullDownTest, CursorMovesNeverRestOnUnavailableItems) {
  const char* items[] = {"a0", "a1", "a2", "a3", "a4", "a5"};
  // Only items 1 and 4 are available. Down from 4 passes 5, wraps to 0, passes that too and stops
  // on 1; Up from 1 takes the same way back to 4.
  const uint16_t states[] = {U, 0, U, U, 0, U};
  KeyReadSnapshots snapshots;
  QueueKeys({pc::kKeyDown, pc::kKeyDown, pc::kKeyDown, pc::kKeyUp, pc::kKeyUp, pc::kKeyUp,
             pc::kKeyEsc});
  ui::PullDown(0, 0, items, states, "", "", 6, 1);
  const int expected[] = {1, 4, 1, 4, 1, 4, 1};  // highlighted item at each read
  // Six moves and the final Esc make seven reads; the first picture shows the initial item.
  ASSERT_EQ(snapshots.taken.size(), 7u);
  for (size_t read = 0; read < 7; ++read)
    for (int i = 0; i < 6; ++i) {
      const uint8_t want = i == expected[read] ? 0x70 : (states[i] & U ? 0x08 : 0x0F);
      EXPECT_EQ(snapshots.At(read, 1, 1 + i), want) << read << " " << i;
    }
}

TEST_F(PullDownTest, EscLeavesNoHighlightEnterLeavesTheChosenOne) {
  const char* items[] = {"a0", "a1", "a2"};
  const uint16_t states[] = {0, M, 0};
  QueueKeys({pc::kKeyDown, pc::kKeyEsc});
  EXPECT_EQ(ui::PullDown(0, 0, items, states, "", "", 3, 0), -1);
  EXPECT_EQ(ItemAttr(0, 0, 0), 0x0F);
  // Item 1 was current when Esc came, and it falls back to its marked colour, not to normal.
  EXPECT_EQ(ItemAttr(0, 0, 1), 0x0C);
  EXPECT_EQ(ItemAttr(0, 0, 2), 0x0F);

  QueueKeys({pc::kKeyDown, pc::kKeyEnter});
  EXPECT_EQ(ui::PullDown(0, 0, items, states, "", "", 3, 0), 1);
  EXPECT_EQ(ItemAttr(0, 0, 0), 0x0F);
  EXPECT_EQ(ItemAttr(0, 0, 1), 0x70);
  // The second cell of item 1, which shows that the highlight covers more than the first
  // character.
  EXPECT_EQ(Attr(2, 2), 0x70);
}

// With a count of 0 the item and state arrays may be null. The result is -1, as for Esc.
TEST_F(PullDownTest, EmptyListShowsTheDebugBoxAndWaitsForOneKey) {
  const char kText[] = "DEBUG: pulldown2: No list items. (n=0) Hit any key to continue.";
  // Leaves out the terminating zero. The text has 63 characters, so it fills columns 3 to 65 and
  // the right edge is column 66.
  const int length = int(sizeof kText - 1);
  QueueKeys({pc::kKeyDown, pc::kKeyEnter});
  EXPECT_EQ(ui::PullDown(2, 3, nullptr, nullptr, "Cap", "_Legend", 0, 0), -1);
  EXPECT_EQ(pc::M().keyReads, 1u);
  // Any key closes the box, so the first one, Down, is used up and Enter stays in the queue.
  EXPECT_EQ(pc::M().keys.size(), 1u);
  // A one-row box whose interior starts at (column+1, row+1): frame corner at (2,3).
  EXPECT_EQ(Char(2, 3), 0xC9);
  EXPECT_EQ(Char(3 + length, 3), 0xBB);
  EXPECT_EQ(Char(2, 4), 0xBA);
  EXPECT_EQ(Text(3, 4, size_t(length)), kText);
  EXPECT_EQ(Attr(3, 4), 0x0F);
  EXPECT_EQ(Char(2, 5), 0xC8);
  EXPECT_EQ(Char(3 + length, 5), 0xBC);
  EXPECT_EQ(Attr(2, 5), 0x09);
  // No caption, no legend.
  EXPECT_EQ(Text(7, 3, 3), "\xCD\xCD\xCD");
  EXPECT_EQ(Text(3, 5, 6), "\xCD\xCD\xCD\xCD\xCD\xCD");
}

TEST_F(PullDownTest, SingleItemLists) {
  const char* items[] = {"only"};
  const uint16_t unavailable[] = {U};
  QueueKeys({pc::kKeyEnter});
  // A single unavailable item leaves nothing to choose, so the call returns -262 without waiting
  // for a key.
  EXPECT_EQ(ui::PullDown(0, 0, items, unavailable, "", "", 1, 0), -262);
  EXPECT_EQ(pc::M().keyReads, 0u);
  EXPECT_EQ(ItemAttr(0, 0, 0), 0x70);  // drawn current before the refusal

  const uint16_t available[] = {0};
  // Reads the Enter that the refused call left in the queue, which is why no key is queued again
  // and the total becomes 1.
  EXPECT_EQ(ui::PullDown(0, 0, items, available, "", "", 1, 0), 0);
  EXPECT_EQ(pc::M().keyReads, 1u);
}

// Eight items need no spare rows: with the corner in row 2 they take rows 3 to 10, and the bottom
// edge is row 11.
TEST_F(PullDownTest, OperationMenuLayout) {
  KeyReadSnapshots snapshots;
  ui::SetPullDownColours(0x0F, 0x09, 0x70, 0x0A);
  QueueKeys({pc::kKeyEnd, pc::kKeyEnter});
  EXPECT_EQ(ui::PullDown(10, 2, common::Catalogue.MsgFunction, control::MenuStates,
                         common::Catalogue.MsgSelectOperation,
                         "______Go:[ENTER]_____Quit:[ESC]", 8, 0),
            7);

  EXPECT_EQ(Char(10, 2), 0xC9);
  EXPECT_EQ(Attr(10, 2), 0x09);
  // The bytes 0x18 and 0x19 are the up and down arrows of the PC character set.
  EXPECT_EQ(Text(15, 2, 35), "Select OPERATION with \x18\x19 arrow keys");
  EXPECT_EQ(Attr(15, 2), 0x0A);
  for (int i = 0; i < 8; ++i) {
    const char* text = common::Catalogue.MsgFunction[i];
    EXPECT_EQ(Text(11, 3 + i, std::strlen(text)), text) << i;
    EXPECT_EQ(Char(10, 3 + i), 0xBA) << i;
    // Read 0 comes before End is handled, so operation 0 is still highlighted and the unavailable
    // operation 7 is at rest.
    EXPECT_EQ(snapshots.At(0, 11, 3 + i), i == 0 ? 0x70 : (i == 7 ? 0x08 : 0x0F)) << i;
  }
  EXPECT_EQ(snapshots.At(1, 11, 10), 0x80);  // End: the unavailable operation 7 is current
  EXPECT_EQ(Attr(11, 10), 0x80);
  EXPECT_EQ(Char(10, 11), 0xC8);
  // Six underscores come before "Go", so it starts at column 10 + 1 + 6 = 17. Its ten characters
  // and five more underscores put "Quit" at column 32.
  EXPECT_EQ(Text(17, 11, 10), "Go:[ENTER]");
  EXPECT_EQ(Text(32, 11, 10), "Quit:[ESC]");
  EXPECT_EQ(Attr(17, 11), 0x09);
  EXPECT_EQ(Attr(32, 11), 0x09);
  EXPECT_EQ(Text(11, 11, 6), "\xCD\xCD\xCD\xCD\xCD\xCD");
  EXPECT_EQ(Text(27, 11, 5), "\xCD\xCD\xCD\xCD\xCD");

  // From the unavailable last operation, Up goes to 6 and Down wraps to 0, so End does not trap
  // the cursor there.
  QueueKeys({pc::kKeyEnd, pc::kKeyUp, pc::kKeyEnter});
  EXPECT_EQ(ui::PullDown(10, 2, common::Catalogue.MsgFunction, control::MenuStates,
                         common::Catalogue.MsgSelectOperation,
                         "______Go:[ENTER]_____Quit:[ESC]", 8, 0),
            6);
  QueueKeys({pc::kKeyEnd, pc::kKeyDown, pc::kKeyEnter});
  EXPECT_EQ(ui::PullDown(10, 2, common::Catalogue.MsgFunction, control::MenuStates,
                         common::Catalogue.MsgSelectOperation,
                         "______Go:[ENTER]_____Quit:[ESC]", 8, 0),
            0);
}

// The drive list over a drive table of three drives (one marked) and one empty slot.
class SelectDriveTest : public PullDownTest {
 protected:
  void SetUp() override {
    PullDownTest::SetUp();
    for (int i = 0; i < survey::kDriveSlots; ++i) saved_[i] = survey::DriveTable[i];
    savedOperation_ = control::Operation;
    const char* texts[] = {" 80 first drive line", " 81 second", " 82 third marked", " -- empty"};
    const uint16_t states[] = {0, 0, M, U};
    for (int i = 0; i < 4; ++i) {
      // Padding to 77 characters makes the interior columns 1 to 77, so the whole legend fits on
      // the bottom edge.
      std::snprintf(lines_[i], sizeof lines_[i], "%-77s", texts[i]);  // as wide as the legend
      survey::DriveTable[i].listLine = lines_[i];
      survey::DriveTable[i].itemState = states[i];
    }
    // On a console stream a newline also moves the emulated cursor, and the layout test checks
    // where it ends up.
    pc::StreamOf(pc::Stream::Err).console = true;
  }
  // The table's listLine pointers lead into this fixture's lines_, so the old slots must be back
  // before the fixture is destroyed.
  void TearDown() override {
    for (int i = 0; i < survey::kDriveSlots; ++i) survey::DriveTable[i] = saved_[i];
    control::Operation = savedOperation_;
    PullDownTest::TearDown();
  }

 private:
  survey::DriveSlot saved_[survey::kDriveSlots];
  int16_t savedOperation_ = 0;
  char lines_[4][survey::kListLineSize];
};

TEST_F(SelectDriveTest, LayoutFromTheCursorRow) {
  const char kLegend[] =
      "______Device______Capacity____________Blocks___MBR__sign______BIOS CHS____len";
  for (int r : {0, 3}) {
    // Each pass starts from a fresh machine, so the console setting from SetUp has to be made
    // again.
    pc::ResetMachine();
    pc::StreamOf(pc::Stream::Err).console = true;
    pc::M().cursorRow = uint8_t(r);
    control::Operation = 3;
    KeyReadSnapshots snapshots;
    QueueKeys({pc::kKeyEsc});
    EXPECT_EQ(survey::SelectDrive(4, control::Operation), -1);

    const std::string operation = common::Catalogue.MsgFunction[3];
    // Everything hangs on the cursor row r: the operation name is in row r + 1, the list corner in
    // r + 2 and the drives in r + 3 to r + 6. For r = 3 the corner is in row 5 and the bottom edge
    // in row 10.
    EXPECT_EQ(Text(1, r + 1, operation.size()), operation);
    EXPECT_EQ(Attr(1, r + 1), 0x1F);
    EXPECT_EQ(Char(0, r + 1), ' ');
    EXPECT_EQ(Char(0, r + 2), 0xC9);
    // Frame 0x02 and caption 0x0B differ from the fixture's 0x09 and 0x0A: SelectDrive works with
    // colours of its own.
    EXPECT_EQ(Attr(0, r + 2), 0x02);
    EXPECT_EQ(Text(5, r + 2, 36), "Select DISK DRIVE with \x18\x19 arrow keys");
    EXPECT_EQ(Attr(5, r + 2), 0x0B);
    EXPECT_EQ(Text(1, r + 3, 20), " 80 first drive line");
    const uint8_t resting[] = {0x0F, 0x0F, 0x0C, 0x08};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(snapshots.At(0, 1, r + 3 + i), i == 0 ? 0x70 : resting[i]) << r << " " << i;
      // After Esc the first drive is back in its resting colour too.
      EXPECT_EQ(Attr(1, r + 3 + i), resting[i]) << r << " " << i;
    }
    // Four drive rows: the bottom edge is row r+7, the legend on it from column 1.
    const int bottom = r + 7;
    EXPECT_EQ(Char(0, bottom), 0xC8);
    for (int j = 0; kLegend[j] != 0; ++j) {
      // An underscore leaves the double line of the edge visible.
      const uint8_t want = kLegend[j] == '_' ? 0xCD : uint8_t(kLegend[j]);
      EXPECT_EQ(Char(1 + j, bottom), want) << j;
      EXPECT_EQ(Attr(1 + j, bottom), 0x02) << j;
    }
    EXPECT_EQ(Text(7, bottom, 6), "Device");
    EXPECT_EQ(testsupport::MachineTest::Err(), "\r\n");
    EXPECT_EQ(pc::M().cursorColumn, 0);
    // The list leaves the cursor on its bottom right corner; the newline sent to standard error
    // takes it to the start of the row below.
    EXPECT_EQ(pc::M().cursorRow, bottom + 1);
  }
}

TEST_F(SelectDriveTest, ChoosesASlotPassingOverTheEmptyOne) {
  // The third Down passes the empty slot 3 and wraps to drive 0. The later calls start from drive
  // 0 again, whatever was chosen before, so Up wraps past slot 3 to drive 2.
  QueueKeys({pc::kKeyDown, pc::kKeyDown, pc::kKeyDown, pc::kKeyEnter});
  EXPECT_EQ(survey::SelectDrive(4, control::Operation), 0);
  QueueKeys({pc::kKeyDown, pc::kKeyDown, pc::kKeyEnter});
  EXPECT_EQ(survey::SelectDrive(4, control::Operation), 2);
  QueueKeys({pc::kKeyUp, pc::kKeyEnter});
  EXPECT_EQ(survey::SelectDrive(4, control::Operation), 2);
}

}  // namespace
