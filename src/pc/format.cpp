#include "pc/format.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace pc {

namespace {

// printf for the conversions the program uses (d i u x X o c s %, the flags - + space # 0, a
// width, a precision, the length modifiers hh h l ll z j t), with the C library's results
// byte for byte. A format is taken apart once and kept, found again by its address (the
// program prints a few formats many times); one with anything else ('*', floating point, %n,
// %p, '$', ...) is left to the C library.

struct Conversion {
  uint8_t literalBegin = 0, literalLength = 0;  // the format's text before the conversion
  char conversion = 0;  // d u x X o c s (i becomes d); 0: none (the text ends in a "%%")
  // 0 int, -1 short, -2 char, 1 long, 2 long long, 3 size_t, 4 intmax_t, 5 ptrdiff_t
  int8_t length = 0;
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  bool zeroPad = false;  // pads with zeros between sign and digits: 0 without - and precision
  int16_t width = 0, precision = -1;
  uint16_t minDigits = 0;  // the precision of a number, 0 when it has none
  // The common numbers, right-aligned without flags, have a road of their own: d ld, u X x,
  // lu lX lx.
  enum class Plain : uint8_t {
    No,
    Int,
    Long,
    Unsigned,
    UnsignedHex,
    UnsignedHexLower,
    UnsignedLong,
    UnsignedLongHex,
    UnsignedLongHexLower
  } plain = Plain::No;
  // A hex number in a field no wider than its precision of 1 to 8 digits: exactly that many
  // digits whenever the value has no more.
  bool fixedHex = false;
  uint16_t most = 0;  // the most bytes of the literal and a plain number together
};

// The pieces of one call's text go into a scratch buffer with room to spare past its end,
// by moves of a fixed size that may run past a piece (the next piece, or nothing that is
// handed out, covers those bytes). A text that would not fit is the C library's business.
constexpr size_t kSpare = 32;
constexpr size_t kScratchSize = 1024 + 2 * kSpare;

constexpr size_t kLongestFormat = 191;
constexpr size_t kMostConversions = 16;

struct CompiledFormat {
  bool usable = false;            // false: the C library formats it
  uint8_t count = 0;
  uint8_t tailBegin = 0, tailLength = 0;
  Conversion conversions[kMostConversions];
  char text[kLongestFormat + 1 + kSpare] = {};  // room to copy literals as padded pieces
};

// The flags, width, precision and length modifier of the conversion at format + i (after its
// '%'), and its conversion character; i then stands after it. False for what the formatter
// leaves to the C library.
bool ParseConversion(const char* format, size_t& i, Conversion& c) {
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
  c.zeroPad = c.zero && !c.left && precision < 0;
  if (format[i] == 'h' && format[i + 1] == 'h') c.length = -2, i += 2;
  else if (format[i] == 'l' && format[i + 1] == 'l') c.length = 2, i += 2;
  else if (format[i] == 'h') c.length = -1, ++i;
  else if (format[i] == 'l') c.length = 1, ++i;
  else if (format[i] == 'z') c.length = 3, ++i;
  else if (format[i] == 'j') c.length = 4, ++i;
  else if (format[i] == 't') c.length = 5, ++i;
  c.conversion = format[i++];
  switch (c.conversion) {
    case 'c':
    case 's': return c.length == 0 && !c.plus && !c.space && !c.alternate && !c.zero;
    case 'i': c.conversion = 'd'; [[fallthrough]];
    case 'd': return !c.alternate;
    case 'u':
    case 'x':
    case 'X':
    case 'o': return true;
    default: return false;
  }
}

// The road of a parsed conversion: a plain number or a fixed-width hex one where it can, and
// the most bytes it and its literal take.
void ChooseRoad(Conversion& c) {
  const int width = c.width, precision = c.precision;
  c.minDigits = uint16_t(precision < 0 ? 0 : precision);
  if (c.conversion != 'c' && c.conversion != 's' && c.conversion != 'o' && !c.left && !c.plus &&
      !c.space && !c.alternate && !c.zeroPad && (c.length == 0 || c.length == 1)) {
    using Plain = Conversion::Plain;
    const bool isLong = c.length == 1;
    switch (c.conversion) {
      case 'd': c.plain = isLong ? Plain::Long : Plain::Int; break;
      case 'u': c.plain = isLong ? Plain::UnsignedLong : Plain::Unsigned; break;
      case 'X': c.plain = isLong ? Plain::UnsignedLongHex : Plain::UnsignedHex; break;
      default: c.plain = isLong ? Plain::UnsignedLongHexLower : Plain::UnsignedHexLower; break;
    }
    c.fixedHex = (c.conversion == 'X' || c.conversion == 'x') && precision >= 1 && precision <= 8 &&
                 width <= precision;
  }
  c.most = c.literalLength;
  if (c.plain != Conversion::Plain::No) {
    const int digits = (c.minDigits > 20 ? c.minDigits : 20) + 1;
    c.most = uint16_t(c.most + (width > digits ? width : digits));
  }
}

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
    c.literalBegin = uint8_t(literal);
    if (format[i + 1] == '%') {  // the literal keeps one '%'
      c.literalLength = uint8_t(i + 1 - literal);
      i += 2;
      literal = i;
      continue;
    }
    c.literalLength = uint8_t(i - literal);
    ++i;
    if (!ParseConversion(format, i, c)) return false;
    ChooseRoad(c);
    literal = i;
  }
  out.tailBegin = uint8_t(literal);
  out.tailLength = uint8_t(i - literal);
  return true;
}

// Blanks or zeros, as many as count; up to 16 in one move.
inline char* Fill(char* p, char c, size_t count) {
  static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static constexpr char kZeros[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                      '0', '0', '0', '0', '0', '0', '0', '0'};
  if (count <= 16) std::memcpy(p, c == ' ' ? kBlanks : kZeros, 16);
  else std::memset(p, c, count);
  return p + count;
}

// A piece whose source has kSpare readable bytes after it (a literal of a kept format, digits).
inline char* CopyPadded(char* p, const char* from, size_t count) {
  if (count <= kSpare) std::memcpy(p, from, kSpare);
  else std::memcpy(p, from, count);
  return p + count;
}

// A piece of which no byte past its end may be read (a %s argument): overlapping moves.
inline char* CopyExact(char* p, const char* from, size_t count) {
  if (count >= 8) {
    if (count > 16) {
      std::memcpy(p, from, count);
    } else {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + count - 8, 8);
      std::memcpy(p, &head, 8);
      std::memcpy(p + count - 8, &tail, 8);
    }
  } else if (count >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(p, &head, 4);
    std::memcpy(p + count - 4, &tail, 4);
  } else if (count > 0) {  // 1 to 3 bytes: the first, the middle and the last
    const char first = from[0], middle = from[count / 2], last = from[count - 1];
    p[0] = first, p[count / 2] = middle, p[count - 1] = last;
  }
  return p + count;
}

// "00" to "99", and "00" to "FF" / "ff".
struct DigitPairs {
  char decimal[200], upper[512], lower[512];
  constexpr DigitPairs() : decimal(), upper(), lower() {
    for (int i = 0; i < 100; ++i)
      decimal[2 * i] = char('0' + i / 10), decimal[2 * i + 1] = char('0' + i % 10);
    for (int i = 0; i < 256; ++i) {
      upper[2 * i] = "0123456789ABCDEF"[i >> 4], upper[2 * i + 1] = "0123456789ABCDEF"[i & 15];
      lower[2 * i] = "0123456789abcdef"[i >> 4], lower[2 * i + 1] = "0123456789abcdef"[i & 15];
    }
  }
};
constexpr DigitPairs kPairs;

// The digits of value, written backwards from end, two at a time; the first is returned.
template <typename U>
[[gnu::always_inline]] inline char* DecimalDigits(char* end, U value) {
  while (value >= 100) {
    const U rest = value / 100;
    end -= 2;
    std::memcpy(end, kPairs.decimal + 2 * unsigned(value - rest * 100), 2);
    value = rest;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kPairs.decimal + 2 * unsigned(value), 2);
  } else {
    *--end = char('0' + unsigned(value));
  }
  return end;
}

template <typename U>
[[gnu::always_inline]] inline char* HexDigits(char* end, U value, const char* pairs) {
  while (value >= 0x100) {
    end -= 2;
    std::memcpy(end, pairs + 2 * unsigned(value & 0xFF), 2);
    value >>= 8;
  }
  if (value >= 0x10) {
    end -= 2;
    std::memcpy(end, pairs + 2 * unsigned(value), 2);
  } else {
    *--end = pairs[2 * unsigned(value) + 1];
  }
  return end;
}

// The digits of value in the base of conversion, backwards from end; the first is returned.
char* Digits(char* end, unsigned long long value, char conversion) {
  const bool narrow = value <= UINT32_MAX;
  switch (conversion) {
    case 'x':
    case 'X': {
      const char* pairs = conversion == 'X' ? kPairs.upper : kPairs.lower;
      return narrow ? HexDigits(end, uint32_t(value), pairs) : HexDigits(end, value, pairs);
    }
    case 'o':
      do *--end = char('0' + (value & 7));
      while ((value >>= 3) != 0);
      return end;
    default: return narrow ? DecimalDigits(end, uint32_t(value)) : DecimalDigits(end, value);
  }
}

// The eight hex digits of value, leading zeros included, made at once in one word (a byte per
// nibble, then '0'..'9' or letter..), the first digit in the byte that comes first in memory.
inline uint64_t HexWord(uint32_t value, char letter) {
  uint64_t v = value;
  v = ((v << 16) | v) & 0x0000FFFF0000FFFFULL;
  v = ((v << 8) | v) & 0x00FF00FF00FF00FFULL;
  v = ((v << 4) | v) & 0x0F0F0F0F0F0F0F0FULL;  // the first digit in the high byte
  const uint64_t letters = ((v + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
  v += 0x3030303030303030ULL + letters * uint8_t(letter - '0' - 10);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

template <char Kind, typename U>
[[gnu::always_inline]] inline char* NumberDigits(char* end, U value) {
  if constexpr (sizeof(U) > sizeof(uint32_t)) {
    if (value <= UINT32_MAX) return NumberDigits<Kind>(end, uint32_t(value));
  }
  if constexpr (Kind == 'X') return HexDigits(end, value, kPairs.upper);
  else if constexpr (Kind == 'x') return HexDigits(end, value, kPairs.lower);
  else return DecimalDigits(end, value);
}

// A number right-aligned without flags: [blanks][-][zeros][digits] (the caller has seen that
// the most it can be fits).
template <char Kind, typename T>
[[gnu::always_inline]] inline char* PlainNumber(char* p, const Conversion& c, T value) {
  using U = std::make_unsigned_t<T>;
  if constexpr (Kind == 'X' || Kind == 'x') {
    const size_t n = c.minDigits;
    if (c.fixedHex && (uint64_t(value) >> (4 * n)) == 0) {
      if (n == 2) {
        std::memcpy(p, (Kind == 'X' ? kPairs.upper : kPairs.lower) + 2 * unsigned(value), 2);
      } else {
        // The last n of the eight digits.
        uint64_t word = HexWord(uint32_t(value), Kind == 'X' ? 'A' : 'a');
        if constexpr (std::endian::native == std::endian::little) word >>= 8 * (8 - n);
        else word <<= 8 * (8 - n);
        std::memcpy(p, &word, 8);
      }
      return p + n;
    }
  }
  const bool negative = std::is_signed_v<T> && value < 0;
  const U magnitude = negative ? U(0) - U(value) : U(value);
  char digits[24 + kSpare];
  char* const end = digits + 24;
  const char* first = magnitude == 0 && c.precision == 0 ? end : NumberDigits<Kind>(end, magnitude);
  const size_t count = size_t(end - first);
  const size_t shown = count > c.minDigits ? count : c.minDigits;
  const size_t body = shown + (negative ? 1 : 0);
  const size_t total = body > size_t(c.width) ? body : size_t(c.width);
  p = Fill(p, ' ', total - body);
  *p = '-';
  p += negative ? 1 : 0;
  p = Fill(p, '0', shown - count);
  return CopyPadded(p, first, count);
}

// The arguments of one call, passed on by reference to the steps that take them.
struct Arguments {
  va_list list;
};

// %c and %s in their field; null when the C library must (a null %s, no room before last).
char* TextConversion(char* p, const char* last, const Conversion& c, Arguments& a) {
  char ch = 0;
  const char* text = &ch;
  size_t n = 1;
  if (c.conversion == 'c') {
    ch = char(va_arg(a.list, int));
  } else {
    text = va_arg(a.list, const char*);
    if (text == nullptr) return nullptr;
    n = c.precision >= 0 ? strnlen(text, size_t(c.precision)) : std::strlen(text);
  }
  const size_t width = size_t(c.width);
  const size_t pad = width > n ? width - n : 0;
  if (pad + n > size_t(last - p)) return nullptr;
  if (!c.left && pad != 0) p = Fill(p, ' ', pad);
  p = CopyExact(p, text, n);
  if (c.left && pad != 0) p = Fill(p, ' ', pad);
  return p;
}

// The argument of a d conversion by its length modifier, as a magnitude and its sign.
unsigned long long SignedArgument(const Conversion& c, Arguments& a, bool& negative) {
  long long v = 0;
  switch (c.length) {
    case -2: v = static_cast<signed char>(va_arg(a.list, int)); break;
    case -1: v = static_cast<short>(va_arg(a.list, int)); break;
    case 0: v = va_arg(a.list, int); break;
    case 1: v = va_arg(a.list, long); break;
    case 2: v = va_arg(a.list, long long); break;
    case 3: v = va_arg(a.list, std::make_signed_t<size_t>); break;
    case 4: v = va_arg(a.list, intmax_t); break;
    default: v = va_arg(a.list, ptrdiff_t); break;
  }
  negative = v < 0;
  return v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
}

// The argument of a u x X o conversion by its length modifier.
unsigned long long UnsignedArgument(const Conversion& c, Arguments& a) {
  switch (c.length) {
    case -2: return static_cast<unsigned char>(va_arg(a.list, unsigned));
    case -1: return static_cast<unsigned short>(va_arg(a.list, unsigned));
    case 0: return va_arg(a.list, unsigned);
    case 1: return va_arg(a.list, unsigned long);
    case 2: return va_arg(a.list, unsigned long long);
    case 3: return va_arg(a.list, size_t);
    case 4: return va_arg(a.list, uintmax_t);
    default: return static_cast<unsigned long long>(va_arg(a.list, ptrdiff_t));
  }
}

// A number with its flags, precision and field; null when there is no room before last.
char* NumberConversion(char* p, const char* last, const Conversion& c, Arguments& a) {
  unsigned long long value = 0;
  char prefix[2] = {0, 0};
  size_t prefixLength = 0;
  if (c.conversion == 'd') {
    bool negative = false;
    value = SignedArgument(c, a, negative);
    prefix[0] = negative ? '-' : c.plus ? '+' : c.space ? ' ' : 0;
    prefixLength = prefix[0] != 0 ? 1 : 0;
  } else {
    value = UnsignedArgument(c, a);
  }
  // The digits end kSpare bytes before the end of the array, so that they copy as a padded
  // piece.
  char digits[24 + kSpare];
  char* const end = digits + 24;
  // Precision 0 prints no digit for the value 0.
  const char* first = value == 0 && c.precision == 0 ? end : Digits(end, value, c.conversion);
  const size_t count = size_t(end - first);
  size_t zeros = size_t(c.precision) > count && c.precision > 0 ? size_t(c.precision) - count : 0;
  if (c.alternate) {
    if (c.conversion == 'o') {
      if (zeros == 0 && (count == 0 || *first != '0')) zeros = 1;  // the first digit a 0
    } else if (value != 0 && c.conversion != 'u') {
      prefix[0] = '0', prefix[1] = c.conversion, prefixLength = 2;
    }
  }
  const size_t width = size_t(c.width);
  const size_t length = prefixLength + zeros + count;
  size_t pad = width > length ? width - length : 0;
  if (c.zeroPad) zeros += pad, pad = 0;
  if (pad + length > size_t(last - p)) return nullptr;
  if (!c.left && pad != 0) p = Fill(p, ' ', pad);
  std::memcpy(p, prefix, 2);
  p += prefixLength;
  if (zeros != 0) p = Fill(p, '0', zeros);
  p = CopyPadded(p, first, count);
  if (c.left && pad != 0) p = Fill(p, ' ', pad);
  return p;
}

// Formats with a compiled format into scratch (kScratchSize bytes); the length of the text,
// or -1 when the C library must (a null %s, a text too long for the scratch buffer).
int Run(const CompiledFormat& f, char* scratch, Arguments& a) {
  char* p = scratch;
  char* const last = scratch + kScratchSize - kSpare;  // no piece goes past this
  for (const Conversion *each = f.conversions, *const stop = each + f.count; each != stop; ++each) {
    const Conversion& c = *each;
    if (c.most > size_t(last - p)) return -1;
    p = CopyPadded(p, f.text + c.literalBegin, c.literalLength);
    using Plain = Conversion::Plain;
    switch (c.plain) {
      case Plain::No: break;
      case Plain::Int: p = PlainNumber<'d'>(p, c, va_arg(a.list, int)); continue;
      case Plain::Long: p = PlainNumber<'d'>(p, c, va_arg(a.list, long)); continue;
      case Plain::Unsigned: p = PlainNumber<'u'>(p, c, va_arg(a.list, unsigned)); continue;
      case Plain::UnsignedHex: p = PlainNumber<'X'>(p, c, va_arg(a.list, unsigned)); continue;
      case Plain::UnsignedHexLower: p = PlainNumber<'x'>(p, c, va_arg(a.list, unsigned)); continue;
      case Plain::UnsignedLong: p = PlainNumber<'u'>(p, c, va_arg(a.list, unsigned long)); continue;
      case Plain::UnsignedLongHex:
        p = PlainNumber<'X'>(p, c, va_arg(a.list, unsigned long));
        continue;
      case Plain::UnsignedLongHexLower:
        p = PlainNumber<'x'>(p, c, va_arg(a.list, unsigned long));
        continue;
    }
    if (c.conversion == 0) continue;
    p = c.conversion == 'c' || c.conversion == 's' ? TextConversion(p, last, c, a)
                                                   : NumberConversion(p, last, c, a);
    if (p == nullptr) return -1;
  }
  if (f.tailLength > size_t(last - p)) return -1;
  p = CopyPadded(p, f.text + f.tailBegin, f.tailLength);
  return int(p - scratch);
}

// The formats met so far, found by address (open addressing) and checked by content, since a
// buffer may hold another format at the same address. The compiled formats lie side by side
// in the order first met, so that the few a run uses share a page or two. When most slots
// are taken, all are given up and the table starts again.
constexpr size_t kSlots = 64;
constexpr size_t kMostKept = 48;
struct Slot {
  const char* pointer = nullptr;  // nullptr: a free slot
  CompiledFormat* compiled = nullptr;
};
Slot slots[kSlots];
CompiledFormat formats[kMostKept];
size_t kept = 0;

const CompiledFormat* FindFormat(const char* format) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(format);
  size_t slot = (address ^ (address >> 6) ^ (address >> 12)) % kSlots;
  for (; slots[slot].pointer != nullptr; slot = (slot + 1) % kSlots)
    if (slots[slot].pointer == format) break;
  Slot& s = slots[slot];
  if (s.pointer == format && std::strcmp(s.compiled->text, format) == 0) return s.compiled;
  const size_t length = std::strlen(format);
  if (length > kLongestFormat) return nullptr;
  if (s.pointer == nullptr) {
    if (kept == kMostKept) {
      for (Slot& each : slots) each = Slot{};
      kept = 0;
      return FindFormat(format);
    }
    s.compiled = &formats[kept++];
  }
  CompiledFormat* f = s.compiled;
  s.pointer = format;
  std::memcpy(f->text, format, length + 1);
  f->usable = Compile(f->text, *f);
  return f;
}

}  // namespace

int FormatTextV(char* buffer, size_t size, const char* format, va_list arguments) {
  const CompiledFormat* compiled = FindFormat(format);
  if (compiled != nullptr && compiled->usable) {
    Arguments again;
    va_copy(again.list, arguments);
    char scratch[kScratchSize];
    const int length = Run(*compiled, scratch, again);
    va_end(again.list);
    if (length >= 0) {
      if (size != 0) {
        const size_t kept = size_t(length) < size ? size_t(length) : size - 1;
        std::memcpy(buffer, scratch, kept);
        buffer[kept] = 0;
      }
      return length;
    }
  }
  return std::vsnprintf(buffer, size, format, arguments);
}

int FormatText(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = FormatTextV(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

}  // namespace pc
