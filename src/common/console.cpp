/*
 * Sends text to the DOS streams in two ways: one borrows the caller's buffer to add the terminator
 * DOS wants, the other builds a fixed-width line in a shared buffer.
 */
#include "common/console.h"

#include <cstring>

#include "pc/dos.h"
#include "pc/streams.h"

namespace common {

namespace {

char ErrorLineBuffer[kErrorLineSize];

}  // namespace

void ResetConsole() { std::memset(ErrorLineBuffer, 0, sizeof ErrorLineBuffer); }

void DosPrint(char* text) {
  // DOS stops at the first '$', so a text holding one itself would be cut there.
  char* end = text + std::strlen(text);
  *end = '$';
  pc::DosWriteString(text);
  *end = '\0';
}

void PutErrorLine(const char* text) {
  size_t count = std::strlen(text);
  if (count > 80) {
    pc::StreamWrite(pc::Stream::Err, "DEBUG: Too long String\r\n");
    count = 80;
  }
  std::memcpy(ErrorLineBuffer, text, count);
  for (size_t i = count; i < 79; ++i) ErrorLineBuffer[i] = ' ';
  // Column 80 gives way to the CR: the line carries at most 79 characters.
  ErrorLineBuffer[79] = '\r';
  ErrorLineBuffer[80] = '\n';
  ErrorLineBuffer[81] = '\0';
  // Sends 79 columns, CR and LF, 81 bytes in all; the NUL stays behind.
  pc::StreamWrite(pc::Stream::Err, ErrorLineBuffer, 81);
}

}  // namespace common
