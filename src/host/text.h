// Conversion of the program's stream bytes to UTF-8: code page 437, or Shift-JIS (code page
// 932) under DOS/V. CR, LF and TAB pass as they are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The UTF-8 form of one code page 437 byte (control bytes other than CR LF TAB as glyphs).
const char* Cp437Glyph(uint8_t byte);
void AppendCp437AsUtf8(const char* bytes, size_t count, std::string& out);

// Shift-JIS to UTF-8 across writes: a lead byte at the end of one write waits for its trail
// byte in the next. Bytes that form no character become U+FFFD.
class ShiftJisDecoder {
 public:
  ShiftJisDecoder();
  ~ShiftJisDecoder();
  ShiftJisDecoder(const ShiftJisDecoder&) = delete;
  ShiftJisDecoder& operator=(const ShiftJisDecoder&) = delete;

  void Append(const char* bytes, size_t count, std::string& out);
  // A lead byte still waiting is given out as U+FFFD.
  void Flush(std::string& out);

 private:
  void Convert(const char* bytes, size_t count, std::string& out);
  void* iconv_;  // iconv_t
  int lead_ = -1;
};

}  // namespace host
