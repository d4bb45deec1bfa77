// What an NBD disk needs of its connection to an export: its size and flags, reads, writes
// and flushes, each within a deadline. Ended (with a disconnect) when destroyed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class NbdLink {
 public:
  virtual ~NbdLink() = default;
  virtual uint64_t Size() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual bool CanFlush() const = 0;
  // length bytes at offset; false with why.
  virtual bool Read(uint64_t offset, uint8_t* out, size_t length, std::string& why) = 0;
  virtual bool Write(uint64_t offset, const uint8_t* in, size_t length, std::string& why) = 0;
  virtual bool Flush(std::string& why) = 0;
};

}  // namespace host
