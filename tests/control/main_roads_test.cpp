// The interactive roads of the main sequence on memory disks, with queued keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "control/main_sequence.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "support/error_line.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::ErrorLine;
using testsupport::MachineTest;
using testsupport::RunProgramHere;

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first: for a shorter s the unsigned subtraction would wrap and compare
  // would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Sector-0 (and sector-1) images for the kinds that the refusal tests tell apart.
std::vector<uint8_t> Pc98(bool withTable) {
  std::vector<uint8_t> s(1024, 0);
  std::memcpy(&s[4], "IPL1", 4);
  std::memcpy(&s[100], "NEC ", 4);
  // Offset 450 is the type byte of the first partition entry, 446 + 4. This nonzero byte is the
  // one difference between the PC-98 image that passes and the one that is refused.
  if (withTable) s[450] = 0x20;
  return s;
}
std::vector<uint8_t> SuperFloppy() {
  std::vector<uint8_t> s(1024, 0);
  // EB 3C 90 is a short jump and a NOP, the usual start of a FAT boot sector. The 55 AA signature
  // is present too, but the partition entries stay zero.
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  std::memcpy(&s[54], "FAT16   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}
std::vector<uint8_t> ProtectiveGpt() {
  std::vector<uint8_t> s(1024, 0);
  s[0] = 0x33;
  // One entry of type 0xEE, starting at LBA 1 (bytes 8 to 11, low byte first) with the largest
  // 32-bit sector count. The "EFI PART" text at 512 opens sector 1.
  const uint8_t entry[16] = {0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(&s[446], entry, 16);
  s[510] = 0x55;
  s[511] = 0xAA;
  std::memcpy(&s[512], "EFI PART", 8);
  return s;
}
std::vector<uint8_t> AppleMap() {
  std::vector<uint8_t> s(1024, 0);
  s[0] = 0x45;
  s[1] = 0x52;
  // Offset 528 is 16 bytes into sector 1, so this kind cannot be told from sector 0 text alone.
  std::memcpy(&s[528], "Apple", 5);
  return s;
}
std::vector<uint8_t> Foreign() {
  std::vector<uint8_t> s(1024, 0);
  // The nonzero first byte sets this image apart from Unformatted, and the last two bytes of the
  // sector are not 55 AA.
  s[0] = 0x12;
  s[510] = 0x12;
  s[511] = 0x34;
  return s;
}
std::vector<uint8_t> Unformatted() { return std::vector<uint8_t>(1024, 0); }

class MainRoadsTest : public MachineTest {
 protected:
  static void AttachImage(const std::vector<uint8_t>& image) {
    // The size is in sectors: 2048 * 1024 of 512 bytes make 1 GB, enough for the test partition
    // that ends before sector 63 + 1000000.
    host::MemoryDisk& disk = testsupport::AttachMemoryDisk(0x80, 2048 * 1024);
    disk.Put(0, image.data(), image.size());
  }
  // Runs the program in this process with exactly these keys queued.
  static testsupport::ProcessResult Run(const char* tail, std::initializer_list<uint16_t> keys) {
    pc::M().keys.clear();
    QueueKeys(keys);
    pc::SetCommandTail(tail);
    return RunProgramHere();
  }
};

// Operation 1 (cursor down, Enter), the first disk (Enter), then a key for the box.
TEST_F(MainRoadsTest, RefusalTableOnTheDiskKinds) {
  const auto& c = common::EnglishCatalogue;
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* box;
    const char* error;
  };
  // The box names the kind of disk, while the error line uses the general non-IBM text for each
  // kind here but the unformatted one.
  const Case cases[] = {
      {"foreign", Foreign(), c.MsgNonIbmMbr, c.MsgNonIbmMbr},
      {"unformatted", Unformatted(), c.MsgUnformatted, c.MsgUnformatted},
      {"super floppy", SuperFloppy(), c.MsgSuperFloppy, c.MsgNonIbmMbr},
      {"PC-98", Pc98(false), c.MsgPc98Disk, c.MsgNonIbmMbr},
      {"GPT", ProtectiveGpt(), c.MsgGptDisk, c.MsgNonIbmMbr},
      {"Apple", AppleMap(), c.MsgNonIbmMbr, c.MsgNonIbmMbr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pc::ResetMachine();
    AttachImage(k.image);
    QueueKeys({pc::kKeyDown, pc::kKeyEnter, pc::kKeyEnter, pc::kKeyEsc});
    // Static, so the hook can use it without a capture and it stays alive for as long as the hook
    // may be called.
    static std::string boxRow;
    boxRow.clear();
    // Runs before a key is read. Of the four queued keys one, ESC, is left when the refusal box
    // waits, so row 10 is taken while the box is on screen.
    pc::M().beforeKeyRead = [] {
      if (pc::M().keys.size() == 1) boxRow = pc::RowText(10);
    };
    pc::SetCommandTail("");
    const auto result = RunProgramHere();
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_NE(boxRow.find(k.box), std::string::npos) << boxRow;
    // The leading line break comes from closing the drive list; the refusal and the ending for
    // code -1 follow.
    EXPECT_EQ(result.err, "\r\n" + ErrorLine(k.error) + ErrorLine("Canceled."));
  }
}

TEST_F(MainRoadsTest, Pc98DiskWithATablePassesTheRefusals) {
  AttachImage(Pc98(true));
  // Operation 1, the disk, then N at the first confirmation.
  const auto result =
      Run("", {pc::kKeyDown, pc::kKeyEnter, pc::kKeyEnter, pc::KeystrokeOfChar('n')});
  // 254 is the ending for N or ESC, so the run got past the refusals to the first question.
  EXPECT_EQ(result.exitCode, 254);
  EXPECT_EQ(result.err.find(common::EnglishCatalogue.MsgNonIbmMbr), std::string::npos);
  EXPECT_TRUE(EndsWith(result.err, ErrorLine("Canceled by [ESC] or [N] key.")));
}

// Each operation asks to change to its head count; N at the first question ends the run.
TEST_F(MainRoadsTest, OperationsPassTheirGeometry) {
  AttachImage(testsupport::MbrImage({{0x80, 1, 0x0001, 0x06, 254, 0xFFFF, 63, 1000000}}));
  struct Case {
    int downs;  // cursor-down presses in the menu; -1: End
    const char* target;
  };
  // The menu starts on operation 0, so n presses reach operation n, and End reaches operation 7.
  // Operations 3 and 6 both show 64 heads; their difference is the sector count, which this text
  // does not show.
  const Case cases[] = {{1, "to 255."}, {2, "to 16."}, {3, "to 64."},  {4, "to 128."},
                        {5, "to 240."}, {6, "to 64."}, {-1, "to 255."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downs);
    // The machine is not reset between rows, since the disk has to stay attached; keys left from
    // the last row are dropped instead.
    pc::M().keys.clear();
    if (c.downs < 0) QueueKeys({pc::kKeyEnd});
    for (int i = 0; i < c.downs; ++i) QueueKeys({pc::kKeyDown});
    QueueKeys({pc::kKeyEnter, pc::kKeyEnter, pc::KeystrokeOfChar('n')});
    pc::SetCommandTail("");
    const auto result = RunProgramHere();
    EXPECT_EQ(result.exitCode, 254);
    EXPECT_NE(result.err.find(std::string("DISK BIOS head number will be changed from 255 ") +
                              c.target),
              std::string::npos)
        << result.err;
  }
}

TEST_F(MainRoadsTest, EscInTheMenuOrTheDriveList) {
  AttachImage(ProtectiveGpt());
  auto result = Run("", {pc::kKeyEsc});
  EXPECT_EQ(result.exitCode, 254);
  EXPECT_EQ(result.err, ErrorLine("Canceled by [ESC] or [N] key."));

  // The drive list ends its frame with a new line on standard error.
  result = Run("", {pc::kKeyEnter, pc::kKeyEsc});
  EXPECT_EQ(result.exitCode, 254);
  EXPECT_EQ(result.err, "\r\n" + ErrorLine("Canceled by [ESC] or [N] key."));
}

TEST_F(MainRoadsTest, ListingComesBackToTheDriveList) {
  // Operation 0 refuses nothing: a GPT disk is listed; a key brings the list back, ESC ends.
  AttachImage(ProtectiveGpt());
  // In order: operation 0, the disk, cursor up at the prompt after the listing, then ESC in the
  // drive list that has come back.
  auto result = Run("", {pc::kKeyEnter, pc::kKeyEnter, pc::kKeyUp, pc::kKeyEsc});
  EXPECT_EQ(result.exitCode, 254);
  EXPECT_TRUE(EndsWith(result.err, "\r Hit any key to continue.\r\n" +
                                       ErrorLine("Canceled by [ESC] or [N] key.")))
      << result.err;

  // ESC at the prompt itself ends the run at once with 27, the ASCII code of ESC, instead of going
  // back to the list.
  result = Run("", {pc::kKeyEnter, pc::kKeyEnter, pc::kKeyEsc});
  EXPECT_EQ(result.exitCode, 27);
  EXPECT_TRUE(EndsWith(result.err, "\r Hit any key to continue. Aborted by [ESC] key.\r\n"));
}

// A disk that fails once it has been surveyed: the open reports it and the run ends there.
TEST_F(MainRoadsTest, FailedOpenEndsWithoutAMessage) {
  host::MemoryDisk& disk = testsupport::AttachMemoryDisk(0x80, 2048 * 1024);
  const auto image = testsupport::MbrImage({{0x80, 1, 0x0001, 0x06, 254, 0xFFFF, 63, 1000000}});
  disk.Put(0, image.data(), image.size());
  host::MemoryDisk* failing = &disk;
  static std::string boxRow;
  pc::M().beforeKeyRead = [failing] {
    // Set from the key hook, so the fault starts at the first key read, after the survey has read
    // sector 0 without error.
    failing->FailReadAt(0, 0x04);
    if (pc::M().keys.size() == 1) boxRow = pc::RowText(10);
  };
  QueueKeys({pc::kKeyEnter, pc::kKeyEnter, pc::kKeyEsc});
  pc::SetCommandTail("");
  const auto result = RunProgramHere();
  EXPECT_EQ(result.exitCode, 253);
  // Just the line break that closes the drive list: the error was shown in the box, and the ending
  // adds no text.
  EXPECT_EQ(result.err, "\r\n");
  EXPECT_NE(boxRow.find(" Disk read error (MBR).[80]"), std::string::npos) << boxRow;
  // The hook holds a bare pointer to the disk, so it must not stay installed after this test.
  pc::M().beforeKeyRead = nullptr;
}

TEST_F(MainRoadsTest, StatusRoad) {
  AttachImage(ProtectiveGpt());
  pc::SetCommandTail("/s");
  const auto result = RunProgramHere();
  EXPECT_EQ(result.exitCode, 0);
  // The status listing has to run to its end without waiting for a key.
  EXPECT_EQ(pc::M().keyReads, 0u);
  const std::string header =
      "Pivlorn /stat               (GByte) LBA      MBR  Signature   C/H/S    SectL\r\n";
  // Compares the start of the output only: the title, 2 bytes for its line break, and the header.
  // The drive lines after it are left open.
  EXPECT_EQ(result.out.substr(0, std::strlen(common::EnglishTitle) + 2 + header.size()),
            std::string(common::EnglishTitle) + "\r\n" + header);
  EXPECT_TRUE(EndsWith(result.err, ErrorLine("Finished.")));
}

}  // namespace
