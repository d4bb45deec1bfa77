// A JSON document written as it is made, without a tree: one member or element a line,
// indented by two blanks a level, an empty object or array as {} or [], members in the order
// written. Strings are escaped (quote, backslash, control characters) and stay UTF-8; a byte
// that is not part of a UTF-8 sequence becomes U+FFFD.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/report/report_output.h"

namespace host {

class JsonWriter {
 public:
  explicit JsonWriter(ReportOutput& out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next value in an object (the program's own names: nothing to escape).
  void Key(const char* key);

  void String(std::string_view text);
  void Number(uint64_t value);
  void Number(int64_t value);
  void Number(int value) { Number(int64_t(value)); }
  void Number(unsigned value) { Number(uint64_t(value)); }
  void Bool(bool value);
  void Null();

  // Key and value in one.
  template <typename T>
  void Member(const char* key, const T& value) {
    Key(key);
    Value(value);
  }
  void MemberNull(const char* key) {
    Key(key);
    Null();
  }

  // The document's end: a new line after it.
  void End() { out_.Append('\n'); }

 private:
  static constexpr int kDeepest = 16;
  void Value(std::string_view text) { String(text); }
  void Value(const std::string& text) { String(text); }
  void Value(const char* text) { String(text); }
  void Value(bool value) { Bool(value); }
  void Value(const std::vector<std::string>& texts) {
    BeginArray();
    for (const std::string& text : texts) String(text);
    EndArray();
  }
  template <typename T>
    requires std::is_integral_v<T>
  void Value(T value) {
    if constexpr (std::is_signed_v<T>) Number(int64_t(value));
    else Number(uint64_t(value));
  }
  // Before a value: the separator and indentation its place needs.
  void Place();
  void Open(char bracket);
  void Close(char bracket);
  void Indent(int depth);

  ReportOutput& out_;
  int depth_ = 0;
  bool empty_[kDeepest] = {};  // per open level: nothing written in it yet
  bool keyed_ = false;         // a key was just written: its value follows on the line
};

}  // namespace host
