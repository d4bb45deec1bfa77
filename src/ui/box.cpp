#include "ui/box.h"

#include "common/messages.h"
#include "pc/video.h"
#include "ui/screen.h"

namespace ui {

// Vertical, horizontal, top-left, top-right, bottom-left, bottom-right.
const uint16_t FrameCharsDosV[6] = {0x05, 0x06, 0x01, 0x02, 0x03, 0x04};
const uint16_t FrameCharsCp437[6] = {0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC};

namespace {

enum FramePiece { kVertical = 0, kHorizontal, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// Outside DOS/V the text screen memory is copied directly: rows 0 to 23 of 80 columns.
constexpr uint16_t kTextCopyBytes = 80 * 24 * 2;
// The text screen memory of a monochrome adapter (video mode 7); every other mode has it at
// pc::kTextSegment.
constexpr uint8_t kMonochromeMode = 0x07;
constexpr uint16_t kMonochromeTextSegment = 0xB000;

// Under DOS/V the rectangle row by row through the video BIOS (rowCall, whose count is in
// cells of two bytes each); otherwise the first 24 rows of text memory copied directly,
// towards the buffer when toBuffer.
void CopyScreen(int16_t left, int16_t top, int16_t right, int16_t bottom, pc::Far buffer,
                void (*rowCall)(uint8_t, uint8_t, uint16_t, pc::Far), bool toBuffer) {
  if (common::DetectDosV()) {
    const int16_t rows = int16_t(bottom - top + 1);
    const uint16_t cells = uint16_t(right - left + 1);
    pc::Far position = buffer;
    for (int16_t i = 0; i < rows; ++i) {
      rowCall(uint8_t(top + i), uint8_t(left), cells, position);
      position.offset = uint16_t(position.offset + 2 * cells);
    }
    return;
  }
  uint8_t mode = 0, page = 0;
  pc::VideoGetMode(mode, page);
  const pc::Far text{mode == kMonochromeMode ? kMonochromeTextSegment : pc::kTextSegment, 0};
  if (toBuffer)
    pc::CopyFar(buffer, text, kTextCopyBytes);
  else
    pc::CopyFar(text, buffer, kTextCopyBytes);
}

}  // namespace

void DrawBox(int16_t x, int16_t y, int16_t width, int16_t height, int16_t frameAttribute,
             int16_t fillAttribute) {
  const uint16_t* frame = common::DetectDosV() ? FrameCharsDosV : FrameCharsCp437;
  const int16_t left = int16_t(x - 1);
  const int16_t right = int16_t(x + width);

  FillCells(left, int16_t(y - 1), frameAttribute, 1, int16_t(frame[kTopLeft]));
  FillCells(x, int16_t(y - 1), frameAttribute, width, int16_t(frame[kHorizontal]));
  FillCells(right, int16_t(y - 1), frameAttribute, 1, int16_t(frame[kTopRight]));

  for (int16_t row = y; row < y + height; ++row) {
    FillCells(left, row, frameAttribute, 1, int16_t(frame[kVertical]));
    FillCells(x, row, fillAttribute, width, ' ');
    FillCells(right, row, frameAttribute, 1, int16_t(frame[kVertical]));
  }

  const int16_t bottom = int16_t(y + height);
  FillCells(left, bottom, frameAttribute, 1, int16_t(frame[kBottomLeft]));
  FillCells(x, bottom, frameAttribute, width, int16_t(frame[kHorizontal]));
  FillCells(right, bottom, frameAttribute, 1, int16_t(frame[kBottomRight]));
}

void SaveScreen(int16_t left, int16_t top, int16_t right, int16_t bottom, pc::Far buffer) {
  CopyScreen(left, top, right, bottom, buffer, pc::DosVReadCells, true);
}

void RestoreScreen(int16_t left, int16_t top, int16_t right, int16_t bottom, pc::Far buffer) {
  CopyScreen(left, top, right, bottom, buffer, pc::DosVWriteCells, false);
}

}  // namespace ui
