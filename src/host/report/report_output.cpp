/*
 * Empties the report's buffer into a file descriptor, or onto the end of text_ when there is none,
 * and takes in text that may exceed the spare room. Room drains the buffer when a request no
 * longer fits, so AppendLong and Printf just ask for room and count what they used.
 */
#include "host/report/report_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "host/process/streams.h"
#include "pc/format.h"

namespace host {

void ReportOutput::Drain() {
  if (fd_ < 0) {
    text_.append(buffer_, used_);
    used_ = 0;
    return;
  }
  PassOutputGate();
  const char* bytes = buffer_;
  size_t count = used_;
  // Reset before writing, so the buffer is empty again however the loop ends.
  used_ = 0;
  while (count > 0) {
    const ssize_t n = write(fd_, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or failing stream loses the rest
    bytes += n;
    count -= size_t(n);
  }
}

void ReportOutput::AppendLong(std::string_view text) {
  while (!text.empty()) {
    const size_t n = text.size() < kSpare ? text.size() : kSpare;
    std::memcpy(Room(n), text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

void ReportOutput::Printf(const char* format, ...) {
  // Most lines fit into the room at hand; a longer one is formatted again in full.
  char* at = Room(kSpare);
  va_list arguments;
  va_start(arguments, format);
  const int length = pc::FormatTextV(at, kSpare, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (size_t(length) < kSpare) {
    used_ += size_t(length);
    return;
  }
  std::string whole(size_t(length) + 1, '\0');
  // The first pass used up the argument list, so it is started afresh.
  va_start(arguments, format);
  pc::FormatTextV(whole.data(), whole.size(), format, arguments);
  va_end(arguments);
  whole.resize(size_t(length));
  AppendLong(whole);
}

}  // namespace host
