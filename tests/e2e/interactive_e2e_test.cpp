// The interactive roads of the built program with --keys on an image file: ESC in the
// operation menu and in the drive list, and the listing loop ended by ESC at its prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_line.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::ErrorLine;
using testsupport::RunPivlorn;
using testsupport::TempImage;

const std::string kTitle =
    " Change BIOS Head / Sector number  Pivlorn 1.12  (c) The Pivlorn developers\r\n";

// One FAT16 partition at 2048 on a 64 MiB image.
class InteractiveRun : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = std::make_unique<TempImage>(64ull << 20);
    image_->Write(0, testsupport::MbrImage({{0x80, 32, 0x0021, 0x06, 254, 0xFF08, 2048, 129024}}));
  }
  testsupport::BinaryResult Run(const std::string& keys) {
    return RunPivlorn({"--disk", image_->Path(), "--keys", keys});
  }
  std::unique_ptr<TempImage> image_;
};

const std::string kListing =
    " Target Drive[80]\r\n"
    "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n"
    "  Partition[0]:     63 MB,      800~   20000-1 [A]  [06]=FAT16(33MB-4GB)     \r\n";

TEST_F(InteractiveRun, EscInTheOperationMenuCancels) {
  const auto r = Run("esc");
  EXPECT_EQ(r.exitCode, 254);
  EXPECT_EQ(r.out, kTitle + "\r\n");
  EXPECT_EQ(r.err, ErrorLine("Canceled by [ESC] or [N] key."));
}

TEST_F(InteractiveRun, EscInTheDriveListCancels) {
  const auto r = Run("enter esc");
  EXPECT_EQ(r.exitCode, 254);
  EXPECT_EQ(r.out, kTitle + "\r\n");
  EXPECT_EQ(r.err, "\r\n" + ErrorLine("Canceled by [ESC] or [N] key."));
}

TEST_F(InteractiveRun, ListingReturnsToTheDriveListUntilEscAtItsPrompt) {
  const auto r = Run("enter enter x enter esc");
  EXPECT_EQ(r.exitCode, 27);
  EXPECT_EQ(r.out, kTitle + "\r\n" + kListing + kListing);
  EXPECT_EQ(r.err, "\r\n\r Hit any key to continue.\r\n\r Hit any key to continue."
                   " Aborted by [ESC] key.\r\n");
}

TEST_F(InteractiveRun, KeysRunningOutAnswerEscAndNothingIsWritten) {
  const auto before = image_->ReadAll();
  const auto r = Run("down enter enter y");  // the second confirmation reads ESC
  EXPECT_EQ(r.exitCode, 254);
  EXPECT_EQ(image_->ReadAll(), before);
}

}  // namespace
