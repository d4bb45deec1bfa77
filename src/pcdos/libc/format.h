// The formatting behind the DOS build's snprintf: %d %i %u %x %X %s %c %%, the flags
// - 0 + blank #, width and precision (also *), and the length modifiers h hh l ll.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace pcdos {

// Writes at most size - 1 characters and a NUL; returns the length the whole text needs.
int FormatV(char* buffer, size_t size, const char* format, va_list arguments);

}  // namespace pcdos
