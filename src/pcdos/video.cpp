#include "pc/video.h"

#include "pc/far.h"
#include "pcdos/registers.h"
#include "pcdos/session.h"
#include "pcdos/state.h"

namespace pc {

namespace {

pcdos::Registers Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pcdos::Registers r;
  r.eax = ax;
  r.ebx = bx;
  r.ecx = cx;
  r.edx = dx;
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x10, r);
  return r;
}

uint16_t Pair(uint8_t high, uint8_t low) { return uint16_t((high << 8) | low); }

// Function 13h with ES:BP at a far buffer.
void DosVCells(uint8_t subFunction, uint8_t row, uint8_t column, uint16_t count, Far buffer) {
  pcdos::Registers r;
  r.eax = Pair(0x13, subFunction);
  r.ecx = count;
  r.edx = Pair(row, column);
  r.es = buffer.segment;
  r.ebp = buffer.offset;
  r.ds = pcdos::ProgramSegment();
  pcdos::Interrupt(0x10, r);
}

// Cells first to first + count of the buffer, from (row, column).
void WriteRun(uint8_t row, uint16_t column, uint16_t count, Far buffer, uint16_t first) {
  if (count == 0) return;
  DosVCells(0x20, row, uint8_t(column), count, Far{buffer.segment, uint16_t(buffer.offset + 2 * first)});
}

}  // namespace

void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column) {
  Video(0x0200, Pair(page, 0), 0, Pair(row, column));
}

void VideoGetCursor(uint8_t page, uint8_t& row, uint8_t& column) {
  const pcdos::Registers r = Video(0x0300, Pair(page, 0));
  row = pcdos::High(r.edx);
  column = pcdos::Low(r.edx);
}

void VideoScrollUp(uint8_t lines, uint8_t blankAttribute, uint8_t topRow, uint8_t leftColumn,
                   uint8_t bottomRow, uint8_t rightColumn) {
  Video(Pair(0x06, lines), Pair(blankAttribute, 0), Pair(topRow, leftColumn),
        Pair(bottomRow, rightColumn));
}

void VideoWriteCharAttr(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count) {
  Video(Pair(0x09, character), Pair(page, attribute), count);
}

void VideoGetMode(uint8_t& mode, uint8_t& activePage) {
  const pcdos::Registers r = Video(0x0F00);
  mode = pcdos::Low(r.eax);
  activePage = pcdos::High(r.ebx);
}

void VideoWriteString(uint8_t page, uint8_t attribute, uint16_t count, uint8_t row,
                      uint8_t column, const uint8_t* text) {
  pcdos::Registers r;
  r.eax = 0x1300;
  r.ebx = Pair(page, attribute);
  r.ecx = count;
  r.edx = Pair(row, column);
  r.ds = r.es = pcdos::ProgramSegment();
  r.ebp = uint16_t(reinterpret_cast<uintptr_t>(text));
  pcdos::Interrupt(0x10, r);
}

void DosVReadCells(uint8_t row, uint8_t column, uint16_t count, Far buffer) {
  DosVCells(0x10, row, column, count, buffer);
}

// A DOS/V video BIOS pairs the bytes it writes by content: a lead byte waits for the next byte
// of the trail range, wherever that is written. A lead byte without its trail byte (half of a
// double-byte character whose other half was overwritten) would take the lead byte of the next
// character written as its trail, and that character's trail byte would show on its own. Such
// a cell is written as a blank, and its own byte then put back into the text buffer.
void DosVWriteCells(uint8_t row, uint8_t column, uint16_t count, Far buffer) {
  while (count > 0) {
    uint8_t cells[2 * 80];
    const uint16_t piece = count < 80 ? count : 80;
    CopyFromFar(cells, buffer, uint16_t(2 * piece));
    uint16_t start = 0;
    for (uint16_t i = 0; i < piece; ++i) {
      if (!pcdos::IsLeadByte(cells[2 * i])) continue;
      if (i + 1 < piece && pcdos::IsTrailByte(cells[2 * i + 2])) {
        ++i;
        continue;
      }
      const uint16_t at = uint16_t(column + i);
      WriteRun(row, uint16_t(column + start), uint16_t(i - start), buffer, start);
      uint8_t blank[2] = {' ', cells[2 * i + 1]};
      DosVCells(0x20, row, uint8_t(at), 1, FarOfNear(blank));
      const uint8_t columns = pcdos::ScreenColumns();
      if (row < 25 && at < columns) {
        const Far text = pcdos::ScreenCells();
        const uint16_t offset = uint16_t(text.offset + 2 * (row * columns + at));
        CopyToFar(Far{text.segment, offset}, &cells[2 * i], 1);
      }
      start = uint16_t(i + 1);
    }
    WriteRun(row, uint16_t(column + start), uint16_t(piece - start), buffer, start);
    count = uint16_t(count - piece);
    buffer.offset = uint16_t(buffer.offset + 2 * piece);
    column = uint8_t(column + piece);
  }
}

}  // namespace pc
