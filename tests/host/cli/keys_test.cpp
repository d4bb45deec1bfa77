/*
 * Feeds key lists, words set apart by blanks, tabs or newlines, to host::ParseKeys and compares
 * the 16-bit keystrokes or the error text that come out. A named key holds its scan code in the
 * high byte and its character in the low byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/keys.h"
#include "pc/keyboard.h"

namespace {

struct KeyCase {
  const char* text;
  std::vector<uint16_t> keys;
};

// Names match in either case, but a single character keeps its own: y gives 0x1579 and Y gives
// 0x1559, the same key with another character.
TEST(ParseKeys, NamesCharactersAndRawKeystrokes) {
  const KeyCase cases[] = {
      {"", {}},
      {"  \t\n ", {}},
      {"up down left right", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"home end pgup pgdn ins del", {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
      {"enter esc space tab bksp", {0x1C0D, 0x011B, 0x3920, 0x0F09, 0x0E08}},
      {"ENTER Esc PgDn", {0x1C0D, 0x011B, 0x5100}},
      {"f1 F10 f11 F12", {0x3B00, 0x4400, 0x8500, 0x8600}},
      {"y Y n 7 - ?", {0x1579, 0x1559, 0x316E, 0x0837, 0x0C2D, 0x353F}},
      {"0x1c0d 0X011B 0x0 0xffff", {0x1C0D, 0x011B, 0x0000, 0xFFFF}},
      {"\tdown\n\nenter  ", {0x5000, 0x1C0D}},
  };
  for (const KeyCase& c : cases) {
    std::vector<uint16_t> keys;
    std::string error;
    EXPECT_TRUE(host::ParseKeys(c.text, keys, error)) << c.text << ": " << error;
    EXPECT_EQ(keys, c.keys) << c.text;
  }
}

// The error quotes only the offending word: "enter upp" names upp.
TEST(ParseKeys, BadWordsAreNamed) {
  const char* const cases[][2] = {
      {"enter upp", "upp"}, {"f0", "f0"},       {"f13", "f13"},       {"f01", "f01"},
      {"0x", "0x"},         {"0x12345", "0x12345"}, {"0xg1", "0xg1"},  {"\xc3\xa9", "\xc3\xa9"},
      {"yy", "yy"},         {"escape", "escape"},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> keys;
    std::string error;
    EXPECT_FALSE(host::ParseKeys(c[0], keys, error)) << c[0];
    EXPECT_EQ(error, std::string("unknown key '") + c[1] + "' in --keys");
  }
}

}  // namespace
