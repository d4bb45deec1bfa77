/*
 * Converts bytes of code page 437 and of Shift-JIS to UTF-8 and compares the result with literal
 * byte strings. Code page 437 goes through a single append call. Shift-JIS goes through a decoder
 * object that keeps a lead byte from one Append to the next, so Flush must follow the last Append
 * to give out what is still held.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/process/code_page.h"

namespace {

std::string Cp437(const std::string& bytes) {
  std::string out;
  host::AppendCp437AsUtf8(bytes.data(), bytes.size(), out);
  return out;
}

TEST(Cp437ToUtf8, GlyphsOfEveryRange) {
  const char* const cases[][2] = {
      {"Disk 0x80\r\n\t", "Disk 0x80\r\n\t"},            // ASCII and the three controls
      {"\x18\x19\x10\x11", "\xe2\x86\x91\xe2\x86\x93\xe2\x96\xba\xe2\x97\x84"},  // arrows
      {"\x01\x1b\x7f", "\xe2\x98\xba\xe2\x86\x90\xe2\x8c\x82"},  // other controls as glyphs
      {"\xc9\xcd\xbb\xba\xc8\xbc", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xe2\x95\x91\xe2\x95\x9a\xe2\x95\x9d"},
      {"\xda\xc4\xbf\xb3\xc0\xd9", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xe2\x94\x82\xe2\x94\x94\xe2\x94\x98"},
      {"\x80\x81\xe1\xff", "\xc3\x87\xc3\xbc\xc3\x9f\xc2\xa0"},
      {"\xb0\xdb", "\xe2\x96\x91\xe2\x96\x88"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437(c[0]), c[1]) << c[0];
  // NUL stands apart from the table above, whose C strings would end at it; it is shown as a
  // space.
  EXPECT_EQ(Cp437(std::string(1, '\0')), " ");
}

TEST(Cp437ToUtf8, EveryByteHasAGlyph) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) EXPECT_NE(std::string(host::Cp437Glyph(uint8_t(byte))), "") << byte;
}

TEST(ShiftJisToUtf8, SingleAndDoubleByteCharacters) {
  const char* const cases[][2] = {
      {"ABC\\~\r\n\t", "ABC\\~\r\n\t"},
      {"\x83\x66\x83\x42\x83\x58\x83\x4e", "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf"},  // disk
      {"\x81\x40", "\xe3\x80\x80"},       // ideographic space
      {"\xb1\xdf", "\xef\xbd\xb1\xef\xbe\x9f"},  // half-width katakana
      {"\x88\xea", "\xe4\xb8\x80"},       // a kanji (one)
      {"\x81\x0d", "\xef\xbf\xbd\r"},     // a lead byte without its trail
      {"\x80\xa0\xfd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, so that a lead byte left over from one cannot pair with the
    // next.
    host::ShiftJisDecoder decoder;
    std::string out;
    decoder.Append(c[0], std::char_traits<char>::length(c[0]), out);
    decoder.Flush(out);
    EXPECT_EQ(out, c[1]) << c[0];
  }
}

TEST(ShiftJisToUtf8, ADoubleByteCharacterSplitAcrossWrites) {
  host::ShiftJisDecoder decoder;
  std::string out;
  decoder.Append("A\x83", 2, out);
  EXPECT_EQ(out, "A");
  // The literal is split because "\x66B" would be read as one hex escape.
  decoder.Append("\x66" "B", 2, out);
  EXPECT_EQ(out, "A\xe3\x83\x87" "B");
  decoder.Append("\x88", 1, out);
  decoder.Flush(out);  // the run ended before the trail byte
  EXPECT_EQ(out, "A\xe3\x83\x87" "B\xef\xbf\xbd");
}

}  // namespace
