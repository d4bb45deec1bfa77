// The escape sequences of the terminal front end: cursor moves, renditions of PC attributes
// and glyphs, collected and sent in one write. The cells go to the terminal without the
// curses screen update, which ends every update by moving the cursor and putting the
// attributes back to normal; what the terminal shows is tracked here instead: its cursor,
// and the rendition last set, which stays set between updates (nothing else writes to the
// terminal while the front end runs). Used once curses has set up the terminal.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// A terminal string, or null when the terminal has none.
const char* Capability(const char* value);

// The terminal's rendition of a PC attribute: bit 7 makes the background bright.
struct Rendition {
  int foreground = -1;  // terminal colour numbers; -1 without colours
  int background = -1;
  bool bold = false;
  bool reverse = false;
};

class EscapeWriter {
 public:
  // Starts on the current curses terminal, which shows `out`; nothing about it is known yet.
  void Begin(FILE* out);

  // The number of colours used: 0 (bold and reverse only), 8, or 16.
  int colours() const { return colours_; }
  // The cursor, -1 when its place is not known.
  int row() const { return row_; }
  int column() const { return column_; }
  // Forgets where the cursor is, so the next move is absolute.
  void ForgetCursor() { row_ = column_ = -1; }
  // True when the rendition set on the terminal is known and is the attribute's.
  bool Shows(uint8_t attribute) const;

  // Moves the cursor by the shortest of the movements the terminal offers.
  void MoveTo(int row, int column);
  void SetRendition(uint8_t attribute);
  // Writes one glyph at the cursor, which then stands after the columns the glyph took.
  void WriteGlyph(char32_t code, uint8_t attribute);
  // Erases `count` cells from the cursor in the attribute's background, when the terminal can
  // and that is shorter than writing them.
  bool EraseCells(int count, uint8_t attribute);
  // Normal attributes on the terminal, sent at once (before curses draws or the terminal is
  // given back).
  void ResetRendition();
  // Sends what has been collected.
  void Send();

 private:
  Rendition RenditionOf(uint8_t attribute) const;
  void Emit(const char* text);
  void EmitSgr(const char* capability);

  FILE* out_ = nullptr;
  int colours_ = 0;
  int row_ = -1;
  int column_ = -1;
  bool renditionKnown_ = false;
  Rendition rendition_;  // colour -1: the terminal's own
  std::string output_;
  size_t sgrEnd_ = std::string::npos;  // where the last parameter-only SGR sequence ends
};

// Screen columns a glyph takes on the terminal (a double-byte character claims two cells).
int TerminalWidth(char32_t code);

}  // namespace host
