// INT 16h, the keyboard BIOS.
#pragma once
#include <cstdint>

namespace pc {

// BIOS keystrokes: scan code in the high byte, character code in the low byte.
constexpr uint16_t kKeyEsc = 0x011B;
constexpr uint16_t kKeyEnter = 0x1C0D;
constexpr uint16_t kKeyUp = 0x4800;
constexpr uint16_t kKeyDown = 0x5000;
constexpr uint16_t kKeyLeft = 0x4B00;
constexpr uint16_t kKeyRight = 0x4D00;
constexpr uint16_t kKeyHome = 0x4700;
constexpr uint16_t kKeyEnd = 0x4F00;
constexpr uint16_t kKeyPageUp = 0x4900;
constexpr uint16_t kKeyPageDown = 0x5100;
constexpr uint16_t kKeyInsert = 0x5200;
constexpr uint16_t kKeyDelete = 0x5300;
constexpr uint16_t kKeySpace = 0x3920;
constexpr uint16_t kKeyTab = 0x0F09;
constexpr uint16_t kKeyBackspace = 0x0E08;
constexpr uint16_t KeyF(int n) {  // F1..F12
  return n <= 10 ? uint16_t((0x3A + n) << 8) : uint16_t((0x85 + n - 11) << 8);
}

// The keystroke of a printable ASCII character on a US keyboard (scan code and character).
uint16_t KeystrokeOfChar(uint8_t character);

// 00h: wait for a keystroke. From the key queue, else from the key source, else ESC.
uint16_t KeyboardRead();

}  // namespace pc
