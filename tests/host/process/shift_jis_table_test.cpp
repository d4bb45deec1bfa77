// The built-in Shift-JIS pair table against the C library's converter, pair by pair.
#include <gtest/gtest.h>
#include <iconv.h>

#include "host/process/code_page.h"

namespace {

TEST(ShiftJisTable, EveryPairIsTheConvertersCharacter) {
  iconv_t handle = iconv_open("UTF-32LE", "CP932");
  if (handle == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "needs the code page 932 converter of iconv (Debian package libc6)";
  int characters = 0;
  // The range starts below the lead bytes and takes in bytes that are none, for which the table
  // must answer U+FFFD.
  for (int lead = 0x80; lead <= 0xFF; ++lead)
    for (int trail = 0x30; trail <= 0xFF; ++trail) {
      char input[2] = {char(lead), char(trail)};
      unsigned char output[8] = {};
      char* in = input;
      char* out = reinterpret_cast<char*>(output);
      size_t inLeft = sizeof input, outLeft = sizeof output;
      // Puts the converter back in its initial state, so that a failed pair leaves nothing behind
      // for the next.
      iconv(handle, nullptr, nullptr, nullptr, nullptr);
      char32_t expected = 0xFFFD;
      if (host::IsShiftJisLeadByte(uint8_t(lead)) &&
          iconv(handle, &in, &inLeft, &out, &outLeft) != size_t(-1) && inLeft == 0 && outLeft == 4) {
        // Four bytes are exactly one UTF-32 character, low byte first: 83 66 gives C7 30 00 00,
        // which is U+30C7.
        expected = char32_t(output[0] | output[1] << 8 | output[2] << 16 | output[3] << 24);
        ++characters;
      }
      ASSERT_EQ(host::ShiftJisPairChar(uint8_t(lead), uint8_t(trail)), expected) << std::hex << lead << " " << trail;
    }
  iconv_close(handle);
  // Without this, a converter that refused every pair would agree with a table of nothing but
  // U+FFFD.
  EXPECT_GT(characters, 7000);  // JIS X 0208 and the code page's extensions
}

}  // namespace
