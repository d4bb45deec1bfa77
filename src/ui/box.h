// Framed boxes, and saving and restoring the screen around a message box.
#pragma once
#include <cstdint>

#include "pc/far.h"

namespace ui {

extern const uint16_t FrameCharsDosV[6];
extern const uint16_t FrameCharsCp437[6];

void DrawBox(int16_t x, int16_t y, int16_t width, int16_t height, int16_t frameAttribute,
             int16_t fillAttribute);
void SaveScreen(int16_t left, int16_t top, int16_t right, int16_t bottom, pc::Far buffer);
void RestoreScreen(int16_t left, int16_t top, int16_t right, int16_t bottom, pc::Far buffer);

}  // namespace ui
