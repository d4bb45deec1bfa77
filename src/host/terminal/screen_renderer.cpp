// Draws the emulated 80x25 cells through the EscapeWriter, sending a cell only when it differs
// from the shadow of what the terminal shows. Render walks the rows, marks the shadow valid, adds
// the footer if it is due, places the cursor and then sends what was collected. Curses itself
// draws only the blank screen and the request to enlarge; after either, the shadow is invalid and
// the next full render takes every cell as changed. Text reads the emulated screen, not the
// shadow.
#define NCURSES_WIDECHAR 1
#include "host/terminal/screen_renderer.h"

#include <curses.h>
#include <term.h>

#include "host/process/code_page.h"

namespace host {

namespace {

// The single-line box pieces that the DOS/V font shows for 01h..06h.
constexpr char32_t kDosVBox[7] = {0, 0x250C, 0x2510, 0x2514, 0x2518, 0x2502, 0x2500};

}  // namespace

struct ScreenRenderer::Glyph {
  char32_t code = ' ';
  int cells = 1;
};

// The column must be the start of a glyph, found by stepping from column 0: a Shift-JIS trail byte
// taken alone can look like a plain character.
ScreenRenderer::Glyph ScreenRenderer::GlyphAt(const uint8_t* cells, int column) const {
  const uint8_t byte = cells[column * 2];
  if (!dosv_) return {Cp437Char(byte), 1};
  if (IsShiftJisLeadByte(byte) && column + 1 < pc::kColumns &&
      IsShiftJisTrailByte(cells[column * 2 + 2]))
    return {ShiftJisPairChar(byte, cells[column * 2 + 2]), 2};
  if (byte >= 0x01 && byte <= 0x06) return {kDosVBox[byte], 1};
  if (byte >= 0x20 && byte <= 0x7E) return {char32_t(byte), 1};
  if (IsHalfWidthKatakana(byte)) return {HalfWidthKatakana(byte), 1};
  if (byte < 0x20) return {Cp437Char(byte), 1};
  // A lead byte in the last column or without a trail byte ends up here and shows as a space.
  return {' ', 1};
}

namespace {

// A blank cell that changed and that a run of erased cells could cover.
template <class Glyph>
bool IsBlank(const uint8_t* cells, int column, const Glyph& glyph) {
  // A template, since Glyph is private to ScreenRenderer and cannot be named here. Under DOS/V an
  // unshowable byte is a space glyph too, but only the bytes 20h and 00h count.
  return glyph.cells == 1 && glyph.code == ' ' &&
         (cells[column * 2] == ' ' || cells[column * 2] == 0);
}

}  // namespace

void ScreenRenderer::Begin(FILE* out, bool dosv) {
  writer_.Begin(out);
  dosv_ = dosv;
  tooSmall_ = false;
  shadowValid_ = false;
}

std::string ScreenRenderer::Text() const {
  std::string rowTexts[pc::kRows];
  int last = -1;
  for (int row = 0; row < pc::kRows; ++row) {
    const uint8_t* cells = pc::Cell(0, row);
    std::string& line = rowTexts[row];
    size_t kept = 0;
    for (int column = 0; column < pc::kColumns;) {
      const Glyph glyph = GlyphAt(cells, column);
      AppendUtf8(glyph.code, line);
      // A double-byte character that the terminal draws in one column gets a space, so later
      // columns stay aligned.
      if (glyph.cells == 2 && TerminalWidth(glyph.code) == 1) line.push_back(' ');
      // Length in UTF-8 bytes up to the last visible glyph; the resize below cuts the blanks after
      // it.
      if (glyph.code != ' ' && glyph.code != 0xA0) kept = line.size();
      column += glyph.cells;
    }
    line.resize(kept);
    if (!line.empty()) last = row;
  }
  std::string text;
  for (int row = 0; row <= last; ++row) {
    text += rowTexts[row];
    text += '\n';
  }
  return text;
}

void ScreenRenderer::ShowEnlargeRequest() {
  // Curses expects normal attributes and knows nothing of the bytes sent past it, so the rendition
  // is reset first, clearok forces a full repaint, and the cursor is forgotten afterwards.
  writer_.ResetRendition();
  erase();
  attrset(A_NORMAL);
  char text[160];
  std::snprintf(text, sizeof text,
                "Please enlarge this terminal to at least 80 columns and 25 rows "
                "(it has %d columns and %d rows).",
                COLS, LINES);
  mvaddstr(0, 0, text);
  clearok(curscr, TRUE);
  refresh();
  writer_.ForgetCursor();
}

void ScreenRenderer::Clear() {
  writer_.ResetRendition();
  erase();
  clearok(curscr, TRUE);
  refresh();
  writer_.ForgetCursor();
  shadowValid_ = false;
  footerShown_ = false;
}

bool ScreenRenderer::CellChanged(int row, int column, const Glyph& glyph) const {
  const uint8_t* cells = pc::Cell(0, row);
  const ShadowCell* shadow = &shadow_[size_t(row * pc::kColumns)];
  // The layout counts as well as the bytes: when the pair 82h 41h becomes 20h 41h, the second byte
  // is the same but now shows as A, and its shadow layout of 0 against 1 gets it drawn.
  bool changed = !shadowValid_ || shadow[column].cells != glyph.cells;
  for (int i = 0; i < glyph.cells && !changed; ++i)
    changed = shadow[column + i].character != cells[(column + i) * 2] ||
              shadow[column + i].attribute != cells[(column + i) * 2 + 1] ||
              (i > 0 && shadow[column + i].cells != 0);
  return changed;
}

void ScreenRenderer::KeepCell(int row, int column, const Glyph& glyph) {
  const uint8_t* cells = pc::Cell(0, row);
  ShadowCell* shadow = &shadow_[size_t(row * pc::kColumns)];
  for (int i = 0; i < glyph.cells; ++i) {
    shadow[column + i].character = cells[(column + i) * 2];
    shadow[column + i].attribute = cells[(column + i) * 2 + 1];
    shadow[column + i].cells = uint8_t(i == 0 ? glyph.cells : 0);
  }
}

void ScreenRenderer::RewriteShortStretch(int row, int column) {
  const uint8_t* cells = pc::Cell(0, row);
  const ShadowCell* shadow = &shadow_[size_t(row * pc::kColumns)];
  EscapeWriter& w = writer_;
  const int from = w.column();
  if (w.row() != row || from < 0 || from >= column || column - from > 3) return;
  bool cheap = true;
  // Plain characters cost one byte each only if the rendition needs no change: from column 10 to
  // 12 that is 2 bytes against 4 for ESC[2C. MoveTo in RenderRow then finds the cursor in place.
  for (int c = from; c < column && cheap; ++c)
    cheap = cells[c * 2] >= 0x20 && cells[c * 2] < 0x7F && shadow[c].cells == 1 &&
            w.Shows(cells[c * 2 + 1]);
  for (int c = from; cheap && c < column; ++c)
    w.WriteGlyph(char32_t(cells[c * 2]), cells[c * 2 + 1]);
}

int ScreenRenderer::EraseBlankRun(int row, int column) {
  const uint8_t* cells = pc::Cell(0, row);
  const uint8_t attribute = cells[column * 2 + 1];
  int run = 1;
  while (column + run < pc::kColumns) {
    const Glyph next = GlyphAt(cells, column + run);
    if (!IsBlank(cells, column + run, next) || cells[(column + run) * 2 + 1] != attribute ||
        !CellChanged(row, column + run, next))
      break;
    ++run;
  }
  // 0 tells RenderRow to write the blank as a glyph; the shadow is updated here only for cells
  // really erased.
  if (run <= 1 || !writer_.EraseCells(run, attribute)) return 0;
  for (int i = 0; i < run; ++i) KeepCell(row, column + i, Glyph{});
  return run;
}

void ScreenRenderer::RenderRow(int row) {
  const uint8_t* cells = pc::Cell(0, row);
  EscapeWriter& w = writer_;
  for (int column = 0; column < pc::kColumns;) {
    const Glyph glyph = GlyphAt(cells, column);
    if (!CellChanged(row, column, glyph)) {
      column += glyph.cells;
      continue;
    }
    const uint8_t attribute = cells[column * 2 + 1];
    // The bottom-right cell of a terminal that scrolls when it is written stays as it is.
    if (row == LINES - 1 && column + glyph.cells >= COLS && auto_right_margin &&
        !eat_newline_glitch) {
      // Not kept in the shadow, since the terminal never got it.
      column += glyph.cells;
      continue;
    }
    // A short stretch of unchanged plain characters in the rendition already set costs
    // less to write again than to step over.
    RewriteShortStretch(row, column);
    w.MoveTo(row, column);
    if (IsBlank(cells, column, glyph)) {
      if (const int erased = EraseBlankRun(row, column)) {
        column += erased;
        continue;
      }
    }
    w.WriteGlyph(glyph.code, attribute);
    if (glyph.cells == 2 && TerminalWidth(glyph.code) == 1) w.WriteGlyph(' ', attribute);
    KeepCell(row, column, glyph);
    column += glyph.cells;
  }
}

void ScreenRenderer::ShowFooter() {
  // Row 25 is the first below the emulated screen; on a terminal of 80 columns a line is cut to 79
  // characters.
  for (size_t i = 0; i < footer_.size() && pc::kRows + int(i) < LINES; ++i) {
    writer_.MoveTo(pc::kRows + int(i), 0);
    // Short of the last column, which would scroll the terminal on its last row.
    for (size_t c = 0; c < footer_[i].size() && int(c) < COLS - 1; ++c) {
      const unsigned char ch = static_cast<unsigned char>(footer_[i][c]);
      writer_.WriteGlyph(ch >= 0x20 && ch < 0x7F ? char32_t(ch) : U'?', 0x07);
    }
  }
  footerShown_ = true;
}

void ScreenRenderer::Render() {
  if (COLS < pc::kColumns || LINES < pc::kRows) {
    tooSmall_ = true;
    shadowValid_ = false;
    ShowEnlargeRequest();
    return;
  }
  if (tooSmall_) {
    // The request to enlarge is still on the terminal, so it is cleared before the cells are
    // drawn.
    tooSmall_ = false;
    Clear();
  }
  for (int row = 0; row < pc::kRows; ++row) RenderRow(row);
  // Set only after all rows: while it is false, CellChanged reports each cell as changed, which a
  // full redraw needs.
  shadowValid_ = true;
  if (!footerShown_) ShowFooter();
  const pc::Machine& m = pc::M();
  const int cursorRow = m.cursorRow < pc::kRows ? m.cursorRow : pc::kRows - 1;
  const int cursorColumn = m.cursorColumn < pc::kColumns ? m.cursorColumn : pc::kColumns - 1;
  writer_.MoveTo(cursorRow, cursorColumn);
  writer_.Send();
}

}  // namespace host
