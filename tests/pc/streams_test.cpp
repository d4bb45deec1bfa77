/*
 * Compares the text formatting and stream output of pc with the C library, byte for byte.
 * ExpectLikeSnprintf is the core: it formats the same arguments with snprintf, with StreamPrintf
 * into the captured output, and with FormatText into buffers of several sizes. The integer, string
 * and whole-format tests feed it tables of formats and values. The remaining tests cover what a
 * single call cannot show: formats that change between calls, the cut at 1023 bytes, and the CR LF
 * rule, whose memory of the last byte lives in the stream and carries over from write to write.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/format.h"
#include "pc/streams.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

// What StreamPrintf writes (each LF as CR LF), and what FormatText puts in buffers of several
// sizes (its result, the NUL, and the bytes past the NUL left alone), against the C library.
template <typename... T>
void ExpectLikeSnprintf(const char* format, T... values) {
  // This size cuts the expected text at 1023 characters, the same limit StreamPrintf has, so
  // longer texts can be compared as well.
  char expected[1024];
  std::snprintf(expected, sizeof expected, format, values...);
  std::string lines;
  for (const char* p = expected; *p != 0; ++p) {
    // An LF gets a CR in front unless the byte before it already is one; an LF at the very start
    // always gets it, because the stream's memory is cleared below.
    if (*p == '\n' && (p == expected || p[-1] != '\r')) lines += '\r';
    lines += *p;
  }
  pc::StreamState& out = pc::StreamOf(pc::Stream::Out);
  out.captured.clear();
  // An earlier call may have ended in CR, and a text starting with LF would then lose the CR
  // expected here.
  out.lastWasCr = false;
  pc::StreamPrintf(pc::Stream::Out, format, values...);
  EXPECT_EQ(out.captured, lines) << format;

  // Size 0 may write nothing and size 1 only the NUL; 7 and 40 cut many of the texts, and 1200 has
  // room for more than the 1023 bytes a stream accepts.
  for (size_t size : {0, 1, 7, 40, 1200}) {
    char want[1200], got[1200];
    std::memset(want, '#', sizeof want);
    std::memset(got, '#', sizeof got);
    // The result is the length of the full text, even where the buffer cuts it short.
    const int wanted = std::snprintf(want, size, format, values...);
    EXPECT_EQ(pc::FormatText(got, size, format, values...), wanted) << format << " in " << size;
    // Comparing the whole arrays, not just up to the NUL, makes a stray write behind the text
    // visible as a missing '#'.
    EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want)) << format << " in " << size;
  }
}

TEST_F(MachineTest, PrintfIntegersAreTheCLibrarysToTheByte) {
  // Many of these set rules against each other. A precision switches off zero padding, so %08.3d
  // prints 7 as five blanks and 007; with precision 0 the value 0 prints no digits, so %.0d| gives
  // just the bar, while %#.0o| still prints a 0.
  const char* intFormats[] = {"%d",    "%i",     "%5d",   "%-5d|", "%05d",   "%.3d",  "%8.3d", "%-8.3d|",
                              "%+d",   "% d",    "%+05d", "% 06d", "%08.3d", "%.0d|", "%2d",   "%2.2X",
                              "%X",    "%x",     "%#x",   "%#X",   "%#08x",  "%o",    "%#o",   "%#.0o|",
                              "%.0x|", "%#5.3o", "%u",    "%7u",   "%-07u|", "%hd",   "%hhd",  "%hu",
                              "%hhX",  "%%%d%%", "%.1x",  "%4.4x", "%3.5X",  "%3.3x"};
  // INT_MIN has no positive counterpart in int, so a formatter that simply negates would fail on
  // it. 255 and 65535 turn into -1 under %hhd and %hd.
  const int intValues[] = {0, 1, -1, 7, 42, -42, 255, 4096, 65535, 100000, INT_MAX, INT_MIN};
  for (const char* format : intFormats)
    for (int value : intValues) ExpectLikeSnprintf(format, value);
  for (const char* format : {"[%c]", "[%3c]", "[%-3c]"})
    for (int value : {int('A'), 0xC4, 0x20}) ExpectLikeSnprintf(format, value);

  const char* longFormats[] = {"%lu",  "%7lu", "%8lX",   "%8.8lX", "%-8lx|", "%ld",
                               "%+ld", "%#lo", "%020lu", "%12lx",  "%.10lx"};
  // The values on both sides of the 32-bit limit show whether an argument is cut to 32 bits on its
  // way.
  const unsigned long longValues[] = {0, 1, 0x900800, 0xFFFFFFFF, 0x100000000, ULONG_MAX};
  for (const char* format : longFormats)
    for (unsigned long value : longValues) ExpectLikeSnprintf(format, value);
  for (const char* format : {"%lld", "%20lli", "%-+22lld|"})
    for (long long value : {0LL, -1LL, LLONG_MIN, LLONG_MAX}) ExpectLikeSnprintf(format, value);
  for (const char* format : {"%zu", "%zx", "%jd", "%td"})
    for (size_t value : {size_t(0), size_t(123456789), SIZE_MAX}) ExpectLikeSnprintf(format, value);
}

TEST_F(MachineTest, PrintfStringsAndTheRestAreTheCLibrarys) {
  // A precision limits the bytes taken and a width pads the result: [%10.3s] prints seven blanks
  // and three bytes of Logical, [%-6.0s] six blanks whatever the string. The value of exactly ten
  // bytes fills [%10s] without padding.
  const char* formats[] = {"%s", "[%10s]", "[%-10s]", "[%.3s]", "[%10.3s]", "[%-6.0s]", "%s and 100%%"};
  for (const char* format : formats)
    for (const char* value : {"", "Logical", "\xc4\xb3 box", "exactly10!"}) ExpectLikeSnprintf(format, value);
  // Conversions it leaves to the C library: the same bytes all the same.
  ExpectLikeSnprintf("%8.2f|", 3.25);
  ExpectLikeSnprintf("%e", 3.25);
  ExpectLikeSnprintf("%p", static_cast<void*>(nullptr));
  ExpectLikeSnprintf("[%05s]", "ab");
  // A numbered argument, a POSIX extension to the C format language.
  ExpectLikeSnprintf("%1$d", 5);
  // Texts that outgrow the formatter's own buffer part of the way through.
  const std::string long1030(1030, 'x'), long1040(1040, 'y');
  // The string alone passes 1023 bytes, so the stream shows none of the number, but FormatText
  // with 1200 bytes must still deliver the whole tail.
  ExpectLikeSnprintf("%s%5d|%x", long1030.c_str(), 42, 7u);
  ExpectLikeSnprintf("%s%-30d|", long1040.c_str(), -42);

  ClearStreams();
  // Each * takes its width from the arguments, ahead of the value: 6 pads 42 on the left, 4 pads
  // ab on the right.
  pc::StreamPrintf(pc::Stream::Out, "[%*d|%-*s]", 6, 42, 4, "ab");
  EXPECT_EQ(Out(), "[    42|ab  ]");
  ExpectLikeSnprintf("%s", static_cast<const char*>(nullptr));
}

// The program's own formats, whole, over values at and past the ends of their fields.
TEST_F(MachineTest, TheProgramsFormatsAreTheCLibrarysToTheByte) {
  struct Values {
    int number, other;
    unsigned long a, b, c;
    long cylinder;
    const char *marker, *name;
    unsigned type;
  };
  // Longer than any field in the formats below: %19.19s cuts it to 19 bytes, while a plain %s in
  // the same row prints all 300.
  const std::string longName(300, 'n');
  // The last set has CR as marker and LF as name, so rows that print them side by side also test
  // the CR LF rule inside one text.
  const Values values[] = {
      {0, 0, 0, 0, 0, 0, "", "", 0},
      {3, 63, 100, 0x800, 0x32800, 1023, "A", "Linux EXT2,EXT3,EXT4", 0x83},
      {-1, -32768, 0xFFFFFFFF, 0xFFFFFFFF, 0x100000000, -5, "X", "\x96\xa2\x83\x74 (C=1 ,H=2 ,S=3)", 0xFFFFFFFF},
      {INT_MAX, INT_MIN, ULONG_MAX, 9999999, 12345678, LONG_MAX, "Boot", longName.c_str(), 0x100},
      {35, 255, 10000000, 0xABCDEF, 1, LONG_MIN, "\r", "\n", 7},
  };
  using Row = void (*)(const Values&);
  // Each format needs its own argument types, so every row is a small function that picks what it
  // needs from a Values; having no captures, the lambdas convert to plain function pointers.
  const Row rows[] = {
      [](const Values& v) { ExpectLikeSnprintf("(C=%d ,H=%d ,S=%d)           ", v.number, v.other, int(v.type)); },
      [](const Values& v) {
        ExpectLikeSnprintf("  Partition[%d]:%7lu MB, %19.19s [%s]  [%2.2X]=%s", v.number, v.a, v.name, v.marker, v.type,
                           v.name);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("  Partition[%d]:%7lu MB, %2s-%2s %6s~%6s [%s]  [%2.2X]=%s", v.number, v.a, v.marker, v.name,
                           v.marker, v.name, v.marker, v.type, v.name);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("  Partition[%d]:%7lu MB, %2s-%2s %6ld~%6ld [%s]  [%2.2X]=%s", v.number, v.a, "OK", v.marker,
                           v.cylinder, long(v.b), v.marker, v.type, v.name);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("  Partition[%d]:%7lu MB, %8lX, %8lX  [%s]  [%2.2X]=%s", v.number, v.a, v.b, v.c, v.marker,
                           v.type, v.name);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("  Partition[%d]:%7lu MB, %8lX~%8lX-1 [%s]  [%2.2X]=%s", v.number, v.a, v.b, v.c, v.marker,
                           v.type, v.name);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("  Partition[%d]:%7lu MB, %8lX~%s%8lX  [%s]  [%2.2X]=%s", v.number, v.a, v.b, "1", v.c,
                           v.marker, v.type, v.name);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("    Logical%2d  %7lu MB, EBR(%8.8lX)%s-->%s~%s, FSID[%2.2X]\n", v.number, v.a, v.b, "CylOK",
                           v.marker, v.name, v.type);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("    Logical%2d  %7lu MB, EBR(%8.8lX)-->%8.8lX, %8lX, FSID[%2.2X]\n", v.number, v.a, v.b,
                           v.c, v.a, v.type);
      },
      [](const Values& v) {
        ExpectLikeSnprintf("    Logical%2d  %7lu MB, EBR(%8.8lX)-->%8.8lX~%8.8lX-1, FSID[%2.2X]\n", v.number, v.a, v.b,
                           v.c, v.a, v.type);
      },
      [](const Values& v) {
        // The sector count is printed in two parts. For c = 0x100000000 the upper part is 1 and
        // prints as a blank and 1; for smaller values it is 0, and precision 0 leaves two blanks.
        ExpectLikeSnprintf(" DiskDrive[%2x]%8lu MB (%4lu GB)%2.0lX%8.8lX  %4s %8s %4d/%3d/%2d, %d ", v.type, v.a,
                           v.a >> 10, v.c >> 32, v.c, v.marker, v.name, v.number, v.other, v.number, v.other);
      },
      [](const Values& v) { ExpectLikeSnprintf(" DiskDrive[%2X]   !!! %s !!!", v.type, v.name); },
      [](const Values& v) { ExpectLikeSnprintf("%8.8lX", v.b); },
      [](const Values& v) { ExpectLikeSnprintf("%s%s%s", v.marker, v.name, v.marker); },
      [](const Values& v) { ExpectLikeSnprintf("    %s", v.name); },
      [](const Values& v) { ExpectLikeSnprintf("\r%s", v.name); },
      [](const Values& v) { ExpectLikeSnprintf("%s[%2.2X]", v.name, v.type); },
      [](const Values& v) { ExpectLikeSnprintf(" Target Drive[%2.2X]", v.type); },
      [](const Values& v) { ExpectLikeSnprintf(" \x91\xCE\x8F\xDB\x83\x66\x83\x42\x83\x58[%2.2X]", v.type); },
      [](const Values& v) {
        ExpectLikeSnprintf("DISK BIOS head number will be changed from %d to %d.", v.number, v.other);
      },
      [](const Values& v) { ExpectLikeSnprintf("Partition[%d] (FSID:%2.2X) PBR at %8.8lX ", v.number, v.type, v.b); },
      [](const Values& v) { ExpectLikeSnprintf(" changed to %d heads, %d sectors.\n", v.number, v.other); },
  };
  for (Row row : rows)
    for (const Values& v : values) row(v);
}

TEST_F(MachineTest, PrintfFormatsThatChangeOrTakeTurnsStayRight) {
  char format[16] = "%d|";
  pc::StreamPrintf(pc::Stream::Out, format, 1);
  // The address stays the same while the text changes, so a parsed format remembered by address
  // alone would print 255| here.
  std::strcpy(format, "%x!");  // the same buffer, another format
  pc::StreamPrintf(pc::Stream::Out, format, 255);
  EXPECT_EQ(Out(), "1|ff!");

  // More formats in turn than are kept at once, each in a buffer of its own.
  char formats[100][8];
  std::string expected;
  // The doubled percent sign survives as one: i = 5 makes the format 5:%d. and round 2 then prints
  // 5:205. with it.
  for (int i = 0; i < 100; ++i) std::snprintf(formats[i], sizeof formats[i], "%d:%%d.", i);
  ClearStreams();
  // Later rounds come back to formats that the others have displaced in the meantime, and the
  // leading number reveals any mix-up.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 100; ++i) {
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
    // The literal ab uses up two of the 1023 bytes, leaving 1021 for the x's; the LF or bar at the
    // end falls beyond the cut.
    EXPECT_EQ(Err(), (format[0] == 'a' ? "ab" : "") + text.substr(0, format[0] == 'a' ? 1021 : 1023)) << format;
  }
  ClearStreams();
  pc::StreamPrintf(pc::Stream::Err, "%1500d\n", 7);
  // The 7 would be byte 1500, so only blanks of its padding remain.
  EXPECT_EQ(Err(), std::string(1023, ' '));
  ClearStreams();
  pc::StreamPrintf(pc::Stream::Err, "%.1021s\n", text.c_str());
  EXPECT_EQ(Err(), std::string(1021, 'x') + "\r\n");  // the LF is the 1022nd byte, so it is kept
}

TEST_F(MachineTest, CrLfRuleHoldsWithinAndAcrossWrites) {
  struct Write {
    const char* text;
    bool line = false;  // by StreamWriteLine
  };
  struct Case {
    std::vector<Write> writes;
    const char* expected;
  };
  // An empty write must not make the stream forget a CR, as in a CR, nothing, LF. StreamWriteLine
  // follows the same rule with the LF it adds, so a line ending in CR gets no second one.
  const Case cases[] = {
      {{{"\n"}}, "\r\n"},
      {{{"\n\n"}, {"x\n"}}, "\r\n\r\nx\r\n"},
      {{{"a\r"}, {"\nb"}}, "a\r\nb"},
      {{{"a\r\r\n\r"}}, "a\r\r\n\r"},
      {{{"a\r"}, {""}, {"\n"}}, "a\r\n"},
      {{{"\r\n"}, {"\n"}}, "\r\n\r\n"},
      {{{"x\r\n"}, {"a\nb\n"}}, "x\r\na\r\nb\r\n"},
      {{{"no line feed"}, {" at all"}}, "no line feed at all"},
      {{{"abc", true}, {"d\n"}}, "abc\r\nd\r\n"},
      {{{"a\r", true}}, "a\r\n"},
      {{{"a\r"}, {"", true}}, "a\r\n"},
      {{{"x\ny", true}, {"", true}}, "x\r\ny\r\n\r\n"},
  };
  // Each case twice: the plain writes by StreamWrite, then by StreamPrintf.
  for (bool printf : {false, true})
    for (const Case& c : cases) {
      // Gives each case an empty capture, so Out() holds its own writes alone.
      pc::ResetMachine();
      for (const Write& write : c.writes) {
        // Line writes are the same in both passes; mixing them with the other calls shows that all
        // of them share one memory of the last byte.
        if (write.line) pc::StreamWriteLine(pc::Stream::Out, write.text);
        else if (printf) pc::StreamPrintf(pc::Stream::Out, "%s", write.text);
        else pc::StreamWrite(pc::Stream::Out, write.text);
      }
      EXPECT_EQ(Out(), c.expected) << c.writes[0].text << (printf ? " by StreamPrintf" : "");
    }
}

}  // namespace
