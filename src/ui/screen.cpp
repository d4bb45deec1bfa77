/*
 * Turns the program's (column, row) calls into video BIOS calls, which take the row first, and
 * folds keystrokes into one-byte codes. Everything is drawn on display page 0, and the cursor is
 * kept by the BIOS, not here.
 */
#include "ui/screen.h"

#include <cstring>

#include "common/messages.h"
#include "pc/keyboard.h"
#include "pc/streams.h"
#include "pc/video.h"

namespace ui {

namespace {

constexpr uint8_t kVideoMode12h = 0x12;

}  // namespace

void WriteStringAt(int16_t column, int16_t row, int16_t attribute, const char* text) {
  const size_t length = std::strlen(text);
  pc::VideoWriteString(0, uint8_t(attribute), uint16_t(length), uint8_t(row), uint8_t(column),
                       reinterpret_cast<const uint8_t*>(text));
}

void FillCells(int16_t column, int16_t row, int16_t attribute, int16_t count, int16_t character) {
  // The character write starts at the cursor and has no position of its own, so the cursor must be
  // set first.
  pc::VideoSetCursor(0, uint8_t(row), uint8_t(column));
  pc::VideoWriteCharAttr(0, uint8_t(character), uint8_t(attribute), uint16_t(count));
}

void SetCursor(int16_t column, int16_t row) {
  pc::VideoSetCursor(0, uint8_t(row), uint8_t(column));
}

int16_t CursorRow() {
  uint8_t row = 0, column = 0;
  pc::VideoGetCursor(0, row, column);
  return int16_t(row);
}

int16_t CursorColumn() {
  uint8_t row = 0, column = 0;
  pc::VideoGetCursor(0, row, column);
  return int16_t(column);
}

void ClearScreen() {
  uint8_t mode = 0, page = 0;
  pc::VideoGetMode(mode, page);
  // Mode 12h on page 0 has 30 rows and a black background; otherwise the 25-row text screen.
  const bool graphics = mode == kVideoMode12h && page == 0;
  const uint8_t blank = graphics ? 0x00 : 0x07;
  const uint8_t bottom = graphics ? 30 : 25;
  pc::VideoScrollUp(0, blank, 0, 0, bottom, 80);
}

void ShowTitle() {
  ClearScreen();
  SetCursor(0, 0);
  WriteStringAt(0, 0, 0x0F, common::MsgTitle);
  SetCursor(0, 1);
}

uint16_t ReadKey() {
  const uint16_t keystroke = pc::KeyboardRead();
  const uint8_t character = uint8_t(keystroke & 0xFF);
  const uint8_t scan = uint8_t(keystroke >> 8);
  // Keys without a character are told apart by the high bit: cursor up, scan code 48h, becomes
  // C8h, the value of KeyUp. Such codes lie above the letter range tested next.
  uint8_t code = character != 0 ? character : uint8_t(scan | 0x80);
  if (code >= 0x61 && code <= 0x7A) code = uint8_t(code - 0x20);
  return code;
}

void PutColourLine(const char* text, int16_t attribute) {
  if (attribute == 0) attribute = 0x07;
  const int16_t row = CursorRow();
  // Leaves the cursor in place, so the stream output after it starts from the same position and
  // its newline moves on to the next row. A redirected output still receives the text.
  WriteStringAt(0, row, attribute, text);
  pc::StreamWriteLine(pc::Stream::Out, text);
}

}  // namespace ui
