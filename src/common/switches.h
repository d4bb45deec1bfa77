// The switch states that the command line sets, and the buffers every part shares.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/memory.h"

namespace common {

constexpr uint16_t CylinderDisplay = 0x02;  // /c
constexpr uint16_t BlockDisplay = 0x01;     // /z

extern bool StatusMode;        // /s
extern uint16_t DisplayMode;   // CylinderDisplay | BlockDisplay

// The one scratch buffer for formatted lines; holds the usage text at start.
constexpr size_t kLineBufferSize = 172;
extern char LineBuffer[kLineBufferSize];

// The two 16 KB start-up blocks from DOS; the null far pointer until they are taken.
extern pc::Far WorkBlock;
extern pc::Far ScreenSaveBuffer;

// The switches, buffers and blocks of a new run (the usage text back in the LineBuffer).
void ResetSwitches();

}  // namespace common
