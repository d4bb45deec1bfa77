/*
 * Writes JSON straight into the report's buffer, keeping as state only the nesting depth, an empty
 * flag for each open level and a flag for a key just written. Every key, value and opening bracket
 * goes through Place first, which puts out the comma, new line and indentation its position needs.
 * A value after a key gets none of these, because Key has already started the line. Callers
 * therefore write a key followed by one value, and match each opening bracket with its closing
 * one.
 */
#include "host/report/json_writer.h"

#include <cstring>

#include "pc/format.h"

namespace host {

namespace {

// The length of the UTF-8 sequence at p (of at most left bytes), or 0 when it is not one.
size_t Utf8Length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t length;
  uint32_t least;
  // C0, C1 and F5 to FF begin no valid sequence and give 0. least is the smallest code that needs
  // this length, so overlong forms are refused further down.
  if (c >= 0xC2 && c <= 0xDF) length = 2, least = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, least = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, least = 0x10000;
  else return 0;
  if (length > left) return 0;
  // Drops the length bits of the lead byte. For E2 82 AC the mask is 0x0F, which leaves 2; the
  // loop then makes 0x82 and 0x20AC.
  uint32_t code = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

void JsonWriter::Indent(int depth) {
  char* p = out_.Room(size_t(depth) * 2);
  std::memset(p, ' ', size_t(depth) * 2);
  out_.Commit(size_t(depth) * 2);
}

void JsonWriter::Place() {
  if (keyed_) {
    keyed_ = false;
    return;
  }
  if (depth_ == 0) return;
  // A comma after the level's last value, a new line, the indentation: in one move.
  bool& empty = empty_[depth_ - 1];
  const size_t blanks = size_t(depth_) * 2;
  char* p = out_.Room(blanks + 2);
  size_t n = 0;
  if (!empty) p[n++] = ',';
  p[n++] = '\n';
  std::memset(p + n, ' ', blanks);
  out_.Commit(n + blanks);
  empty = false;
}

void JsonWriter::Open(char bracket) {
  Place();
  out_.Append(bracket);
  // Set only after Place, which has just cleared the flag of the level around this one.
  if (depth_ < kDeepest) empty_[depth_] = true;
  ++depth_;
}

void JsonWriter::Close(char bracket) {
  --depth_;
  // A level with nothing in it closes on the same line, giving {} or [].
  if (depth_ < kDeepest && !empty_[depth_]) {
    out_.Append('\n');
    Indent(depth_);
  }
  out_.Append(bracket);
}

void JsonWriter::Key(const char* key) {
  Place();
  const size_t length = std::strlen(key);
  char* p = out_.Room(length + 4);
  p[0] = '"';
  std::memcpy(p + 1, key, length);
  std::memcpy(p + 1 + length, "\": ", 3);
  out_.Commit(length + 4);
  keyed_ = true;
}

void JsonWriter::String(std::string_view text) {
  Place();
  out_.Append('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t plain = 0;  // the start of the bytes that go out as they are
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const size_t length = Utf8Length(p + i, n - i)) {
        i += length;
        continue;
      }
    }
    out_.Append(text.substr(plain, i - plain));
    switch (c) {
      case '"': out_.Append(std::string_view("\\\"")); break;
      case '\\': out_.Append(std::string_view("\\\\")); break;
      case '\b': out_.Append(std::string_view("\\b")); break;
      case '\f': out_.Append(std::string_view("\\f")); break;
      case '\n': out_.Append(std::string_view("\\n")); break;
      case '\r': out_.Append(std::string_view("\\r")); break;
      case '\t': out_.Append(std::string_view("\\t")); break;
      default:
        if (c < 0x20) out_.Printf("\\u%04x", unsigned(c));
        else out_.Append(std::string_view("\xEF\xBF\xBD"));  // U+FFFD
    }
    // Only one byte is consumed, so the scan resumes right behind it: E2 82 41 gives U+FFFD twice
    // and then A.
    plain = ++i;
  }
  out_.Append(text.substr(plain));
  out_.Append('"');
}

void JsonWriter::Number(uint64_t value) {
  Place();
  // The longest values take 20 characters, so the terminator fits too.
  constexpr size_t kRoom = 24;
  const int length = pc::FormatText(out_.Room(kRoom), kRoom, "%llu", static_cast<unsigned long long>(value));
  out_.Commit(size_t(length));
}

void JsonWriter::Number(int64_t value) {
  Place();
  constexpr size_t kRoom = 24;
  const int length = pc::FormatText(out_.Room(kRoom), kRoom, "%lld", static_cast<long long>(value));
  out_.Commit(size_t(length));
}

void JsonWriter::Bool(bool value) {
  Place();
  out_.Append(value ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::Null() {
  Place();
  out_.Append(std::string_view("null"));
}

}  // namespace host
