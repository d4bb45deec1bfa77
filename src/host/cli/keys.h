// The --keys option: keystrokes named in a text, one per white-space separated word.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Key names (up down left right home end pgup pgdn ins del enter esc space tab bksp f1..f12,
// any case), a single printable character for its key, or 0xHHHH for a raw BIOS keystroke.
// Appends to keys; on a bad word returns false with the reason in error.
bool ParseKeys(std::string_view text, std::vector<uint16_t>& keys, std::string& error);

}  // namespace host
