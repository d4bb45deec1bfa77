// Formatted text into a buffer: the C library's snprintf to the byte (the same text, the same
// return value, at most size - 1 bytes kept and a NUL after them, nothing at all when size is
// 0), made cheap for the few formats the program prints many times.
//
// The DOS build formats with its own engine (pcdos/libc/format), and the two stay apart: put
// behind this header in the Linux build, that engine took a status report of 12 disks
// (bench/status_report.sh) from 1.08 M to 2.09 M instructions and from 0.94 to 1.39 times the
// floor's net time, past what the report is held to. This one, in turn, hands the formats it
// does not know to the C library, which pivlorn.com does not have, and keeps a table of
// compiled formats that a .COM program has no room for.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace pc {

int FormatText(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int FormatTextV(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

}  // namespace pc
