#include "pc/video.h"

#include "pcdos/registers.h"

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

void DosVWriteCells(uint8_t row, uint8_t column, uint16_t count, Far buffer) {
  DosVCells(0x20, row, column, count, buffer);
}

}  // namespace pc
