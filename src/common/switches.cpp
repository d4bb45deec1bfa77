/*
 * Defines the switch states and the buffers that the parts share, and puts them back for a new
 * run. LineBuffer starts as the usage text, which lasts only until a formatted line overwrites it.
 */
#include "common/switches.h"

#include <cstring>

namespace common {

bool StatusMode = false;
uint16_t DisplayMode = 0;

// The usage text fills the buffer exactly: 171 characters and the NUL.
#define PIVLORN_USAGE                                                   \
  "Usage:\r\n"                                                          \
  "Pivlorn\t/s\t==> Display status of all disk drives.\r\n"              \
  "\t/c\t==> Display address by cylinder number.\r\n"                    \
  "\t/z\t==> Display partition size with the number of logical blocks.\r\n"
static_assert(sizeof(PIVLORN_USAGE) == kLineBufferSize);
char LineBuffer[kLineBufferSize] = PIVLORN_USAGE;

pc::Far WorkBlock;
pc::Far ScreenSaveBuffer;

void ResetSwitches() {
  // A separate copy, because LineBuffer itself may have been overwritten by then.
  static const char usage[kLineBufferSize] = PIVLORN_USAGE;
  StatusMode = false;
  DisplayMode = 0;
  std::memcpy(LineBuffer, usage, sizeof LineBuffer);
  WorkBlock = pc::Far{};
  ScreenSaveBuffer = pc::Far{};
}

}  // namespace common
