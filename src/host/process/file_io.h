// Whole-buffer reads and writes at an offset of a descriptor: they go on after EINTR and
// partial transfers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace host {

// False on an error or (reads) the end of the file.
bool ReadFully(int fd, uint8_t* out, size_t length, uint64_t offset);
bool WriteFully(int fd, const uint8_t* in, size_t length, uint64_t offset);

}  // namespace host
