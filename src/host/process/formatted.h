// printf-style text as a std::string of any length, its arguments checked against the format
// by the compiler: the host's own lines and reports. Made by pc::FormatText (the C library's
// text to the byte, cheap for the formats met many times: --check makes thousands).
#pragma once
#include <string>

namespace host {

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host
