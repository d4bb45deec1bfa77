#define NCURSES_WIDECHAR 1
#include "host/terminal.h"

#include <curses.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <term.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_map>

#include "host/interrupt.h"
#include "host/streams.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace host {

namespace {

// Code page 437, all 256 glyphs.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The single-line box pieces that the DOS/V font shows for 01h..06h.
constexpr char32_t kDosVBox[7] = {0, 0x250C, 0x2510, 0x2514, 0x2518, 0x2502, 0x2500};

// PC colour number -> terminal colour number (the order of red and blue differs).
constexpr short kPcToTerminal[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

constexpr int kCells = pc::kColumns * pc::kRows;
constexpr uint16_t kCtrlC = 0x03;

// One glyph of the emulated screen: one cell, or a double-byte character over two.
struct Glyph {
  char32_t code = ' ';
  int cells = 1;
};

struct ShadowCell {
  uint8_t character = 0;
  uint8_t attribute = 0;
  uint8_t cells = 0;  // layout at the last render: 1 or 2 for a glyph's first cell, 0 after
};

struct FrontEnd {
  bool installed = false;
  bool dosv = false;
  bool started = false;
  bool failed = false;
  bool tooSmall = false;
  bool shadowValid = false;
  FILE* out = nullptr;
  FILE* in = nullptr;
  bool ownFiles = false;
  SCREEN* screen = nullptr;
  int colours = 0;  // 0 none, 8, or 16 and more
  std::array<ShadowCell, kCells> shadow{};
  iconv_t sjis = reinterpret_cast<iconv_t>(-1);
  std::unordered_map<uint16_t, char32_t> sjisCache;
};

FrontEnd& F() {
  static FrontEnd frontEnd;
  return frontEnd;
}

// What a signal handler needs to put the terminal back: the tty's modes and the terminal's
// strings that leave the full-screen mode, captured when the front end starts. `armed` is
// set once the rest is in place and cleared when the terminal has been given back.
struct SignalRestore {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  bool modesValid = false;
  struct termios modes {};
  char leave[256] = {};
  size_t leaveLength = 0;
};
SignalRestore gSignalRestore;

bool IsLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool IsTrailByte(uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

char32_t DecodeShiftJis(uint8_t lead, uint8_t trail) {
  FrontEnd& f = F();
  const uint16_t key = uint16_t((lead << 8) | trail);
  const auto found = f.sjisCache.find(key);
  if (found != f.sjisCache.end()) return found->second;
  char32_t code = 0xFFFD;
  if (f.sjis == reinterpret_cast<iconv_t>(-1)) f.sjis = iconv_open("UTF-32LE", "CP932");
  if (f.sjis == reinterpret_cast<iconv_t>(-1)) f.sjis = iconv_open("UTF-32LE", "SHIFT_JIS");
  if (f.sjis != reinterpret_cast<iconv_t>(-1)) {
    char input[2] = {char(lead), char(trail)};
    unsigned char output[8] = {};
    char* inPointer = input;
    char* outPointer = reinterpret_cast<char*>(output);
    size_t inLeft = sizeof input, outLeft = sizeof output;
    iconv(f.sjis, nullptr, nullptr, nullptr, nullptr);
    if (iconv(f.sjis, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1) && inLeft == 0 &&
        outLeft == 4)
      code = char32_t(output[0] | (output[1] << 8) | (output[2] << 16) | (output[3] << 24));
  }
  f.sjisCache.emplace(key, code);
  return code;
}

// The glyph that starts at `column` of a row of cells.
Glyph GlyphAt(const uint8_t* row, int column, bool dosv) {
  const uint8_t byte = row[column * 2];
  if (!dosv) return {kCp437[byte], 1};
  if (IsLeadByte(byte) && column + 1 < pc::kColumns && IsTrailByte(row[column * 2 + 2]))
    return {DecodeShiftJis(byte, row[column * 2 + 2]), 2};
  if (byte >= 0x01 && byte <= 0x06) return {kDosVBox[byte], 1};
  if (byte >= 0x20 && byte <= 0x7E) return {char32_t(byte), 1};
  if (byte >= 0xA1 && byte <= 0xDF) return {char32_t(0xFF61 + (byte - 0xA1)), 1};
  if (byte < 0x20) return {kCp437[byte], 1};
  return {' ', 1};
}

void AppendUtf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text.push_back(char(code));
  } else if (code < 0x800) {
    text.push_back(char(0xC0 | (code >> 6)));
    text.push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text.push_back(char(0xE0 | (code >> 12)));
    text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(char(0x80 | (code & 0x3F)));
  } else {
    text.push_back(char(0xF0 | (code >> 18)));
    text.push_back(char(0x80 | ((code >> 12) & 0x3F)));
    text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(char(0x80 | (code & 0x3F)));
  }
}

// Screen columns a glyph takes on the terminal (a double-byte character claims two cells).
int TerminalWidth(char32_t code) {
  const int width = wcwidth(wchar_t(code));
  return width < 1 ? 1 : width;
}

// The screen's text, rows without trailing blanks, trailing empty rows dropped, in UTF-8.
std::string ScreenText(bool dosv) {
  std::string rowTexts[pc::kRows];
  int last = -1;
  for (int row = 0; row < pc::kRows; ++row) {
    const uint8_t* cells = pc::Cell(0, row);
    std::string& line = rowTexts[row];
    size_t kept = 0;
    for (int column = 0; column < pc::kColumns;) {
      const Glyph glyph = GlyphAt(cells, column, dosv);
      AppendUtf8(line, glyph.code);
      if (glyph.cells == 2 && TerminalWidth(glyph.code) == 1) line.push_back(' ');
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

void TakeLeaveSequence() {
  SignalRestore& r = gSignalRestore;
  r.leaveLength = 0;
  const char* names[] = {"sgr0", "cnorm", "rmcup"};
  for (const char* name : names) {
    const char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) continue;
    const size_t length = std::strlen(value);
    if (r.leaveLength + length >= sizeof r.leave) break;
    std::memcpy(r.leave + r.leaveLength, value, length);
    r.leaveLength += length;
  }
}

// Ctrl-C arrives as a key in raw mode: it goes the way of SIGINT. Before any disk write the
// run ends with 130 and the final screen's text left in the terminal.
void OnCtrlC() {
  if (DeferInterrupt(SIGINT)) return;
  ShutdownTerminal();
  if (pc::M().exitHandler) pc::M().exitHandler(130);
  _exit(130);
}

// A terminal string, or null when the terminal has none.
const char* Capability(const char* value) {
  return value == nullptr || value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// The terminal's rendition of a PC attribute: bit 7 makes the background bright.
struct Rendition {
  int foreground = -1;  // terminal colour numbers; -1 without colours
  int background = -1;
  bool bold = false;
  bool reverse = false;
};

bool SameRendition(const Rendition& a, const Rendition& b) {
  return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
         a.reverse == b.reverse;
}

Rendition RenditionOf(uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x0F;
  Rendition rendition;
  FrontEnd& f = F();
  if (f.colours >= 16) {
    rendition.foreground = kPcToTerminal[foreground & 7] + (foreground & 8);
    rendition.background = kPcToTerminal[background & 7] + (background & 8);
  } else if (f.colours == 8) {
    rendition.bold = (foreground & 8) != 0;
    rendition.foreground = kPcToTerminal[foreground & 7];
    // Without bright backgrounds dark grey becomes light grey, the nearest that shows.
    rendition.background = background == 8 ? COLOR_WHITE : kPcToTerminal[background & 7];
  } else {
    rendition.bold = (foreground & 8) != 0;
    rendition.reverse = background != 0;
  }
  return rendition;
}

// The cells go to the terminal without the curses screen update, which ends every update by
// moving the cursor and putting the attributes back to normal. What the terminal shows is
// tracked here instead: its cursor, and the rendition last set, which stays set between
// updates (nothing else writes to the terminal while the front end runs).
struct TerminalState {
  int row = -1;  // -1: not known, the next move is absolute
  int column = -1;
  bool renditionKnown = false;
  Rendition rendition;  // colour -1: the terminal's own
};

TerminalState gTerminal;
std::string gOutput;

size_t gSgrEnd = std::string::npos;  // where the last parameter-only SGR sequence ends

std::string* gExpansion = nullptr;

int AppendExpanded(int byte) {
  gExpansion->push_back(char(byte));
  return byte;
}

// A terminal string as the terminal receives it: its padding and delays worked out.
std::string Expanded(const char* text) {
  std::string bytes;
  if (text == nullptr) return bytes;
  gExpansion = &bytes;
  tputs(text, 1, AppendExpanded);
  gExpansion = nullptr;
  return bytes;
}

void Emit(const char* text) { gOutput += Expanded(text); }

// ESC [ digits-and-semicolons m
bool IsParameterSgr(const std::string& text) {
  if (text.size() < 4 || text[0] != '\x1b' || text[1] != '[' || text.back() != 'm') return false;
  for (size_t i = 2; i + 1 < text.size(); ++i)
    if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return false;
  return true;
}

// Sends a rendition sequence; two parameter lists in a row become one sequence.
void EmitSgr(const char* capability) {
  const std::string text = Expanded(capability);
  if (!IsParameterSgr(text)) {
    gOutput += text;
    return;
  }
  if (gSgrEnd == gOutput.size()) {
    gOutput.back() = ';';
    gOutput.append(text, 2, std::string::npos);
  } else {
    gOutput += text;
  }
  gSgrEnd = gOutput.size();
}

void SendOutput() {
  FrontEnd& f = F();
  if (!gOutput.empty()) std::fwrite(gOutput.data(), 1, gOutput.size(), f.out);
  std::fflush(f.out);
  gOutput.clear();
  gSgrEnd = std::string::npos;
}

// Normal attributes on the terminal, before curses draws or the terminal is given back.
void ResetRendition() {
  if (!gTerminal.renditionKnown || gTerminal.rendition.foreground != -1 ||
      gTerminal.rendition.background != -1)
    Emit(Capability(orig_pair));
  Emit(Capability(exit_attribute_mode));
  gTerminal.renditionKnown = true;
  gTerminal.rendition = Rendition{};
  SendOutput();
}

void SetRendition(uint8_t attribute) {
  const Rendition want = RenditionOf(attribute);
  Rendition& now = gTerminal.rendition;
  if (!gTerminal.renditionKnown || (now.bold && !want.bold) || (now.reverse && !want.reverse)) {
    EmitSgr(Capability(exit_attribute_mode));
    now = Rendition{};
    gTerminal.renditionKnown = true;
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

// Moves the terminal's cursor by the shortest of the movements the terminal offers.
void MoveTo(int row, int column) {
  TerminalState& t = gTerminal;
  if (t.row == row && t.column == column) return;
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
  if (t.row == row && t.column >= 0) {
    const int distance = column - t.column;
    if (distance == 1) consider(right);
    if (distance > 0) consider(parametric(parm_right_cursor, distance));
    if (distance < 0) consider(parametric(parm_left_cursor, -distance));
    const std::string left = Expanded(Capability(cursor_left));
    if (distance >= -4 && distance < 0 && !left.empty()) {
      std::string steps;
      for (int i = 0; i < -distance; ++i) steps += left;
      consider(steps);
    }
    consider(parametric(column_address, column));
    if (!back.empty() && fromLeft(column, way)) consider(back + way);
  } else if (row == t.row + 1 && t.row >= 0) {
    // Return, then one row down: a line feed that the tty turns into CR LF still lands there.
    const std::string down = Expanded(Capability(cursor_down));
    if (!back.empty() && !down.empty() && fromLeft(column, way)) consider(back + down + way);
  }
  if (t.column == column && t.row >= 0) {
    consider(parametric(row_address, row));
    if (row > t.row) consider(parametric(parm_down_cursor, row - t.row));
    if (row < t.row) consider(parametric(parm_up_cursor, t.row - row));
    if (row == t.row - 1) consider(Expanded(Capability(cursor_up)));
  }
  gOutput += best;
  t.row = row;
  t.column = column;
}

// Writes one glyph at the cursor, which then stands after the columns the glyph took.
void WriteGlyph(char32_t code, uint8_t attribute) {
  SetRendition(attribute);
  AppendUtf8(gOutput, code);
  gTerminal.column += TerminalWidth(code);
  // At the terminal's right edge the cursor's place depends on the terminal: moves after it
  // are absolute.
  if (gTerminal.column >= COLS) gTerminal.row = gTerminal.column = -1;
}

// Erases `count` cells from the cursor in the attribute's background, when the terminal can.
bool EraseCells(int count, uint8_t attribute) {
  FrontEnd& f = F();
  const char* erase = Capability(erase_chars);
  if (erase == nullptr || f.colours < 8 || !back_color_erase) return false;
  const std::string text = Expanded(tiparm(erase, count));
  const char* forward = Capability(parm_right_cursor);
  const size_t onward = forward != nullptr ? Expanded(tiparm(forward, count)).size() : 8;
  if (text.size() + onward >= size_t(count)) return false;
  SetRendition(attribute);
  gOutput += text;
  return true;
}

void ShowEnlargeRequest() {
  ResetRendition();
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
  gTerminal.row = gTerminal.column = -1;
}

// Clears the terminal through curses, which then holds a blank screen and draws nothing more.
void ClearTerminal() {
  ResetRendition();
  erase();
  clearok(curscr, TRUE);
  refresh();
  gTerminal.row = gTerminal.column = -1;
  F().shadowValid = false;
}

// A blank cell that changed and that a run of erased cells could cover.
bool IsBlank(const uint8_t* cells, int column, const Glyph& glyph) {
  return glyph.cells == 1 && glyph.code == ' ' &&
         (cells[column * 2] == ' ' || cells[column * 2] == 0);
}

void Render() {
  FrontEnd& f = F();
  if (!f.started) return;
  if (COLS < pc::kColumns || LINES < pc::kRows) {
    f.tooSmall = true;
    f.shadowValid = false;
    ShowEnlargeRequest();
    return;
  }
  if (f.tooSmall) {
    f.tooSmall = false;
    ClearTerminal();
  }
  for (int row = 0; row < pc::kRows; ++row) {
    const uint8_t* cells = pc::Cell(0, row);
    ShadowCell* shadow = &f.shadow[size_t(row * pc::kColumns)];
    auto changedAt = [&](int column, const Glyph& glyph) {
      bool changed = !f.shadowValid || shadow[column].cells != glyph.cells;
      for (int i = 0; i < glyph.cells && !changed; ++i)
        changed = shadow[column + i].character != cells[(column + i) * 2] ||
                  shadow[column + i].attribute != cells[(column + i) * 2 + 1] ||
                  (i > 0 && shadow[column + i].cells != 0);
      return changed;
    };
    auto keep = [&](int column, const Glyph& glyph) {
      for (int i = 0; i < glyph.cells; ++i) {
        shadow[column + i].character = cells[(column + i) * 2];
        shadow[column + i].attribute = cells[(column + i) * 2 + 1];
        shadow[column + i].cells = uint8_t(i == 0 ? glyph.cells : 0);
      }
    };
    for (int column = 0; column < pc::kColumns;) {
      const Glyph glyph = GlyphAt(cells, column, f.dosv);
      if (!changedAt(column, glyph)) {
        column += glyph.cells;
        continue;
      }
      const uint8_t attribute = cells[column * 2 + 1];
      // The bottom-right cell of a terminal that scrolls when it is written stays as it is.
      if (row == LINES - 1 && column + glyph.cells >= COLS && auto_right_margin &&
          !eat_newline_glitch) {
        column += glyph.cells;
        continue;
      }
      // A short stretch of unchanged plain characters in the rendition already set costs
      // less to write again than to step over.
      if (gTerminal.row == row && gTerminal.column >= 0 && gTerminal.column < column &&
          column - gTerminal.column <= 3 && gTerminal.renditionKnown) {
        bool cheap = true;
        for (int c = gTerminal.column; c < column && cheap; ++c)
          cheap = cells[c * 2] >= 0x20 && cells[c * 2] < 0x7F && shadow[c].cells == 1 &&
                  SameRendition(RenditionOf(cells[c * 2 + 1]), gTerminal.rendition);
        for (int c = gTerminal.column; cheap && c < column; ++c)
          WriteGlyph(char32_t(cells[c * 2]), cells[c * 2 + 1]);
      }
      MoveTo(row, column);
      if (IsBlank(cells, column, glyph)) {
        int run = 1;
        while (column + run < pc::kColumns) {
          const Glyph next = GlyphAt(cells, column + run, f.dosv);
          if (!IsBlank(cells, column + run, next) || cells[(column + run) * 2 + 1] != attribute ||
              !changedAt(column + run, next))
            break;
          ++run;
        }
        if (run > 1 && EraseCells(run, attribute)) {
          for (int i = 0; i < run; ++i) keep(column + i, Glyph{});
          column += run;
          continue;
        }
      }
      WriteGlyph(glyph.code, attribute);
      if (glyph.cells == 2 && TerminalWidth(glyph.code) == 1) WriteGlyph(' ', attribute);
      keep(column, glyph);
      column += glyph.cells;
    }
  }
  f.shadowValid = true;
  const pc::Machine& m = pc::M();
  const int cursorRow = m.cursorRow < pc::kRows ? m.cursorRow : pc::kRows - 1;
  const int cursorColumn = m.cursorColumn < pc::kColumns ? m.cursorColumn : pc::kColumns - 1;
  MoveTo(cursorRow, cursorColumn);
  SendOutput();
}

void RedrawAll() {
  ClearTerminal();
  Render();
}

bool Start(FILE* out, FILE* in, const char* terminalType) {
  FrontEnd& f = F();
  if (f.started) return true;
  if (f.failed) return false;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  SignalRestore& restore = gSignalRestore;
  restore.fd = fileno(out);
  restore.modesValid = tcgetattr(restore.fd, &restore.modes) == 0;
  f.screen = newterm(terminalType, out, in);
  if (f.screen == nullptr) {
    f.failed = true;
    return false;
  }
  if (Capability(cursor_address) == nullptr) {  // a screen of cells needs cursor addressing
    endwin();
    delscreen(f.screen);
    f.screen = nullptr;
    f.failed = true;
    return false;
  }
  TakeLeaveSequence();
  restore.armed = 1;
  set_escdelay(10);  // ESC alone answers at once
  f.out = out;
  f.in = in;
  f.started = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  curs_set(1);
  if (Capability(set_a_foreground) != nullptr && Capability(set_a_background) != nullptr)
    f.colours = max_colors >= 16 ? 16 : (max_colors >= 8 ? 8 : 0);
  gTerminal = TerminalState{};
  ClearTerminal();
  SetTerminalStreamsHeld(true);
  f.shadowValid = false;
  return true;
}

// Keys of the terminal as BIOS keystrokes; 0 for a key without one.
uint16_t KeystrokeOfKey(int status, wint_t key) {
  if (status == KEY_CODE_YES) {
    switch (key) {
      case KEY_UP: return pc::kKeyUp;
      case KEY_DOWN: return pc::kKeyDown;
      case KEY_LEFT: return pc::kKeyLeft;
      case KEY_RIGHT: return pc::kKeyRight;
      case KEY_HOME: return pc::kKeyHome;
      case KEY_END: return pc::kKeyEnd;
      case KEY_PPAGE: return pc::kKeyPageUp;
      case KEY_NPAGE: return pc::kKeyPageDown;
      case KEY_IC: return pc::kKeyInsert;
      case KEY_DC: return pc::kKeyDelete;
      case KEY_BACKSPACE: return pc::kKeyBackspace;
      case KEY_ENTER: return pc::kKeyEnter;
      case KEY_BTAB: return 0x0F00;
      default: break;
    }
    for (int n = 1; n <= 12; ++n)
      if (key == wint_t(KEY_F(n))) return pc::KeyF(n);
    return 0;
  }
  switch (key) {
    case '\r':
    case '\n': return pc::kKeyEnter;
    case 0x1B: return pc::kKeyEsc;
    case '\t': return pc::kKeyTab;
    case 0x08:
    case 0x7F: return pc::kKeyBackspace;
    default: break;
  }
  if (key >= 0x20 && key < 0x7F) return pc::KeystrokeOfChar(uint8_t(key));
  if (key >= 0x01 && key <= 0x1A)  // Ctrl and a letter: the letter's key, the control code
    return uint16_t((pc::KeystrokeOfChar(uint8_t(key + 0x60)) & 0xFF00) | key);
  return 0;
}

class TerminalKeys : public pc::KeySource {
 public:
  bool NextKey(uint16_t& keystroke) override {
    FrontEnd& f = F();
    if (!f.started) return false;
    for (;;) {
      wint_t key = 0;
      const int status = get_wch(&key);
      if (status == ERR) {
        if (isendwin() == TRUE) return false;
        continue;
      }
      if (status == KEY_CODE_YES && key == KEY_RESIZE) {
        RedrawAll();
        continue;
      }
      if (status == OK && key == kCtrlC) {
        OnCtrlC();
        continue;
      }
      if (f.tooSmall) continue;
      const uint16_t mapped = KeystrokeOfKey(status, key);
      if (mapped == 0) continue;
      keystroke = mapped;
      return true;
    }
  }
};

TerminalKeys gKeys;

void BeforeKeyRead() {
  FrontEnd& f = F();
  if (!f.started && !f.failed) {
    const char* name = ttyname(STDIN_FILENO);
    FILE* tty = std::fopen(name != nullptr ? name : "/dev/tty", "r+");
    if (tty == nullptr) {
      f.failed = true;
      return;
    }
    f.ownFiles = true;
    if (!Start(tty, tty, nullptr)) {
      std::fprintf(stderr, "pivlorn: the terminal cannot be used; every key answers ESC\n");
      std::fclose(tty);
      f.ownFiles = false;
      return;
    }
  }
  Render();
}

}  // namespace

bool TerminalAvailable() {
  if (isatty(STDIN_FILENO) != 1) return false;
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == 0 || std::strcmp(type, "dumb") == 0) return false;
  // The terminal type must be one the terminal database knows.
  int error = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(type, STDIN_FILENO, &error) != OK) return false;
  del_curterm(set_curterm(saved));
  return true;
}

void InstallTerminal(bool dosv) {
  FrontEnd& f = F();
  f.installed = true;
  f.dosv = dosv;
  pc::M().beforeKeyRead = BeforeKeyRead;
  pc::M().keySource = &gKeys;
}

void ShutdownTerminal() {
  FrontEnd& f = F();
  if (!f.started) return;
  ResetRendition();
  f.started = false;
  endwin();
  gSignalRestore.armed = 0;
  const std::string text = ScreenText(f.dosv);
  std::fwrite(text.data(), 1, text.size(), f.out);
  std::fflush(f.out);
  delscreen(f.screen);
  f.screen = nullptr;
  SetTerminalStreamsHeld(false);
  if (f.ownFiles) std::fclose(f.out);
  f.out = f.in = nullptr;
  f.ownFiles = false;
}

void RestoreTerminalAfterSignal() {
  const SignalRestore& r = gSignalRestore;
  if (!r.armed) return;
  if (r.leaveLength > 0) {
    ssize_t ignored = write(r.fd, r.leave, r.leaveLength);
    (void)ignored;
  }
  if (r.modesValid) tcsetattr(r.fd, TCSADRAIN, &r.modes);
}

bool StartTerminalOn(FILE* out, FILE* in, const char* terminalType, bool dosv) {
  F().dosv = dosv;
  return Start(out, in, terminalType);
}

void RenderTerminal() { Render(); }

void RedrawTerminal() {
  if (F().started) RedrawAll();
}

}  // namespace host
