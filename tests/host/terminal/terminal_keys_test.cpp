/*
 * Runs one table of curses keys and plain characters through host::KeystrokeOfKey and compares
 * each result with a 16-bit BIOS keystroke, scan code in the high byte and character in the low
 * byte. Input with no keystroke of its own has to come back as 0.
 */
#include <curses.h>
#include <gtest/gtest.h>

#include "host/terminal/terminal_keys.h"
#include "pc/keyboard.h"

namespace {

TEST(TerminalKeys, CursesKeysBecomeBiosKeystrokes) {
  struct Case {
    // Kept apart from the number because a wide character can have the same value as a KEY_ code.
    bool functionKey;
    uint32_t key;
    uint16_t keystroke;
  };
  // For 'y' the result is scan code 0x15 over character 0x79; 'Y' keeps the scan code and changes
  // only the low byte, to 0x59.
  const Case cases[] = {
      {true, KEY_UP, pc::kKeyUp},           {true, KEY_NPAGE, pc::kKeyPageDown},
      {true, KEY_IC, pc::kKeyInsert},       {true, KEY_DC, pc::kKeyDelete},
      {true, KEY_ENTER, pc::kKeyEnter},     {true, KEY_BACKSPACE, pc::kKeyBackspace},
      {true, KEY_BTAB, 0x0F00},             // Shift-Tab
      {true, uint32_t(KEY_F(1)), 0x3B00},   {true, uint32_t(KEY_F(10)), 0x4400},
      {true, uint32_t(KEY_F(11)), 0x8500},  {true, uint32_t(KEY_F(12)), 0x8600},
      {true, uint32_t(KEY_F(13)), 0},       {true, KEY_MOUSE, 0},
      {false, '\r', pc::kKeyEnter},         {false, '\n', pc::kKeyEnter},
      {false, 0x1B, pc::kKeyEsc},           {false, '\t', pc::kKeyTab},
      {false, 0x08, pc::kKeyBackspace},     {false, 0x7F, pc::kKeyBackspace},
      {false, 'y', 0x1579},                 {false, 'Y', 0x1559},
      {false, ' ', pc::kKeySpace},          {false, '7', 0x0837},
      {false, 0x01, 0x1E01},                {false, 0x1A, 0x2C1A},  // Ctrl-A, Ctrl-Z
      {false, 0xE9, 0},                     {false, 0x00, 0},       // é, NUL
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::KeystrokeOfKey(c.functionKey, c.key), c.keystroke)
        << (c.functionKey ? "function key " : "character ") << std::hex << c.key;
}

}  // namespace
