/*
 * Moves a whole buffer by looping over pread and pwrite, which take the offset as an argument and
 * leave the descriptor's own position alone.
 */
#include "host/process/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace host {

bool ReadFully(int fd, uint8_t* out, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = pread(fd, out, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file; out may by then hold part of the data.
    if (n <= 0) return false;
    out += n;
    length -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

bool WriteFully(int fd, const uint8_t* in, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = pwrite(fd, in, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    length -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

}  // namespace host
