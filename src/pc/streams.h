// The two DOS standard streams. A LF becomes CR LF unless a CR precedes it (also across
// writes); every write goes out at once, so the streams never change order.
#pragma once
#include <cstddef>

#include "pc/machine.h"

namespace pc {

void StreamWrite(Stream stream, const char* bytes, size_t count);
void StreamWrite(Stream stream, const char* text);
// Formatted output (the C library's fprintf), bounded to 1024 bytes per call.
void StreamPrintf(Stream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace pc
