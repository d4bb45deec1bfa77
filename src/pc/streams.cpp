#include "pc/streams.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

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

// printf for the conversions the program uses (d i u x X o c s %, the flags - + space # 0, a
// width, a precision, the length modifiers hh h l ll z j t), with the C library's results
// byte for byte. A format is taken apart once and kept (the program prints a few formats many
// times); one with anything else ('*', floating point, %n, %p, '$') is left to the C library.

struct Conversion {
  uint16_t literalBegin = 0, literalLength = 0;  // the format's text before the conversion
  char conversion = 0;                            // 0: none (the text ends in a "%%")
  int8_t length = 0;  // 0 int, -1 short, -2 char, 1 long, 2 long long, 3 size_t, 4 intmax_t, 5 ptrdiff_t
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int16_t width = 0, precision = -1;
};

constexpr size_t kLongestFormat = 191;
constexpr size_t kMostConversions = 16;

struct CompiledFormat {
  const char* pointer = nullptr;
  char text[kLongestFormat + 1] = {};
  bool usable = false;  // false: the C library formats it
  uint8_t count = 0;
  Conversion conversions[kMostConversions];
  uint16_t tailBegin = 0, tailLength = 0;
};

// Takes format apart; false when it has something the formatter leaves to the C library.
bool Compile(const char* format, CompiledFormat& out) {
  out.count = 0;
  size_t literal = 0;
  size_t i = 0;
  while (format[i] != 0) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    if (out.count == kMostConversions) return false;
    Conversion& c = out.conversions[out.count++];
    c = Conversion{};
    c.literalBegin = uint16_t(literal);
    if (format[i + 1] == '%') {  // the literal keeps one '%'
      c.literalLength = uint16_t(i + 1 - literal);
      i += 2;
      literal = i;
      continue;
    }
    c.literalLength = uint16_t(i - literal);
    ++i;
    for (;; ++i) {
      const char f = format[i];
      if (f == '-') c.left = true;
      else if (f == '+') c.plus = true;
      else if (f == ' ') c.space = true;
      else if (f == '#') c.alternate = true;
      else if (f == '0') c.zero = true;
      else break;
    }
    int width = 0;
    for (; format[i] >= '0' && format[i] <= '9'; ++i)
      if ((width = width * 10 + (format[i] - '0')) > 4096) return false;
    int precision = -1;
    if (format[i] == '.') {
      precision = 0;
      for (++i; format[i] >= '0' && format[i] <= '9'; ++i)
        if ((precision = precision * 10 + (format[i] - '0')) > 4096) return false;
    }
    c.width = int16_t(width);
    c.precision = int16_t(precision);
    if (format[i] == 'h' && format[i + 1] == 'h') c.length = -2, i += 2;
    else if (format[i] == 'l' && format[i + 1] == 'l') c.length = 2, i += 2;
    else if (format[i] == 'h') c.length = -1, ++i;
    else if (format[i] == 'l') c.length = 1, ++i;
    else if (format[i] == 'z') c.length = 3, ++i;
    else if (format[i] == 'j') c.length = 4, ++i;
    else if (format[i] == 't') c.length = 5, ++i;
    c.conversion = format[i];
    switch (c.conversion) {
      case 'c':
      case 's':
        if (c.length != 0 || c.plus || c.space || c.alternate || c.zero) return false;
        break;
      case 'd':
      case 'i':
        if (c.alternate) return false;
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        break;
      default:
        return false;
    }
    ++i;
    literal = i;
  }
  out.tailBegin = uint16_t(literal);
  out.tailLength = uint16_t(i - literal);
  return true;
}

// The output of one call: at most size - 1 bytes kept, and a terminating NUL; total counts
// all that would have been written.
class Output {
 public:
  Output(char* buffer, size_t size) : p_(buffer), limit_(buffer + size - 1) {}

  void Put(const char* bytes, size_t count) {
    if (count == 0) return;
    total_ += count;
    const size_t room = size_t(limit_ - p_);
    if (count > room) count = room;
    std::memcpy(p_, bytes, count);
    p_ += count;
  }
  void Fill(char c, size_t count) {
    total_ += count;
    for (; count > 0 && p_ < limit_; --count) *p_++ = c;
  }
  // [prefix][zeros][body] in a field of width, padded with blanks on the left or right, or
  // with zeros between prefix and body.
  void Field(const char* prefix, size_t prefixLength, const char* body, size_t bodyLength, int width,
             bool left, bool zeroPad, size_t zeros) {
    const size_t length = prefixLength + zeros + bodyLength;
    const size_t pad = size_t(width) > length ? size_t(width) - length : 0;
    if (!left && !zeroPad) Fill(' ', pad);
    Put(prefix, prefixLength);
    if (zeroPad && !left) Fill('0', pad);
    Fill('0', zeros);
    Put(body, bodyLength);
    if (left) Fill(' ', pad);
  }
  void Integer(unsigned long long value, const Conversion& c, const char* prefix, size_t prefixLength,
               int precision) {
    // The whole field built backwards in one buffer: digits, zeros, prefix, blanks.
    char field[64];
    char* const end = field + sizeof field;
    char* begin = end;
    if (c.conversion == 'x' || c.conversion == 'X') {
      const char* set = c.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      for (unsigned long long v = value; v != 0; v >>= 4) *--begin = set[v & 15];
    } else if (c.conversion == 'o') {
      for (unsigned long long v = value; v != 0; v >>= 3) *--begin = char('0' + (v & 7));
    } else {
      for (unsigned long long v = value; v != 0; v /= 10) *--begin = char('0' + v % 10);
    }
    if (value == 0 && precision != 0) *--begin = '0';
    const size_t count = size_t(end - begin);
    const size_t zeros = precision > 0 && size_t(precision) > count ? size_t(precision) - count : 0;
    if (precision > 40 || c.width > 60)
      return Field(prefix, prefixLength, begin, count, c.width, c.left, c.zero && precision < 0, zeros);
    for (size_t k = 0; k < zeros; ++k) *--begin = '0';
    const auto length = [&] { return size_t(end - begin) + prefixLength; };
    if (c.zero && precision < 0 && !c.left)
      while (length() < size_t(c.width)) *--begin = '0';
    for (size_t k = prefixLength; k > 0; --k) *--begin = prefix[k - 1];
    if (!c.left)
      while (size_t(end - begin) < size_t(c.width)) *--begin = ' ';
    const size_t written = size_t(end - begin);
    Put(begin, written);
    if (c.left && written < size_t(c.width)) Fill(' ', size_t(c.width) - written);
  }
  int Finish() {
    *p_ = 0;
    return int(total_);
  }

 private:
  char* p_;
  char* limit_;
  size_t total_ = 0;
};

// Formats with a compiled format; -1 when a %s argument is null (the C library's business).
int Run(const CompiledFormat& f, char* buffer, size_t size, va_list arguments) {
  Output out(buffer, size);
  for (size_t k = 0; k < f.count; ++k) {
    const Conversion& c = f.conversions[k];
    out.Put(f.text + c.literalBegin, c.literalLength);
    switch (c.conversion) {
      case 0:
        break;
      case 'c': {
        const char ch = char(va_arg(arguments, int));
        out.Field(nullptr, 0, &ch, 1, c.width, c.left, false, 0);
        break;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (text == nullptr) return -1;
        const size_t n = c.precision >= 0 ? strnlen(text, size_t(c.precision)) : std::strlen(text);
        out.Field(nullptr, 0, text, n, c.width, c.left, false, 0);
        break;
      }
      case 'd':
      case 'i': {
        long long value = 0;
        switch (c.length) {
          case -2: value = static_cast<signed char>(va_arg(arguments, int)); break;
          case -1: value = static_cast<short>(va_arg(arguments, int)); break;
          case 0: value = va_arg(arguments, int); break;
          case 1: value = va_arg(arguments, long); break;
          case 2: value = va_arg(arguments, long long); break;
          case 3: value = va_arg(arguments, std::make_signed_t<size_t>); break;
          case 4: value = va_arg(arguments, intmax_t); break;
          default: value = va_arg(arguments, ptrdiff_t); break;
        }
        const unsigned long long magnitude =
            value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
        const char sign = value < 0 ? '-' : c.plus ? '+' : c.space ? ' ' : 0;
        out.Integer(magnitude, c, &sign, sign != 0 ? 1 : 0, c.precision);
        break;
      }
      default: {  // u x X o
        unsigned long long value = 0;
        switch (c.length) {
          case -2: value = static_cast<unsigned char>(va_arg(arguments, unsigned)); break;
          case -1: value = static_cast<unsigned short>(va_arg(arguments, unsigned)); break;
          case 0: value = va_arg(arguments, unsigned); break;
          case 1: value = va_arg(arguments, unsigned long); break;
          case 2: value = va_arg(arguments, unsigned long long); break;
          case 3: value = va_arg(arguments, size_t); break;
          case 4: value = va_arg(arguments, uintmax_t); break;
          default: value = static_cast<unsigned long long>(va_arg(arguments, ptrdiff_t)); break;
        }
        const char* prefix = nullptr;
        size_t prefixLength = 0;
        int precision = c.precision;
        if (c.alternate && value != 0 && c.conversion != 'o' && c.conversion != 'u')
          prefix = c.conversion == 'X' ? "0X" : "0x", prefixLength = 2;
        if (c.alternate && c.conversion == 'o') {
          // '#' makes the first digit a 0: at least one more digit than the value has
          int digits = 1;
          for (unsigned long long v = value; v >= 8; v /= 8) ++digits;
          if (value != 0 && precision <= digits) precision = digits + 1;
          if (value == 0 && precision == 0) precision = 1;
        }
        out.Integer(value, c, prefix, prefixLength, precision);
        break;
      }
    }
  }
  out.Put(f.text + f.tailBegin, f.tailLength);
  return out.Finish();
}

// The formats met most recently, found by address and checked by content.
CompiledFormat formats[8];
size_t nextFormat = 0;

const CompiledFormat* FindFormat(const char* format) {
  for (const CompiledFormat& f : formats)
    if (f.pointer == format && std::strcmp(f.text, format) == 0) return &f;
  const size_t length = std::strlen(format);
  if (length > kLongestFormat) return nullptr;
  CompiledFormat& f = formats[nextFormat];
  nextFormat = (nextFormat + 1) % (sizeof formats / sizeof formats[0]);
  f.pointer = format;
  std::memcpy(f.text, format, length + 1);
  f.usable = Compile(f.text, f);
  return &f;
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
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  const CompiledFormat* compiled = FindFormat(format);
  int length = compiled != nullptr && compiled->usable ? Run(*compiled, buffer, sizeof buffer, arguments) : -1;
  if (length < 0) length = std::vsnprintf(buffer, sizeof buffer, format, again);
  va_end(again);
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
