// The emulated 80x25 screen on the terminal: each render sends only the cells that changed
// since the last one (a shadow of what the terminal shows), through code page 437 or, under
// DOS/V, Shift-JIS with double-byte characters over two cells. A terminal smaller than 80x25
// gets a request to enlarge it instead.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal/escape_writer.h"
#include "pc/machine.h"

namespace host {

class ScreenRenderer {
 public:
  // Starts on the current curses terminal, which shows `out`, with nothing known shown.
  void Begin(FILE* out, bool dosv);
  // Shows the emulated screen and puts the cursor at the emulated cursor.
  void Render();
  // Clears the terminal through curses, which then holds a blank screen and draws nothing more.
  void Clear();
  // Puts normal attributes back on the terminal before it is given back.
  void Finish() { writer_.ResetRendition(); }
  // True while the terminal is too small to show the screen.
  bool tooSmall() const { return tooSmall_; }
  // The screen's text, rows without trailing blanks, trailing empty rows dropped, in UTF-8.
  std::string Text() const;
  // Lines (ASCII) for the terminal's rows below the emulated screen, where it has them.
  void SetFooter(std::vector<std::string> text) {
    footer_ = std::move(text);
    footerShown_ = false;
  }

 private:
  struct ShadowCell {
    uint8_t character = 0;
    uint8_t attribute = 0;
    uint8_t cells = 0;  // layout at the last render: 1 or 2 for a glyph's first cell, 0 after
  };
  // One glyph of the emulated screen: one cell, or a double-byte character over two.
  struct Glyph;
  // The glyph that starts at `column` of a row of cells.
  Glyph GlyphAt(const uint8_t* cells, int column) const;
  void ShowEnlargeRequest();
  // The changed cells of one row, and the shadow that keeps what they now show.
  void RenderRow(int row);
  bool CellChanged(int row, int column, const Glyph& glyph) const;
  void KeepCell(int row, int column, const Glyph& glyph);
  // Writes again the few unchanged plain characters between the terminal's cursor and column,
  // when that costs less than a cursor move.
  void RewriteShortStretch(int row, int column);
  // Erases the run of changed blank cells from column in one sequence, when the terminal can
  // and that is shorter; the cells erased, or 0.
  int EraseBlankRun(int row, int column);
  void ShowFooter();

  EscapeWriter writer_;
  bool dosv_ = false;
  bool tooSmall_ = false;
  bool shadowValid_ = false;
  std::array<ShadowCell, pc::kColumns * pc::kRows> shadow_{};
  std::vector<std::string> footer_;
  bool footerShown_ = false;
};

}  // namespace host
