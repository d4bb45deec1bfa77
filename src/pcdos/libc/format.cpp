/*
 * Formats printf-style text into a bounded buffer. FormatV copies plain characters and, at a '%',
 * lets ParseField read the flags, width, precision and length modifiers; a conversion step then
 * takes the value, and numbers and text both end in PutField, which lays out padding, prefix and
 * digits. One argument list is shared by these steps, so a * width or precision must be taken
 * before the value it belongs to. Output goes on counting after the buffer is full, which gives
 * FormatV its return value.
 */
#include "format.h"

#include <cstdint>

namespace {

// Appends to the caller's buffer, keeping room for the NUL; counts what would have been written.
struct Output {
  char* buffer;
  size_t size;
  size_t length = 0;
  void Put(char c) {
    // With size 4, "abcdef" stores abc and still counts 6; with size 0 nothing is stored.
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
  // Negative means that no precision was given, which differs from a precision of 0.
  int precision = -1;
};

void PutField(Output& out, const Field& field, const char* prefix, const char* digits, int count) {
  int prefixLength = 0;
  while (prefix[prefixLength] != '\0') ++prefixLength;
  const int zeros = field.precision > count ? field.precision - count : 0;
  const int body = prefixLength + zeros + count;
  const int pad = field.width > body ? field.width - body : 0;
  // A precision or left alignment switches zero padding off. Zeros go after the prefix and blanks
  // before it: -42 gives "-00042" for %06d and "  -00042" for %8.5d.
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
  // The longest number, a 64-bit value in base 10, has 20 digits.
  char digits[24];
  int count = 0;
  const bool zero = value == 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Precision 0 prints nothing for the value 0.
  if (!(value == 0 && field.precision == 0)) {
    char reversed[24];
    // Digits come out lowest first and are turned round below; testing at the end makes the value
    // 0 print one digit.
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

// The arguments of one call, passed on by reference to the steps that take them.
struct Arguments {
  // A va_list may be an array type, which decays when passed as a parameter; inside a struct it
  // can be passed by reference, and each step advances the same list.
  va_list list;
};

// A conversion's flags, width and precision (either may be *) and length modifiers, from f
// (after its '%'); f then stands at the conversion character.
const char* ParseField(const char* f, Arguments& a, Field& field, int& longs, int& shorts) {
  // Flags are read before the width, so in %08x the 0 is a flag and the 8 is the width.
  for (;; ++f) {
    const char c = *f;
    if (c == '-') field.left = true;
    else if (c == '0') field.zero = true;
    else if (c == '+') field.plus = true;
    else if (c == ' ') field.blank = true;
    else if (c == '#') field.alternate = true;
    else break;
  }
  if (*f == '*') {
    field.width = va_arg(a.list, int);
    if (field.width < 0) field.left = true, field.width = -field.width;
    ++f;
  } else {
    while (*f >= '0' && *f <= '9') field.width = field.width * 10 + (*f++ - '0');
  }
  if (*f == '.') {
    ++f;
    // A '.' with no digits after it means precision 0.
    field.precision = 0;
    if (*f == '*') {
      // A negative value here acts as if no precision had been given.
      field.precision = va_arg(a.list, int);
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') field.precision = field.precision * 10 + (*f++ - '0');
    }
  }
  for (; *f == 'l' || *f == 'h'; ++f) (*f == 'l' ? longs : shorts)++;
  return f;
}

void PutSigned(Output& out, const Field& field, Arguments& a, int longs, int shorts) {
  int64_t value = longs >= 2 ? va_arg(a.list, long long)
                  : longs == 1 ? va_arg(a.list, long)
                               : va_arg(a.list, int);
  // Short types arrive promoted to int, so they are fetched as int and then cut down: 300 prints
  // as 44 with %hhd.
  if (longs == 0 && shorts == 1) value = int16_t(value);
  if (longs == 0 && shorts >= 2) value = int8_t(value);
  const bool negative = value < 0;
  PutNumber(out, field, negative ? 0 - uint64_t(value) : uint64_t(value), negative, 10, false);
}

void PutUnsigned(Output& out, const Field& field, Arguments& a, int longs, int shorts, char conversion) {
  uint64_t value = longs >= 2 ? va_arg(a.list, unsigned long long)
                   : longs == 1 ? va_arg(a.list, unsigned long)
                                : va_arg(a.list, unsigned);
  if (longs == 0 && shorts == 1) value = uint16_t(value);
  if (longs == 0 && shorts >= 2) value = uint8_t(value);
  PutNumber(out, field, value, false, conversion == 'u' ? 10 : 16, conversion == 'X');
}

// %c and %s: no precision for a character, no zeros for either.
void PutText(Output& out, const Field& field, Arguments& a, char conversion) {
  Field plain = field;
  // For %s the precision only limits the count below; left in place, it would make PutField fill a
  // short text with zeros.
  plain.precision = -1;
  plain.zero = false;
  if (conversion == 'c') {
    const char c = char(va_arg(a.list, int));
    PutField(out, plain, "", &c, 1);
    return;
  }
  const char* text = va_arg(a.list, const char*);
  if (text == nullptr) text = "(null)";
  // Counting stops at the precision, so a text at least that long needs no NUL.
  int count = 0;
  while (text[count] != '\0' && (field.precision < 0 || count < field.precision)) ++count;
  PutField(out, plain, "", text, count);
}

}  // namespace

namespace pcdos {

int FormatV(char* buffer, size_t size, const char* format, va_list arguments) {
  Output out{buffer, size};
  Arguments a;
  va_copy(a.list, arguments);
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    Field field;
    int longs = 0, shorts = 0;
    // Leaves f on the conversion character, which the loop's own step then passes.
    f = ParseField(f + 1, a, field, longs, shorts);
    const char conversion = *f;
    switch (conversion) {
      case 'd':
      case 'i': PutSigned(out, field, a, longs, shorts); break;
      case 'u':
      case 'x':
      case 'X': PutUnsigned(out, field, a, longs, shorts, conversion); break;
      case 'c':
      case 's': PutText(out, field, a, conversion); break;
      case '%': out.Put('%'); break;
      // The format ended inside a conversion: stepping back lets the loop's ++f land on the NUL
      // again and stop.
      case '\0': --f; break;
      default: out.Put('%'); out.Put(conversion); break;
    }
  }
  va_end(a.list);
  // Text that was cut off gets its NUL in the last byte of the buffer.
  if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
  return int(out.length);
}

}  // namespace pcdos
