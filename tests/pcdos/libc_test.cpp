// The DOS build's own formatting and 64-bit division, compiled for this host and checked
// against the host's C library and CPU.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pcdos/libc/division.h"
#include "pcdos/libc/format.h"

namespace {

// Returns "length:text", so one comparison checks both the returned length and the buffer. The '#'
// fill makes bytes that were never written recognisable. With size 0 no terminator can be
// expected, so the buffer is not read; size must not exceed 256.
std::string Format(size_t size, const char* format, ...) {
  char buffer[256];
  std::memset(buffer, '#', sizeof buffer);
  va_list arguments;
  va_start(arguments, format);
  const int length = pcdos::FormatV(buffer, size, format, arguments);
  va_end(arguments);
  return std::to_string(length) + ":" + std::string(buffer, size > 0 ? std::strlen(buffer) : 0);
}

// Passes the same format and arguments to both formatters, so the expected text is never written
// by hand. Use only conversions that both define, with results shorter than 256 characters.
template <typename... Arguments>
void ExpectAsHost(const char* format, Arguments... arguments) {
  char expected[256];
  const int length = std::snprintf(expected, sizeof expected, format, arguments...);
  EXPECT_EQ(Format(sizeof expected, format, arguments...),
            std::to_string(length) + ":" + expected)
      << format;
}

TEST(DosFormat, ConversionsFlagsWidthsAndPrecisionsAsTheHostLibrary) {
  // The conversions the program uses.
  ExpectAsHost("[%2.2X|%2X|%2x]", 0x7, 0xAB, 0xc);
  ExpectAsHost("[%8.8lX|%8lX]", 0x1234abcdUL, 0xFUL);
  ExpectAsHost("[%2.0lX|%2.0lX]", 0UL, 0x1UL);  // precision 0: the value 0 prints nothing
  // Width is only a minimum: 123456789 under %6ld still prints all nine digits.
  ExpectAsHost("[%7lu|%4lu|%8lu|%6ld|%6ld]", 4294967295UL, 3UL, 0UL, -12345L, 123456789L);
  // INT_MIN is included because its magnitude does not fit in an int.
  ExpectAsHost("[%d|%2d|%3d|%4d|%d]", -1, 5, -42, 12345, INT_MIN);
  ExpectAsHost("[%s|%4s|%6s|%8s|%2s|%19.19s]", "", "ab", "abcdefg", "x", "",
               "a text longer than nineteen");
  // The rest of what the small library knows.
  ExpectAsHost("[%-6d|%06d|%-06d|%+d|% d|%+d]", 42, -42, 7, 3, 3, -3);
  // The value 0 gets no 0x prefix even with the # flag.
  ExpectAsHost("[%#x|%#X|%#x|%x]", 255u, 255u, 0u, 0xFFFFFFFFu);
  // A precision switches the 0 flag off: %05.2d of 1 gives three blanks and then 01.
  ExpectAsHost("[%5.3d|%-5.3d|%.0d|%05.2d]", 7, -7, 0, 1);
  // The length modifiers cut the value down: 70000 becomes 70000 - 65536 = 4464, 300 becomes 44
  // and 511 becomes ff.
  ExpectAsHost("[%hd|%hu|%hhd|%hhx]", 70000, 70000, 300, 511);
  ExpectAsHost("[%llu|%lld|%llX]", 18446744073709551615ULL, -9223372036854775807LL - 1,
               0x0123456789ABCDEFULL);
  ExpectAsHost("[%c|%3c|%-3c|%%|%*d|%-*d|%.*s]", 'A', 'b', 'c', 5, 1, 4, 2, 3, "abcdef");
}

TEST(DosFormat, ABufferTooSmallHoldsThePrefixAndTheLengthIsTheWholeText) {
  // The whole text "abc-12345" has 9 characters; 6 bytes hold five of them and the terminator.
  EXPECT_EQ(Format(6, "%s-%d", "abc", 12345), "9:abc-1");
  EXPECT_EQ(Format(1, "%d", 7), "1:");
  EXPECT_EQ(Format(0, "%d", 7), "1:");  // nothing written at all
  // The full text is five blanks and 0AB, so the three characters that fit are all blanks.
  EXPECT_EQ(Format(4, "%08.3lX", 0xABUL), "8:   ");
}

TEST(DosDivision, UnsignedAndSignedAsTheCpu) {
  const uint64_t unsignedCases[][2] = {
      {0, 1}, {1, 1}, {6442450944ULL, 255 * 63}, {~0ULL, 1}, {~0ULL, ~0ULL}, {~0ULL, 3},
      {0x8000000000000000ULL, 0x100000001ULL}, {123456789012345ULL, 1ULL << 33}, {5, 7}};
  for (const auto& c : unsignedCases) {
    uint64_t rest = 0;
    EXPECT_EQ(pcdos::DivideUnsigned(c[0], c[1], &rest), c[0] / c[1]) << c[0] << "/" << c[1];
    EXPECT_EQ(rest, c[0] % c[1]) << c[0] << "%" << c[1];
  }
  // Quotients truncate toward zero and the remainder takes the dividend's sign: -7 / 2 gives -3,
  // rest -1. INT64_MIN / -1 must stay out of this table, as the expected value itself would
  // overflow.
  const int64_t signedCases[][2] = {
      {-7, 2}, {7, -2}, {-7, -2}, {INT64_MIN, 1}, {INT64_MIN, 3}, {INT64_MAX, -1}, {0, -5}};
  for (const auto& c : signedCases) {
    int64_t rest = 0;
    EXPECT_EQ(pcdos::DivideSigned(c[0], c[1], &rest), c[0] / c[1]) << c[0] << "/" << c[1];
    EXPECT_EQ(rest, c[0] % c[1]) << c[0] << "%" << c[1];
  }
  uint64_t rest = 0;
  EXPECT_EQ(pcdos::DivideUnsigned(9, 0, &rest), 0u);  // no trap: 0, and the dividend left over
  EXPECT_EQ(rest, 9u);
}

}  // namespace
