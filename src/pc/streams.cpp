#include "pc/streams.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "pc/format.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace pc {

namespace {

void Emit(StreamState& state, Stream stream, const char* bytes, size_t count) {
  if (count == 0) return;
  if (state.console) ConsoleWrite(bytes, count);
  if (state.capture) state.captured.append(bytes, count);
  if (state.sink != nullptr) state.sink->Write(stream, bytes, count);
}

// Writes bytes with a CR before each LF that no CR precedes, and a line end after them when
// lineEnd: the runs between LFs are copied into chunks, each chunk emitted once.
void WriteText(Stream stream, const char* bytes, size_t count, bool lineEnd) {
  StreamState& state = StreamOf(stream);
  char chunk[2048];
  size_t used = 0;
  bool crBefore = state.lastWasCr;
  const char* const end = bytes + count;
  for (const char* p = bytes; p < end;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* const stop = lf != nullptr ? lf : end;
    size_t run = size_t(stop - p);
    if (run > 0) crBefore = stop[-1] == '\r';
    while (run > 0) {
      if (used == sizeof chunk) Emit(state, stream, chunk, used), used = 0;
      const size_t n = std::min(run, sizeof chunk - used);
      std::memcpy(chunk + used, p, n);
      used += n, p += n, run -= n;
    }
    if (lf == nullptr) break;
    if (used + 2 > sizeof chunk) Emit(state, stream, chunk, used), used = 0;
    if (!crBefore) chunk[used++] = '\r';
    chunk[used++] = '\n';
    crBefore = false;
    p = lf + 1;
  }
  if (lineEnd) {
    if (used + 2 > sizeof chunk) Emit(state, stream, chunk, used), used = 0;
    if (!crBefore) chunk[used++] = '\r';
    chunk[used++] = '\n';
    crBefore = false;
  }
  Emit(state, stream, chunk, used);
  state.lastWasCr = crBefore;
}

}  // namespace

void StreamWrite(Stream stream, const char* bytes, size_t count) {
  if (count != 0) WriteText(stream, bytes, count, false);
}

void StreamWrite(Stream stream, const char* text) { StreamWrite(stream, text, std::strlen(text)); }

void StreamWriteLine(Stream stream, const char* text) {
  WriteText(stream, text, std::strlen(text), true);
}

void StreamPrintf(Stream stream, const char* format, ...) {
  char buffer[1024 + 1];  // a byte more for the CR of a closing LF
  va_list arguments;
  va_start(arguments, format);
  const int formatted = FormatTextV(buffer, 1024, format, arguments);
  va_end(arguments);
  if (formatted <= 0) return;
  size_t length = size_t(formatted) < 1024 ? size_t(formatted) : 1024 - 1;
  // A text whose only LF is its last byte (the common line) is emitted from the buffer itself.
  const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', length));
  if (lf != nullptr && lf != buffer + length - 1) return WriteText(stream, buffer, length, false);
  StreamState& state = StreamOf(stream);
  if (lf != nullptr && !(length >= 2 ? buffer[length - 2] == '\r' : state.lastWasCr)) {
    buffer[length - 1] = '\r';
    buffer[length++] = '\n';
  }
  Emit(state, stream, buffer, length);
  state.lastWasCr = buffer[length - 1] == '\r';
}

void FlushStreams() {
  for (int i = 0; i < 2; ++i) {
    StreamState& state = StreamOf(Stream(i));
    if (state.sink != nullptr) state.sink->Flush();
  }
}

}  // namespace pc
