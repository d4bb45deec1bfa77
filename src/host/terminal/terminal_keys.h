// The terminal's keys as BIOS keystrokes.
#pragma once
#include <cstdint>

namespace host {

// The keystroke (scan code in the high byte, character code in the low) of a key as curses
// reads it: a function key (KEY_UP, KEY_F(1)...) or a character. 0 for a key without one.
uint16_t KeystrokeOfKey(bool functionKey, uint32_t key);

}  // namespace host
