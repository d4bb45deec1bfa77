/*
 * Formats into a stack buffer first, and a second time into the string itself only when the text
 * did not fit.
 */
#include "host/process/formatted.h"

#include <cstdarg>

#include "pc/format.h"

namespace host {

std::string Formatted(const char* format, ...) {
  char small[256];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first pass uses up arguments, so a second pass needs its own copy.
  va_copy(again, arguments);
  const int length = pc::FormatTextV(small, sizeof small, format, arguments);
  va_end(arguments);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  if (size_t(length) < sizeof small) {
    text.assign(small, size_t(length));
  } else {
    // One more for the terminating null: 256 characters do not fit small and get 257 bytes.
    text.resize(size_t(length) + 1);
    pc::FormatTextV(text.data(), text.size(), format, again);
    text.resize(size_t(length));
  }
  va_end(again);
  return text;
}

}  // namespace host
