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

}  // namespace

void StreamWrite(Stream stream, const char* bytes, size_t count) {
  if (count == 0) return;
  StreamState& state = StreamOf(stream);
  // Copies the runs between LFs into chunks, a CR before each LF that no CR precedes.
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
  Emit(state, stream, chunk, used);
  state.lastWasCr = end[-1] == '\r';
}

void StreamWrite(Stream stream, const char* text) { StreamWrite(stream, text, std::strlen(text)); }

void StreamPrintf(Stream stream, const char* format, ...) {
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = FormatTextV(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  StreamWrite(stream, buffer, size_t(length) < sizeof buffer ? size_t(length) : sizeof buffer - 1);
}

void FlushStreams() {
  for (int i = 0; i < 2; ++i) {
    StreamState& state = StreamOf(Stream(i));
    if (state.sink != nullptr) state.sink->Flush();
  }
}

}  // namespace pc
