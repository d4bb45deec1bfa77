/*
 * Answers the INT 10h calls by reading and writing character/attribute pairs in the emulated text
 * memory and the cursor kept in the Machine. Each BIOS-style function first passes its registers
 * to Record, so calls that then do nothing, such as those for another page, are passed on too;
 * ConsoleWrite records nothing. VideoSetCursor stores the cursor unchecked, so the functions that
 * start from it must cope with a position off the screen. Of the functions that write text, only
 * ConsoleWrite moves the cursor.
 */
#include "pc/video.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

namespace {

// Writes one cell; positions past the screen are dropped.
void PutCell(int column, int row, uint8_t character, uint8_t attribute) {
  // Without the column test, column 80 of one row would land in column 0 of the next.
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return;
  uint8_t* cell = Cell(column, row);
  cell[0] = character;
  cell[1] = attribute;
}

void ScrollWholeScreen() {
  // Rows lie one after another in memory, so 24 rows of 160 bytes move up in one overlapping copy,
  // attributes included.
  std::memmove(Cell(0, 0), Cell(0, 1), size_t(kColumns) * (kRows - 1) * 2);
  for (int column = 0; column < kColumns; ++column) PutCell(column, kRows - 1, ' ', 0x07);
}

}  // namespace

void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column) {
  Record({0x10, 0x0200, uint16_t(page << 8), 0, uint16_t((row << 8) | column)});
  if (page != 0) return;
  M().cursorRow = row;
  M().cursorColumn = column;
}

void VideoGetCursor(uint8_t page, uint8_t& row, uint8_t& column) {
  // The page is only recorded: the one stored cursor is returned whatever page is asked for.
  Record({0x10, 0x0300, uint16_t(page << 8), 0, 0});
  row = M().cursorRow;
  column = M().cursorColumn;
}

void VideoScrollUp(uint8_t lines, uint8_t blankAttribute, uint8_t topRow, uint8_t leftColumn,
                   uint8_t bottomRow, uint8_t rightColumn) {
  Record({0x10, uint16_t(0x0600 | lines), uint16_t(blankAttribute << 8),
          uint16_t((topRow << 8) | leftColumn), uint16_t((bottomRow << 8) | rightColumn)});
  const int top = topRow, left = leftColumn;
  const int bottom = std::min<int>(bottomRow, kRows - 1);
  const int right = std::min<int>(rightColumn, kColumns - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // A shift of the full height puts every source row below the window, which blanks all of it.
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) {
      const int from = row + shift;
      if (from <= bottom) {
        const uint8_t* source = Cell(column, from);
        PutCell(column, row, source[0], source[1]);
      } else {
        PutCell(column, row, ' ', blankAttribute);
      }
    }
}

void VideoWriteCharAttr(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count) {
  Record({0x10, uint16_t(0x0900 | character), uint16_t((page << 8) | attribute), count, 0});
  if (page != 0) return;
  int position = M().cursorRow * kColumns + M().cursorColumn;
  // The run goes on into the following rows and stops after the last cell of the screen.
  for (uint16_t i = 0; i < count && position < kColumns * kRows; ++i, ++position)
    PutCell(position % kColumns, position / kColumns, character, attribute);
}

void VideoGetMode(uint8_t& mode, uint8_t& activePage) {
  Record({0x10, 0x0F00, 0, 0, 0});
  mode = M().videoMode;
  activePage = M().activePage;
}

void VideoWriteString(uint8_t page, uint8_t attribute, uint16_t count, uint8_t row,
                      uint8_t column, const uint8_t* text) {
  Record({0x10, 0x1300, uint16_t((page << 8) | attribute), count, uint16_t((row << 8) | column)});
  if (page != 0) return;
  const int position = row * kColumns + column;
  // From row 24, column 78, two cells are left; a start past the screen gives zero or less, and
  // then neither loop runs.
  const int shown = std::min(int(count), kColumns * kRows - position);
  uint8_t* cell = Cell(0, 0) + position * 2;
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four characters at a time, each spread to the low byte of a cell with the attribute.
    const uint64_t attributes = 0x0100010001000100ULL * attribute;
    for (; i + 4 <= shown; i += 4, cell += 8) {
      uint32_t four;
      std::memcpy(&four, text + i, 4);
      uint64_t cells = four;
      // For the text ABCD, four is 44434241h; this step gives 0000444300004241h and the next
      // 0044004300420041h, so attribute 07h is stored as 41 07 42 07 43 07 44 07.
      cells = ((cells << 16) | cells) & 0x0000FFFF0000FFFFULL;
      cells = ((cells << 8) | cells) & 0x00FF00FF00FF00FFULL;
      cells |= attributes;
      std::memcpy(cell, &cells, 8);
    }
  }
  for (; i < shown; ++i, cell += 2) {
    cell[0] = text[i];
    cell[1] = attribute;
  }
}

void DosVReadCells(uint8_t row, uint8_t column, uint16_t count, Far buffer) {
  Record({0x10, 0x1310, 0, count, uint16_t((row << 8) | column), LinearOf(buffer)});
  // A buffer that does not fit in Memory as a whole gets nothing, not even the part that would
  // fit.
  if (!InMemory(buffer, 2u * count)) return;
  uint8_t* out = Address(buffer);
  int position = row * kColumns + column;
  for (uint16_t i = 0; i < count; ++i, ++position, out += 2) {
    const bool onScreen = position < kColumns * kRows;
    const uint8_t* cell = onScreen ? Cell(position % kColumns, position / kColumns) : nullptr;
    out[0] = onScreen ? cell[0] : ' ';
    out[1] = onScreen ? cell[1] : 0x07;
  }
}

void DosVWriteCells(uint8_t row, uint8_t column, uint16_t count, Far buffer) {
  Record({0x10, 0x1320, 0, count, uint16_t((row << 8) | column), LinearOf(buffer)});
  if (!InMemory(buffer, 2u * count)) return;
  const uint8_t* in = Address(buffer);
  int position = row * kColumns + column;
  for (uint16_t i = 0; i < count; ++i, ++position, in += 2)
    PutCell(position % kColumns, position / kColumns, in[0], in[1]);
}

void ConsoleWrite(const char* bytes, size_t count) {
  Machine& m = M();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = uint8_t(bytes[i]);
    int column = m.cursorColumn, row = m.cursorRow;
    if (row >= kRows) row = kRows - 1;
    switch (byte) {
      case '\r': column = 0; break;
      case '\n': ++row; break;
      case '\b': if (column > 0) --column; break;
      case 0x07: break;
      case '\t':
        // The step comes before the test, so a TAB at column 8 goes on to 16. From column 78 it
        // blanks two cells and leaves the wrap to the code below.
        do {
          if (column < kColumns) Cell(column, row)[0] = ' ';
          ++column;
        } while (column % 8 != 0 && column < kColumns);
        break;
      default:
        // A column past 79, which VideoSetCursor can store, wraps before the character is written.
        if (column >= kColumns) { column = 0; ++row; }
        if (row >= kRows) { ScrollWholeScreen(); row = kRows - 1; }
        Cell(column, row)[0] = byte;
        ++column;
    }
    // Filling column 79 wraps at once, and in the bottom row also scrolls, so the cursor is back
    // on the screen after each byte.
    if (column >= kColumns) { column = 0; ++row; }
    if (row >= kRows) { ScrollWholeScreen(); row = kRows - 1; }
    m.cursorColumn = uint8_t(column);
    m.cursorRow = uint8_t(row);
  }
}

}  // namespace pc
