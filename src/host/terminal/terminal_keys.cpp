/*
 * Maps one key as curses reports it to a BIOS keystroke, function keys by their curses code and
 * the rest by character code. It keeps no state, and a key it does not know gives 0, which the key
 * reader skips.
 */
#include "host/terminal/terminal_keys.h"

#include <curses.h>

#include "pc/keyboard.h"

namespace host {

uint16_t KeystrokeOfKey(bool functionKey, uint32_t key) {
  if (functionKey) {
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
      if (key == uint32_t(KEY_F(n))) return pc::KeyF(n);
    return 0;
  }
  // Enter, Tab and Backspace come before the Ctrl range below, which holds their codes too: Ctrl-M
  // is Enter and Ctrl-I is Tab.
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
  // Ctrl-A, 01h, takes the scan code of a (61h) and keeps 01h as its character.
  if (key >= 0x01 && key <= 0x1A)  // Ctrl and a letter: the letter's key, the control code
    return uint16_t((pc::KeystrokeOfChar(uint8_t(key + 0x60)) & 0xFF00) | key);
  return 0;
}

}  // namespace host
