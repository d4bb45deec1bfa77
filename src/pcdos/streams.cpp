#include "pc/streams.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pcdos/registers.h"

namespace pc {

namespace {

bool LastWasCr[2] = {false, false};

// DOS function 40h to handle 1 (standard output) or 2 (standard error).
void WriteHandle(Stream stream, const char* bytes, uint16_t count) {
  if (count == 0) return;
  pcdos::Registers r;
  r.eax = 0x4000;
  r.ebx = stream == Stream::Out ? 1 : 2;
  r.ecx = count;
  r.edx = uint16_t(reinterpret_cast<uintptr_t>(bytes));
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x21, r);
}

}  // namespace

// A text stream, as the C library's: a LF goes out as CR LF unless a CR precedes it.
void StreamWrite(Stream stream, const char* bytes, size_t count) {
  bool& lastWasCr = LastWasCr[stream == Stream::Out ? 0 : 1];
  char out[256];
  uint16_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (size_t(used) + 2 > sizeof out) {
      WriteHandle(stream, out, used);
      used = 0;
    }
    const char byte = bytes[i];
    if (byte == '\n' && !lastWasCr) out[used++] = '\r';
    out[used++] = byte;
    lastWasCr = byte == '\r';
  }
  WriteHandle(stream, out, used);
}

void StreamWrite(Stream stream, const char* text) { StreamWrite(stream, text, std::strlen(text)); }

void StreamWriteLine(Stream stream, const char* text) {
  StreamWrite(stream, text);
  StreamWrite(stream, "\n", 1);
}

void StreamPrintf(Stream stream, const char* format, ...) {
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  StreamWrite(stream, buffer, size_t(length) < sizeof buffer ? size_t(length) : sizeof buffer - 1);
}

}  // namespace pc
