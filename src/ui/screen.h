// Direct screen output, keys and the coloured listing line, over the video and keyboard BIOS.
#pragma once
#include <cstdint>

namespace ui {

// KeyCode values the program acts on.
constexpr uint16_t KeyEnter = 0x0D;
constexpr uint16_t KeyEsc = 0x1B;
constexpr uint16_t KeyN = 0x4E;
constexpr uint16_t KeyY = 0x59;
constexpr uint16_t KeyUp = 0xC8;
constexpr uint16_t KeyEnd = 0xCF;
constexpr uint16_t KeyDown = 0xD0;
constexpr uint16_t KeyMinus = 0x2D;

void WriteStringAt(int16_t column, int16_t row, int16_t attribute, const char* text);
void FillCells(int16_t column, int16_t row, int16_t attribute, int16_t count, int16_t character);
void SetCursor(int16_t column, int16_t row);
int16_t CursorRow();
int16_t CursorColumn();
void ClearScreen();
void ShowTitle();
uint16_t ReadKey();
void PutColourLine(const char* text, int16_t attribute);

}  // namespace ui
