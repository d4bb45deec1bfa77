// The formatting behind the DOS build's snprintf: %d %i %u %x %X %s %c %%, the flags
// - 0 + blank #, width and precision (also *), and the length modifiers h hh l ll.
//
// Small and whole, with no C library to fall back on, as a .COM program needs; the Linux build
// keeps its own engine (pc/format), which saves a status report of 12 disks a million of its
// two million instructions (pc/format.h).
#pragma once
#include <cstdarg>
#include <cstddef>

namespace pcdos {

// Writes at most size - 1 characters and a NUL; returns the length the whole text needs.
int FormatV(char* buffer, size_t size, const char* format, va_list arguments);

}  // namespace pcdos
