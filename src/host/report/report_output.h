// The text of a report on its way out: gathered in a buffer that goes to its file whenever
// it holds 16 KiB (a long report then touches the same few pages throughout), or kept whole
// for a caller that wants the text itself. Lines and numbers are made by the program's own
// formatter (pc/format).
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace host {

class ReportOutput {
 public:
  // Written to fd as it fills; fd -1 keeps the whole text (Text()).
  explicit ReportOutput(int fd = -1) : fd_(fd) {}
  ~ReportOutput() { Flush(); }
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  void Append(std::string_view text) {
    if (text.size() > kSpare) return AppendLong(text);
    std::memcpy(Room(kSpare), text.data(), text.size());
    used_ += text.size();
  }
  void Append(char c) { *Room(1) = c, ++used_; }
  // As printf would write it.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // At least count bytes to write into (count at most kSpare); Commit says how many were.
  char* Room(size_t count) {
    if (used_ + count > sizeof buffer_) Drain();
    return buffer_ + used_;
  }
  void Commit(size_t count) { used_ += count; }
  static constexpr size_t kSpare = 512;

  // The whole text, without a file.
  const std::string& Text() {
    Drain();
    return text_;
  }
  // Hands what is gathered to the file, or to the text without one.
  void Flush() { Drain(); }

 private:
  static constexpr size_t kChunk = 16384;
  void Drain();
  void AppendLong(std::string_view text);

  int fd_;
  size_t used_ = 0;
  char buffer_[kChunk + kSpare];
  std::string text_;  // without a file: everything drained so far
};

}  // namespace host
