// INT 10h, the video BIOS, on the emulated 80x25 text screen (page 0), and the DOS/V
// character/attribute string functions. Rows and columns are the BIOS's 8-bit values;
// cells outside the screen are not written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/far.h"

namespace pc {

// 02h: set the cursor of a page (only page 0 exists).
void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column);
// 03h: read the cursor of a page.
void VideoGetCursor(uint8_t page, uint8_t& row, uint8_t& column);
// 06h: scroll a window up; lines 0 blanks it. Corner values beyond the screen are clipped.
void VideoScrollUp(uint8_t lines, uint8_t blankAttribute, uint8_t topRow, uint8_t leftColumn,
                   uint8_t bottomRow, uint8_t rightColumn);
// 09h: write a character and attribute count times from the cursor; the cursor stays.
void VideoWriteCharAttr(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count);
// 0Fh: read the video mode and the active display page.
void VideoGetMode(uint8_t& mode, uint8_t& activePage);
// 13h, write mode 0: count characters of text from (row, column) in one attribute; the
// cursor is not updated. The text is the caller's near data (ES:BP).
void VideoWriteString(uint8_t page, uint8_t attribute, uint16_t count, uint8_t row,
                      uint8_t column, const uint8_t* text);
// 13h sub-function 10h (DOS/V): read count cells from the screen into the buffer as
// character/attribute pairs (2 x count bytes); cells past the screen read as blanks in 07h.
void DosVReadCells(uint8_t row, uint8_t column, uint16_t count, Far buffer);
// 13h sub-function 20h (DOS/V): write count cells (2 x count bytes of character/attribute
// pairs) to the screen; cells past the screen are dropped.
void DosVWriteCells(uint8_t row, uint8_t column, uint16_t count, Far buffer);

// DOS console output on the screen: characters at the cursor keeping the cells' attributes,
// CR, LF (scrolling at the bottom), BS, TAB to the next multiple of eight, BEL ignored.
void ConsoleWrite(const char* bytes, size_t count);

}  // namespace pc
