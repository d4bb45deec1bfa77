#include "pc/streams.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "pc/video.h"

namespace pc {

namespace {

void Emit(StreamState& state, Stream stream, const char* bytes, size_t count) {
  if (count == 0) return;
  if (state.console) ConsoleWrite(bytes, count);
  if (state.capture) state.captured.append(bytes, count);
  if (state.sink != nullptr) state.sink->Write(stream, bytes, count);
}

// printf into a bounded buffer for the conversions the program uses (d i u x X o c s %, the
// flags - + space # 0, a width, a precision, the length modifiers hh h l ll z j t), with the C
// library's results byte for byte. Anything else ('*', floating point, %n, %p, a null %s)
// makes it give up before it has taken an argument it cannot take back.
class Formatter {
 public:
  Formatter(char* buffer, size_t size) : out_(buffer), size_(size) {}

  // The length the whole output would have (as vsnprintf), or -1 when it gave up.
  int Format(const char* format, va_list arguments) {
    for (const char* p = format; *p != 0;) {
      if (*p != '%') {
        const char* next = std::strchr(p, '%');
        const size_t run = next != nullptr ? size_t(next - p) : std::strlen(p);
        Put(p, run);
        p += run;
        continue;
      }
      ++p;
      bool left = false, plus = false, space = false, alternate = false, zero = false;
      for (;; ++p) {
        if (*p == '-') left = true;
        else if (*p == '+') plus = true;
        else if (*p == ' ') space = true;
        else if (*p == '#') alternate = true;
        else if (*p == '0') zero = true;
        else break;
      }
      int width = 0;
      for (; *p >= '0' && *p <= '9'; ++p)
        if ((width = width * 10 + (*p - '0')) > 4096) return -1;
      int precision = -1;
      if (*p == '.') {
        precision = 0;
        for (++p; *p >= '0' && *p <= '9'; ++p)
          if ((precision = precision * 10 + (*p - '0')) > 4096) return -1;
      }
      int length = 0;  // 0 int, -1 short, -2 char, 1 long, 2 long long, 3 size_t, 4 intmax_t, 5 ptrdiff_t
      if (p[0] == 'h' && p[1] == 'h') length = -2, p += 2;
      else if (p[0] == 'l' && p[1] == 'l') length = 2, p += 2;
      else if (*p == 'h') length = -1, ++p;
      else if (*p == 'l') length = 1, ++p;
      else if (*p == 'z') length = 3, ++p;
      else if (*p == 'j') length = 4, ++p;
      else if (*p == 't') length = 5, ++p;
      const char conversion = *p++;
      if (conversion == 'c' || conversion == 's' || conversion == '%') {
        if (plus || space || alternate || zero) return -1;
      } else if ((conversion == 'd' || conversion == 'i') && alternate) {
        return -1;
      }
      switch (conversion) {
        case '%':
          if (length != 0 || width != 0 || precision >= 0) return -1;
          Put("%", 1);
          break;
        case 'c': {
          if (length != 0) return -1;
          const char c = char(va_arg(arguments, int));
          Field(nullptr, 0, &c, 1, width, left, false);
          break;
        }
        case 's': {
          if (length != 0) return -1;
          const char* s = va_arg(arguments, const char*);
          if (s == nullptr) return -1;
          const size_t n = precision >= 0 ? strnlen(s, size_t(precision)) : std::strlen(s);
          Field(nullptr, 0, s, n, width, left, false);
          break;
        }
        case 'd':
        case 'i': {
          long long value = 0;
          switch (length) {
            case -2: value = static_cast<signed char>(va_arg(arguments, int)); break;
            case -1: value = static_cast<short>(va_arg(arguments, int)); break;
            case 0: value = va_arg(arguments, int); break;
            case 1: value = va_arg(arguments, long); break;
            case 2: value = va_arg(arguments, long long); break;
            case 3: value = va_arg(arguments, std::make_signed_t<size_t>); break;
            case 4: value = va_arg(arguments, intmax_t); break;
            default: value = va_arg(arguments, ptrdiff_t); break;
          }
          const unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
          const char sign = value < 0 ? '-' : plus ? '+' : space ? ' ' : 0;
          Integer(magnitude, 10, false, sign != 0 ? &sign : nullptr, sign != 0 ? 1 : 0, width, precision, left, zero);
          break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
          unsigned long long value = 0;
          switch (length) {
            case -2: value = static_cast<unsigned char>(va_arg(arguments, unsigned)); break;
            case -1: value = static_cast<unsigned short>(va_arg(arguments, unsigned)); break;
            case 0: value = va_arg(arguments, unsigned); break;
            case 1: value = va_arg(arguments, unsigned long); break;
            case 2: value = va_arg(arguments, unsigned long long); break;
            case 3: value = va_arg(arguments, size_t); break;
            case 4: value = va_arg(arguments, uintmax_t); break;
            default: value = static_cast<unsigned long long>(va_arg(arguments, ptrdiff_t)); break;
          }
          const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
          const char* prefix = nullptr;
          size_t prefixLength = 0;
          if (alternate && base == 16 && value != 0) prefix = conversion == 'X' ? "0X" : "0x", prefixLength = 2;
          if (alternate && base == 8) {
            // '#' makes the first digit a 0: at least one more digit than the value has
            int digits = 1;
            for (unsigned long long v = value; v >= 8; v /= 8) ++digits;
            if (value != 0 && precision <= digits) precision = digits + 1;
            if (value == 0 && precision == 0) precision = 1;
          }
          Integer(value, base, conversion == 'X', prefix, prefixLength, width, precision, left, zero);
          break;
        }
        default:
          return -1;
      }
    }
    if (size_ > 0) out_[used_ < size_ ? used_ : size_ - 1] = 0;
    return int(total_);
  }

 private:
  void Put(const char* bytes, size_t count) {
    if (count == 0) return;
    if (used_ + 1 < size_) {
      const size_t room = size_ - 1 - used_;
      const size_t n = count < room ? count : room;
      std::memcpy(out_ + used_, bytes, n);
      used_ += n;
    }
    total_ += count;
  }
  void Pad(char c, size_t count) {
    total_ += count;
    for (; count > 0 && used_ + 1 < size_; --count) out_[used_++] = c;
  }
  // [prefix][zeros][body] in a field of width, padded with blanks on the left or right.
  void Field(const char* prefix, size_t prefixLength, const char* body, size_t bodyLength, int width,
             bool left, bool zeroPad, size_t zeros = 0) {
    const size_t length = prefixLength + zeros + bodyLength;
    const size_t pad = size_t(width) > length ? size_t(width) - length : 0;
    if (!left && !zeroPad) Pad(' ', pad);
    Put(prefix, prefixLength);
    if (zeroPad && !left) Pad('0', pad);
    Pad('0', zeros);
    Put(body, bodyLength);
    if (left) Pad(' ', pad);
  }
  void Integer(unsigned long long value, unsigned base, bool upper, const char* prefix, size_t prefixLength,
               int width, int precision, bool left, bool zero) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* begin = end;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    if (base == 16)
      for (unsigned long long v = value; v != 0; v >>= 4) *--begin = set[v & 15];
    else if (base == 10)
      for (unsigned long long v = value; v != 0; v /= 10) *--begin = char('0' + v % 10);
    else
      for (unsigned long long v = value; v != 0; v >>= 3) *--begin = char('0' + (v & 7));
    if (value == 0 && precision != 0) *--begin = '0';
    const size_t count = size_t(end - begin);
    const size_t zeros = precision > 0 && size_t(precision) > count ? size_t(precision) - count : 0;
    Field(prefix, prefixLength, begin, count, width, left, zero && precision < 0, zeros);
  }

  char* out_;
  size_t size_;
  size_t used_ = 0;
  size_t total_ = 0;
};

}  // namespace

void StreamWrite(Stream stream, const char* bytes, size_t count) {
  if (count == 0) return;
  StreamState& state = StreamOf(stream);
  // Runs without a LF go out as they are; a LF that no CR precedes goes out as CR LF.
  const char* run = bytes;
  const char* const end = bytes + count;
  bool crBefore = state.lastWasCr;
  for (const char* p = bytes; p < end;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (lf == nullptr) break;
    if (lf > bytes) crBefore = lf[-1] == '\r';
    if (!crBefore) {
      Emit(state, stream, run, size_t(lf - run));
      run = lf;
      Emit(state, stream, "\r", 1);
    }
    p = lf + 1;
  }
  Emit(state, stream, run, size_t(end - run));
  state.lastWasCr = end[-1] == '\r';
}

void StreamWrite(Stream stream, const char* text) { StreamWrite(stream, text, std::strlen(text)); }

void StreamPrintf(Stream stream, const char* format, ...) {
  char buffer[1024];
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  int length = Formatter(buffer, sizeof buffer).Format(format, arguments);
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
