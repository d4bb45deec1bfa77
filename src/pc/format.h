// Formatted text into a buffer: the C library's snprintf to the byte (the same text, the same
// return value, at most size - 1 bytes kept and a NUL after them, nothing at all when size is
// 0), made cheap for the few formats the program prints many times.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace pc {

int FormatText(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int FormatTextV(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

}  // namespace pc
