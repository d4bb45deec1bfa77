#include "format.h"

#include <cstdint>

namespace {

// Appends to the caller's buffer, keeping room for the NUL; counts what would have been written.
struct Output {
  char* buffer;
  size_t size;
  size_t length = 0;
  void Put(char c) {
    if (length + 1 < size) buffer[length] = c;
    ++length;
  }
  void Repeat(char c, int count) {
    for (; count > 0; --count) Put(c);
  }
};

struct Field {
  bool left = false, zero = false, plus = false, blank = false, alternate = false;
  int width = 0;
  int precision = -1;
};

void PutField(Output& out, const Field& field, const char* prefix, const char* digits, int count) {
  int prefixLength = 0;
  while (prefix[prefixLength] != '\0') ++prefixLength;
  const int zeros = field.precision > count ? field.precision - count : 0;
  const int body = prefixLength + zeros + count;
  const int pad = field.width > body ? field.width - body : 0;
  const bool zeroPad = field.zero && !field.left && field.precision < 0;
  if (!field.left && !zeroPad) out.Repeat(' ', pad);
  for (int i = 0; i < prefixLength; ++i) out.Put(prefix[i]);
  if (zeroPad) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  for (int i = 0; i < count; ++i) out.Put(digits[i]);
  if (field.left) out.Repeat(' ', pad);
}

void PutNumber(Output& out, const Field& field, uint64_t value, bool negative, unsigned base,
               bool upper) {
  char digits[24];
  int count = 0;
  const bool zero = value == 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Precision 0 prints nothing for the value 0.
  if (!(value == 0 && field.precision == 0)) {
    char reversed[24];
    do {
      reversed[count++] = set[value % base];
      value /= base;
    } while (value != 0);
    for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  }
  const char* prefix = negative      ? "-"
                       : field.plus   ? "+"
                       : field.blank  ? " "
                                     : "";
  if (field.alternate && base == 16 && !zero) prefix = upper ? "0X" : "0x";
  PutField(out, field, prefix, digits, count);
}

}  // namespace

namespace pcdos {

int FormatV(char* buffer, size_t size, const char* format, va_list arguments) {
  Output out{buffer, size};
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    Field field;
    for (;; ++f) {
      const char c = f[1];
      if (c == '-') field.left = true;
      else if (c == '0') field.zero = true;
      else if (c == '+') field.plus = true;
      else if (c == ' ') field.blank = true;
      else if (c == '#') field.alternate = true;
      else break;
    }
    ++f;
    if (*f == '*') {
      field.width = va_arg(arguments, int);
      if (field.width < 0) field.left = true, field.width = -field.width;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') field.width = field.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      ++f;
      field.precision = 0;
      if (*f == '*') {
        field.precision = va_arg(arguments, int);
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') field.precision = field.precision * 10 + (*f++ - '0');
      }
    }
    int longs = 0;
    int shorts = 0;
    for (; *f == 'l' || *f == 'h'; ++f) (*f == 'l' ? longs : shorts)++;
    const char conversion = *f;
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t value = longs >= 2 ? va_arg(arguments, long long)
                        : longs == 1 ? va_arg(arguments, long)
                                     : va_arg(arguments, int);
        if (longs == 0 && shorts == 1) value = int16_t(value);
        if (longs == 0 && shorts >= 2) value = int8_t(value);
        const bool negative = value < 0;
        PutNumber(out, field, negative ? 0 - uint64_t(value) : uint64_t(value), negative, 10,
                  false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value = longs >= 2 ? va_arg(arguments, unsigned long long)
                         : longs == 1 ? va_arg(arguments, unsigned long)
                                      : va_arg(arguments, unsigned);
        if (longs == 0 && shorts == 1) value = uint16_t(value);
        if (longs == 0 && shorts >= 2) value = uint8_t(value);
        PutNumber(out, field, value, false, conversion == 'u' ? 10 : 16, conversion == 'X');
        break;
      }
      case 'c': {
        const char c = char(va_arg(arguments, int));
        Field plain = field;
        plain.precision = -1;
        plain.zero = false;
        PutField(out, plain, "", &c, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (text == nullptr) text = "(null)";
        int count = 0;
        while (text[count] != '\0' && (field.precision < 0 || count < field.precision)) ++count;
        Field plain = field;
        plain.precision = -1;
        plain.zero = false;
        PutField(out, plain, "", text, count);
        break;
      }
      case '%': out.Put('%'); break;
      case '\0': --f; break;
      default: out.Put('%'); out.Put(conversion); break;
    }
  }
  if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
  return int(out.length);
}

}  // namespace pcdos
