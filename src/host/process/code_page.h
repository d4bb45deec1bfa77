// The code pages of the program's bytes, for the streams and the terminal: code page 437,
// and Shift-JIS (code page 932) under DOS/V; their characters in Unicode and UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The character of a code page 437 byte; control bytes are their glyphs (00h a blank).
char32_t Cp437Char(uint8_t byte);
// The UTF-8 form of one code page 437 byte in a stream: CR, LF and TAB stay controls.
const char* Cp437Glyph(uint8_t byte);
void AppendCp437AsUtf8(const char* bytes, size_t count, std::string& out);

void AppendUtf8(char32_t code, std::string& out);

bool IsShiftJisLeadByte(uint8_t byte);
bool IsShiftJisTrailByte(uint8_t byte);
bool IsHalfWidthKatakana(uint8_t byte);  // A1h..DFh
char32_t HalfWidthKatakana(uint8_t byte);
// The character of a lead byte and a trail byte; U+FFFD when the pair has none.
char32_t ShiftJisPairChar(uint8_t lead, uint8_t trail);
// The pairs' characters (UTF-16, 0: none), lead bytes 81h-9Fh then E0h-FCh, trail bytes
// 40h-FCh; made at build time from the C library's code page 932.
constexpr size_t kShiftJisLeads = 0x1F + 0x1D;
constexpr size_t kShiftJisTrails = 0xFC - 0x40 + 1;
extern const char16_t kShiftJisPairs[kShiftJisLeads * kShiftJisTrails];

// Shift-JIS to UTF-8 across writes: a lead byte at the end of one write waits for its trail
// byte in the next. Bytes that form no character become U+FFFD.
class ShiftJisDecoder {
 public:
  void Append(const char* bytes, size_t count, std::string& out);
  // A lead byte still waiting is given out as U+FFFD.
  void Flush(std::string& out);

 private:
  int lead_ = -1;
};

}  // namespace host
