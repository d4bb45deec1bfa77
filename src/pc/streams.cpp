#include "pc/streams.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/machine.h"
#include "pc/video.h"

namespace pc {

void StreamWrite(Stream stream, const char* bytes, size_t count) {
  StreamState& state = StreamOf(stream);
  std::string out;
  out.reserve(count + 8);
  for (size_t i = 0; i < count; ++i) {
    const char byte = bytes[i];
    if (byte == '\n' && !state.lastWasCr) out.push_back('\r');
    out.push_back(byte);
    state.lastWasCr = byte == '\r';
  }
  if (out.empty()) return;
  if (state.console) ConsoleWrite(out.data(), out.size());
  if (state.capture) state.captured += out;
  if (state.sink != nullptr) state.sink->Write(stream, out.data(), out.size());
}

void StreamWrite(Stream stream, const char* text) { StreamWrite(stream, text, std::strlen(text)); }

void StreamPrintf(Stream stream, const char* format, ...) {
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  StreamWrite(stream, buffer, std::min(size_t(length), sizeof buffer - 1));
}

}  // namespace pc
