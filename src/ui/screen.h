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

// All positions are (column, row) on display page 0.

// The text in one attribute from (column, row); the cursor stays where it was.
void WriteStringAt(int16_t column, int16_t row, int16_t attribute, const char* text);
// count copies of a character from (column, row), where the cursor is left.
void FillCells(int16_t column, int16_t row, int16_t attribute, int16_t count, int16_t character);
void SetCursor(int16_t column, int16_t row);
int16_t CursorRow();
int16_t CursorColumn();
// Blanks the whole screen (30 rows in video mode 12h, else 25).
void ClearScreen();
// Clears the screen and writes MsgTitle on row 0 in white; the cursor goes to row 1.
void ShowTitle();
// Waits for a key: its character, letters upper-cased, or its scan code OR 80h.
uint16_t ReadKey();
// The text at column 0 of the cursor's row in the attribute (0: 07h), and on standard
// output followed by a newline.
void PutColourLine(const char* text, int16_t attribute);

}  // namespace ui
