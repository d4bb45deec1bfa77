// Turns cursor moves, PC attributes and glyphs into terminal bytes, gathered in one buffer until
// Send writes and flushes it. The tracked cursor and rendition describe the terminal as it will be
// once the buffer has gone out, so a move or an attribute already in force adds no bytes. Begin
// has to come first, with the curses terminal set up, because the capability names read the
// current terminal's description. Capabilities are expanded to their real bytes, so they can be
// compared by length and joined.
#define NCURSES_WIDECHAR 1
#include "host/terminal/escape_writer.h"

#include <curses.h>
#include <term.h>

#include <cwchar>

#include "host/process/code_page.h"

namespace host {

namespace {

// PC colour number -> terminal colour number (the order of red and blue differs).
constexpr short kPcToTerminal[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool SameRendition(const Rendition& a, const Rendition& b) {
  return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
         a.reverse == b.reverse;
}

// A terminal string as the terminal receives it: its padding and delays worked out.
std::string Expanded(const char* text) {
  static std::string* expansion = nullptr;  // tputs hands its bytes to a plain function
  std::string bytes;
  if (text == nullptr) return bytes;
  expansion = &bytes;
  tputs(text, 1, [](int byte) {
    expansion->push_back(char(byte));
    return byte;
  });
  expansion = nullptr;
  return bytes;
}

// ESC [ digits-and-semicolons m
bool IsParameterSgr(const std::string& text) {
  if (text.size() < 4 || text[0] != '\x1b' || text[1] != '[' || text.back() != 'm') return false;
  for (size_t i = 2; i + 1 < text.size(); ++i)
    if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return false;
  return true;
}

}  // namespace

// Terminfo marks an absent string with null and a cancelled one with -1; both become null here, so
// callers need one test.
const char* Capability(const char* value) {
  return value == nullptr || value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

int TerminalWidth(char32_t code) {
  // wcwidth gives -1 for a character the locale cannot print and 0 for a combining one; both count
  // as one column.
  const int width = wcwidth(wchar_t(code));
  return width < 1 ? 1 : width;
}

void EscapeWriter::Begin(FILE* out) {
  *this = EscapeWriter{};
  out_ = out;
  // Colours need both strings; otherwise colours_ stays 0 and attributes show as bold and reverse.
  // A count of 8 to 15 is used as 8, and 256 as 16.
  if (Capability(set_a_foreground) != nullptr && Capability(set_a_background) != nullptr)
    colours_ = max_colors >= 16 ? 16 : (max_colors >= 8 ? 8 : 0);
}

Rendition EscapeWriter::RenditionOf(uint8_t attribute) const {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x0F;
  Rendition rendition;
  // Bit 3 of each half is the bright bit, and bright colours are the terminal's 8 to 15: attribute
  // 1Eh, yellow on blue, gives foreground 3 + 8 = 11 and background 4.
  if (colours_ >= 16) {
    rendition.foreground = kPcToTerminal[foreground & 7] + (foreground & 8);
    rendition.background = kPcToTerminal[background & 7] + (background & 8);
  } else if (colours_ == 8) {
    rendition.bold = (foreground & 8) != 0;
    rendition.foreground = kPcToTerminal[foreground & 7];
    // Without bright backgrounds dark grey becomes light grey, the nearest that shows.
    rendition.background = background == 8 ? COLOR_WHITE : kPcToTerminal[background & 7];
  } else {
    rendition.bold = (foreground & 8) != 0;
    // Any background but black turns on reverse, so 70h and 17h look the same here.
    rendition.reverse = background != 0;
  }
  return rendition;
}

bool EscapeWriter::Shows(uint8_t attribute) const {
  return renditionKnown_ && SameRendition(RenditionOf(attribute), rendition_);
}

void EscapeWriter::Emit(const char* text) { output_ += Expanded(text); }

// Sends a rendition sequence; two parameter lists in a row become one sequence.
void EscapeWriter::EmitSgr(const char* capability) {
  const std::string text = Expanded(capability);
  if (!IsParameterSgr(text)) {
    output_ += text;
    return;
  }
  // The buffer still ends in the previous sequence's m, so that byte becomes a semicolon and only
  // the new parameters follow: ESC[1m and ESC[33m become ESC[1;33m.
  if (sgrEnd_ == output_.size()) {
    output_.back() = ';';
    output_.append(text, 2, std::string::npos);
  } else {
    output_ += text;
  }
  sgrEnd_ = output_.size();
}

void EscapeWriter::Send() {
  if (!output_.empty()) std::fwrite(output_.data(), 1, output_.size(), out_);
  std::fflush(out_);
  output_.clear();
  // A kept offset could match the length of later, unrelated output and make EmitSgr overwrite its
  // last byte.
  sgrEnd_ = std::string::npos;
}

void EscapeWriter::ResetRendition() {
  if (!renditionKnown_ || rendition_.foreground != -1 || rendition_.background != -1)
    Emit(Capability(orig_pair));
  Emit(Capability(exit_attribute_mode));
  renditionKnown_ = true;
  rendition_ = Rendition{};
  Send();
}

void EscapeWriter::SetRendition(uint8_t attribute) {
  const Rendition want = RenditionOf(attribute);
  Rendition& now = rendition_;
  // Bold and reverse are only taken away by the full reset. It clears the colours too, so the
  // tracked rendition returns to its defaults and the colours are sent again below.
  if (!renditionKnown_ || (now.bold && !want.bold) || (now.reverse && !want.reverse)) {
    EmitSgr(Capability(exit_attribute_mode));
    now = Rendition{};
    renditionKnown_ = true;
  }
  if (want.bold && !now.bold) EmitSgr(Capability(enter_bold_mode));
  if (want.reverse && !now.reverse) EmitSgr(Capability(enter_reverse_mode));
  now.bold = want.bold;
  now.reverse = want.reverse;
  if (want.foreground != now.foreground) {
    EmitSgr(tiparm(set_a_foreground, want.foreground));
    now.foreground = want.foreground;
  }
  if (want.background != now.background) {
    EmitSgr(tiparm(set_a_background, want.background));
    now.background = want.background;
  }
}

void EscapeWriter::MoveTo(int row, int column) {
  if (row_ == row && column_ == column) return;
  // The absolute move works from any position and is the one to beat; a candidate replaces it only
  // when strictly shorter. With ANSI strings, going from column 10 to 11 in row 5 costs 3 bytes
  // (ESC[C) instead of 7 (ESC[6;12H).
  std::string best = Expanded(tiparm(cursor_address, row, column));
  auto consider = [&best](const std::string& text) {
    if (!text.empty() && text.size() < best.size()) best = text;
  };
  auto parametric = [](const char* capability, int value) {
    return Capability(capability) != nullptr ? Expanded(tiparm(capability, value)) : std::string();
  };
  const std::string back = Expanded(Capability(carriage_return));
  const std::string right = Expanded(Capability(cursor_right));
  // The way from the row's first column to `to`: false when the terminal has none.
  auto fromLeft = [&](int to, std::string& way) {
    way = to == 0 ? std::string()
                  : (to == 1 && !right.empty() ? right : parametric(parm_right_cursor, to));
    return to == 0 || !way.empty();
  };
  std::string way;
  if (row_ == row && column_ >= 0) {
    const int distance = column - column_;
    if (distance == 1) consider(right);
    if (distance > 0) consider(parametric(parm_right_cursor, distance));
    if (distance < 0) consider(parametric(parm_left_cursor, -distance));
    const std::string left = Expanded(Capability(cursor_left));
    // Stepping back is tried for up to four columns: with a one-byte cursor_left, three columns
    // take 3 bytes where ESC[3D takes 4.
    if (distance >= -4 && distance < 0 && !left.empty()) {
      std::string steps;
      for (int i = 0; i < -distance; ++i) steps += left;
      consider(steps);
    }
    consider(parametric(column_address, column));
    if (!back.empty() && fromLeft(column, way)) consider(back + way);
  } else if (row == row_ + 1 && row_ >= 0) {
    // Return, then one row down: a line feed that the tty turns into CR LF still lands there.
    const std::string down = Expanded(Capability(cursor_down));
    if (!back.empty() && !down.empty() && fromLeft(column, way)) consider(back + down + way);
  }
  if (column_ == column && row_ >= 0) {
    // cursor_down is not tried alone for a straight step down: where it is a line feed, the tty
    // may add a return and the column would be lost.
    consider(parametric(row_address, row));
    if (row > row_) consider(parametric(parm_down_cursor, row - row_));
    if (row < row_) consider(parametric(parm_up_cursor, row_ - row));
    if (row == row_ - 1) consider(Expanded(Capability(cursor_up)));
  }
  output_ += best;
  row_ = row;
  column_ = column;
}

void EscapeWriter::WriteGlyph(char32_t code, uint8_t attribute) {
  SetRendition(attribute);
  AppendUtf8(code, output_);
  column_ += TerminalWidth(code);
  // At the terminal's right edge the cursor's place depends on the terminal: moves after it
  // are absolute.
  if (column_ >= COLS) ForgetCursor();
}

bool EscapeWriter::EraseCells(int count, uint8_t attribute) {
  const char* erase = Capability(erase_chars);
  // Erased cells take the current background only on terminals with back_color_erase; elsewhere
  // the caller writes spaces.
  if (erase == nullptr || colours_ < 8 || !back_color_erase) return false;
  const std::string text = Expanded(tiparm(erase, count));
  const char* forward = Capability(parm_right_cursor);
  const size_t onward = forward != nullptr ? Expanded(tiparm(forward, count)).size() : 8;
  // Erasing leaves the cursor in place, so the later move past the cells is part of the price:
  // with ESC[20X and ESC[20C, 10 bytes beat 20 spaces, while for 10 cells the 10 bytes do not.
  if (text.size() + onward >= size_t(count)) return false;
  SetRendition(attribute);
  output_ += text;
  return true;
}

}  // namespace host
