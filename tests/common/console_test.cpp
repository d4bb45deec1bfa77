// The two writers of lines on the DOS standard streams.
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

using ConsoleTest = testsupport::MachineTest;

// Lines are padded or cut to 79 columns: "Canceled." has 9 characters and gets 70 blanks. Exactly
// 80 characters are cut silently; the diagnostic line appears from 81.
TEST_F(ConsoleTest, PutErrorLineWidths) {
  const std::string blanks79(79, ' ');
  std::string text79, text80, text85;
  for (int i = 0; i < 85; ++i) {
    const char c = char('A' + i % 26);
    if (i < 79) text79 += c;
    if (i < 80) text80 += c;
    text85 += c;
  }
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", blanks79 + "\r\n"},
      {"Canceled.", "Canceled." + std::string(70, ' ') + "\r\n"},
      {text79, text79 + "\r\n"},
      {text80, text79 + "\r\n"},
      {text80 + "X", "DEBUG: Too long String\r\n" + text79 + "\r\n"},
      {text85, "DEBUG: Too long String\r\n" + text79 + "\r\n"},
      {"100%s %d %%", "100%s %d %%" + std::string(68, ' ') + "\r\n"},
  };
  for (const Case& c : cases) {
    // Without this, Err() would still hold the output of the earlier cases.
    ClearStreams();
    common::PutErrorLine(c.text.c_str());
    EXPECT_EQ(Err(), c.expected) << "length " << c.text.size();
    EXPECT_EQ(Out(), "");
  }
}

TEST_F(ConsoleTest, DosPrintStopsAtDollarAndRestoresTheText) {
  // A writable array, not a literal, so that the text can be compared after the call for changes
  // left in it.
  char whole[] = "Title line";
  common::DosPrint(whole);
  EXPECT_EQ(Out(), "Title line");
  EXPECT_STREQ(whole, "Title line");

  ClearStreams();
  char withDollar[] = "cost $5 today";
  common::DosPrint(withDollar);
  EXPECT_EQ(Out(), "cost ");
  EXPECT_STREQ(withDollar, "cost $5 today");
  // Confirms that the text went through DOS function 09h, whose strings end at a dollar sign.
  EXPECT_NE(LastCall(0x21, 0x0900), nullptr);
}

}  // namespace
