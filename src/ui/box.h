// Framed boxes, and saving and restoring the screen around a message box.
#pragma once
#include <cstdint>

#include "pc/far.h"

namespace ui {

// The frame characters: vertical, horizontal, top-left, top-right, bottom-left, bottom-right.
extern const uint16_t FrameCharsDosV[6];
extern const uint16_t FrameCharsCp437[6];

// A frame around the width x height cells from (x, y), which are filled with blanks; the
// frame itself takes the column and row outside them on every side.
void DrawBox(int16_t x, int16_t y, int16_t width, int16_t height, int16_t frameAttribute,
             int16_t fillAttribute);
// Under DOS/V the rectangle (inclusive) row by row through the video BIOS; otherwise rows 0
// to 23 of text memory as a whole, when the buffer has room for them. The buffer is the
// ScreenSaveBuffer in the program.
void SaveScreen(int16_t left, int16_t top, int16_t right, int16_t bottom, pc::Far buffer);
void RestoreScreen(int16_t left, int16_t top, int16_t right, int16_t bottom, pc::Far buffer);

}  // namespace ui
