#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/streams.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

// What StreamPrintf writes for one conversion, against the C library's snprintf.
template <typename T>
void ExpectLikeSnprintf(const char* format, T value) {
  pc::StreamOf(pc::Stream::Out).captured.clear();
  char expected[1024];
  std::snprintf(expected, sizeof expected, format, value);
  pc::StreamPrintf(pc::Stream::Out, format, value);
  EXPECT_EQ(pc::StreamOf(pc::Stream::Out).captured, expected) << format << " of " << value;
}

TEST_F(MachineTest, PrintfIntegersAreTheCLibrarysToTheByte) {
  const char* intFormats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%.3d", "%8.3d", "%-8.3d|", "%+d", "% d",
                              "%+05d", "% 06d", "%08.3d", "%.0d|", "%2d", "%2.2X", "%X", "%x", "%#x", "%#X", "%#08x",
                              "%o", "%#o", "%#.0o|", "%.0x|", "%#5.3o", "%u", "%7u", "%-07u|", "%hd", "%hhd",
                              "%hu", "%hhX", "%%%d%%"};
  const int intValues[] = {0, 1, -1, 7, 42, -42, 255, 4096, 65535, 100000, INT_MAX, INT_MIN};
  for (const char* format : intFormats)
    for (int value : intValues) ExpectLikeSnprintf(format, value);
  for (const char* format : {"[%c]", "[%3c]", "[%-3c]"})
    for (int value : {int('A'), 0xC4, 0x20}) ExpectLikeSnprintf(format, value);

  const char* longFormats[] = {"%lu", "%7lu", "%8lX", "%8.8lX", "%-8lx|", "%ld", "%+ld", "%#lo", "%020lu"};
  const unsigned long longValues[] = {0, 1, 0x900800, 0xFFFFFFFF, 0x100000000, ULONG_MAX};
  for (const char* format : longFormats)
    for (unsigned long value : longValues) ExpectLikeSnprintf(format, value);
  for (const char* format : {"%lld", "%20lli", "%-+22lld|"})
    for (long long value : {0LL, -1LL, LLONG_MIN, LLONG_MAX}) ExpectLikeSnprintf(format, value);
  for (const char* format : {"%zu", "%zx", "%jd", "%td"})
    for (size_t value : {size_t(0), size_t(123456789), SIZE_MAX}) ExpectLikeSnprintf(format, value);
}

TEST_F(MachineTest, PrintfStringsAndTheRestAreTheCLibrarys) {
  const char* formats[] = {"%s", "[%10s]", "[%-10s]", "[%.3s]", "[%10.3s]", "[%-6.0s]", "%s and 100%%"};
  for (const char* format : formats)
    for (const char* value : {"", "Logical", "\xc4\xb3 box", "exactly10!"}) ExpectLikeSnprintf(format, value);
  // Conversions it leaves to the C library: the same bytes all the same.
  ExpectLikeSnprintf("%8.2f|", 3.25);
  ExpectLikeSnprintf("%e", 3.25);
  ExpectLikeSnprintf("%p", static_cast<void*>(nullptr));
  ExpectLikeSnprintf("[%05s]", "ab");
  ExpectLikeSnprintf("%1$d", 5);

  ClearStreams();
  pc::StreamPrintf(pc::Stream::Out, "[%*d|%-*s]", 6, 42, 4, "ab");
  EXPECT_EQ(Out(), "[    42|ab  ]");
  ExpectLikeSnprintf("%s", static_cast<const char*>(nullptr));
}

TEST_F(MachineTest, PrintfFormatsThatChangeOrTakeTurnsStayRight) {
  char format[16] = "%d|";
  pc::StreamPrintf(pc::Stream::Out, format, 1);
  std::strcpy(format, "%x!");  // the same buffer, another format
  pc::StreamPrintf(pc::Stream::Out, format, 255);
  EXPECT_EQ(Out(), "1|ff!");

  // More formats in turn than are kept at once, each in a buffer of its own.
  char formats[11][8];
  std::string expected;
  for (int i = 0; i < 11; ++i) std::snprintf(formats[i], sizeof formats[i], "%%%dd.", i + 1);
  ClearStreams();
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 11; ++i) {
      pc::StreamPrintf(pc::Stream::Out, formats[i], round * 100 + i);
      char one[32];
      std::snprintf(one, sizeof one, formats[i], round * 100 + i);
      expected += one;
    }
  EXPECT_EQ(Out(), expected);
}

TEST_F(MachineTest, PrintfOutputStopsAt1023Bytes) {
  const std::string text(2000, 'x');
  for (const char* format : {"%s\n", "ab%-1200s|"}) {
    ClearStreams();
    pc::StreamPrintf(pc::Stream::Err, format, text.c_str());
    EXPECT_EQ(Err(), (format[0] == 'a' ? "ab" : "") + text.substr(0, format[0] == 'a' ? 1021 : 1023)) << format;
  }
  ClearStreams();
  pc::StreamPrintf(pc::Stream::Err, "%1500d\n", 7);
  EXPECT_EQ(Err(), std::string(1023, ' '));
  ClearStreams();
  pc::StreamPrintf(pc::Stream::Err, "%.1021s\n", text.c_str());
  EXPECT_EQ(Err(), std::string(1021, 'x') + "\r\n");  // the LF is the 1022nd byte, so it is kept
}

TEST_F(MachineTest, CrLfRuleHoldsWithinAndAcrossWrites) {
  struct Case {
    std::vector<const char*> writes;
    const char* expected;
  };
  const Case cases[] = {
      {{"\n"}, "\r\n"},
      {{"\n\n", "x\n"}, "\r\n\r\nx\r\n"},
      {{"a\r", "\nb"}, "a\r\nb"},
      {{"a\r\r\n\r"}, "a\r\r\n\r"},
      {{"a\r", "", "\n"}, "a\r\n"},
      {{"\r\n", "\n"}, "\r\n\r\n"},
      {{"no line feed", " at all"}, "no line feed at all"},
  };
  for (const Case& c : cases) {
    pc::ResetMachine();
    for (const char* write : c.writes) pc::StreamWrite(pc::Stream::Out, write);
    EXPECT_EQ(Out(), c.expected) << c.writes[0];
  }
}

}  // namespace
