// The interactive roads of the built program, keys from --keys, byte for byte on both
// streams: refusals of each disk kind, a listing of a refused kind, declined changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "support/error_line.h"
#include "support/run_binary.h"

namespace {

using testsupport::ErrorLine;
using testsupport::TempImage;

testsupport::BinaryResult RunBinary(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// A PutErrorLine line: the text in 79 columns, then CR LF.
std::string Title() { return std::string(common::EnglishTitle) + "\r\n"; }

using Sector = std::vector<uint8_t>;

void Le32(Sector& s, size_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) s[at + b] = uint8_t(v >> (8 * b));
}

void Put(Sector& s, size_t at, const char* bytes) {
  std::memcpy(s.data() + at, bytes, std::strlen(bytes));
}

// An entry with its CHS triples for 255 heads and 63 sectors.
void Entry(Sector& s, int slot, uint8_t boot, uint8_t type, uint32_t start, uint32_t count) {
  const size_t e = 446 + 16 * size_t(slot);
  auto chs = [&s](size_t at, uint32_t lba) {
    const uint32_t cylinder = lba / 16065, rest = lba % 16065;
    s[at] = uint8_t(rest / 63);
    s[at + 1] = uint8_t((rest % 63 + 1) | ((cylinder >> 2) & 0xC0));
    s[at + 2] = uint8_t(cylinder);
  };
  s[e] = boot;
  chs(e + 1, start);
  s[e + 4] = type;
  chs(e + 5, start + count - 1);
  Le32(s, e + 8, start);
  Le32(s, e + 12, count);
}

// 64 MiB: an active FAT16 partition and a Linux partition behind IBM-kind boot code.
void MbrDisk(const TempImage& image) {
  Sector mbr(512, 0);
  mbr[0] = 0xFA, mbr[1] = 0xFC;
  mbr[440] = 0x12, mbr[441] = 0x34, mbr[442] = 0x56, mbr[443] = 0x78;
  Entry(mbr, 0, 0x80, 0x06, 2048, 40000);
  Entry(mbr, 1, 0x00, 0x83, 42048, 20000);
  mbr[510] = 0x55, mbr[511] = 0xAA;
  image.Write(0, mbr);
}

void GptDisk(const TempImage& image) {
  Sector s(1024, 0);
  const uint8_t protective[16] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF,
                                  0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(s.data() + 446, protective, 16);
  s[510] = 0x55, s[511] = 0xAA;
  Put(s, 512, "EFI PART");
  image.Write(0, s);
}

void UnformattedDisk(const TempImage&) {}

// No boot signature, and bytes 510-511 not 00 00: a foreign label ("??? ", 0x0080).
void ForeignDisk(const TempImage& image) {
  Sector s(512, 0);
  s[0] = 0x01;
  s[510] = 0x12, s[511] = 0x34;
  image.Write(0, s);
}

// A FAT volume boot sector in sector 0 (0x0200).
void SuperFloppyDisk(const TempImage& image) {
  Sector s(512, 0);
  s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
  Put(s, 3, "MSDOS5.0");
  Put(s, 54, "FAT16   ");
  s[510] = 0x55, s[511] = 0xAA;
  image.Write(0, s);
}

// PC-98 marks and nothing in bytes 440-487: flags exactly 0x0100.
void Pc98Disk(const TempImage& image) {
  Sector s(512, 0);
  Put(s, 4, "IPL1");
  Put(s, 0x40, "NEC ");
  image.Write(0, s);
}

// An Apple partition map behind a sector 0 ending in 00 00: flags 0x0880.
void AppleDisk(const TempImage& image) {
  Sector s(1024, 0);
  s[0] = 0x45, s[1] = 0x52;
  Put(s, 528, "Apple_partition_map");
  image.Write(0, s);
}

struct RefusalCase {
  const char* name;
  std::function<void(const TempImage&)> write;
  const char* errorLine;
};

class RefusalE2e : public ::testing::TestWithParam<RefusalCase> {};

// Operation 1 on the disk: the box waits for a key, then the error line and "Canceled.".
TEST_P(RefusalE2e, EndsWithTheErrorLineAndCanceled) {
  TempImage image(uint64_t(16384) * 512);
  GetParam().write(image);
  const auto r = RunBinary({"--disk", image.Path(), "--keys", "down enter enter enter"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, Title() + "\r\n");
  EXPECT_EQ(r.err, "\r\n" + ErrorLine(GetParam().errorLine) + ErrorLine("Canceled."));
}

const char kNonIbmMbr[] = " Non IBM-MS MBR formatted disk is not available.";

INSTANTIATE_TEST_SUITE_P(
    DiskKinds, RefusalE2e,
    ::testing::Values(
        RefusalCase{"Gpt", GptDisk, kNonIbmMbr},
        RefusalCase{"Unformatted", UnformattedDisk,
                    " Unformatted (no MBR signature) disk is not available."},
        RefusalCase{"Foreign", ForeignDisk, kNonIbmMbr},
        RefusalCase{"SuperFloppy", SuperFloppyDisk, kNonIbmMbr},
        RefusalCase{"Pc98", Pc98Disk, kNonIbmMbr},
        RefusalCase{"Apple", AppleDisk, kNonIbmMbr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusalE2eDosV, ErrorLineAndCanceledInShiftJis) {
  TempImage image(uint64_t(16384) * 512);
  GptDisk(image);
  const auto r = RunBinary({"--dosv", "--text=dos", "--disk", image.Path(), "--keys",
                      "down enter enter enter"});
  EXPECT_EQ(r.exitCode, 255);
  // "  IBM-MS MBR形式と異なるフォーマットのディスクには適用できません." and "中止します．"
  const std::string nonIbm =
      "  IBM-MS MBR\x8C`\x8E\xAE\x82\xC6\x88\xD9\x82\xC8\x82\xE9\x83t\x83H\x81[\x83}\x83"
      "b\x83g\x82\xCC\x83"
      "f\x83"
      "B\x83X\x83N\x82\xC9\x82\xCD\x93K\x97p\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
  const std::string canceled = "\x92\x86\x8E~\x82\xB5\x82\xDC\x82\xB7\x81"
                               "D";
  EXPECT_EQ(r.err, "\r\n" + ErrorLine(nonIbm) + ErrorLine(canceled));
}

// Operation 0 refuses nothing: a GPT disk is listed with its reason line.
TEST(ListingRoadE2e, OperationZeroListsADiskThatOperationsRefuse) {
  TempImage image(uint64_t(16384) * 512);
  GptDisk(image);
  const auto r = RunBinary({"--disk", image.Path(), "--keys", "enter enter esc"});
  EXPECT_EQ(r.exitCode, 27);
  EXPECT_EQ(r.out, Title() + "\r\n" +
                       " Target Drive[80]\r\n"
                       "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n"
                       "    GPT format \r\n");
}

// N at the first or the second confirmation: nothing written, 254.
TEST(KeyEndingsE2e, DeclinedChangeWritesNothing) {
  TempImage image(uint64_t(131072) * 512);
  MbrDisk(image);
  const std::vector<uint8_t> before = image.ReadAll();
  for (const char* answers : {"n", "esc", "y n", "y esc"}) {
    const auto r = RunBinary({"--disk", image.Path(), "--keys",
                        std::string("down down enter enter ") + answers});
    EXPECT_EQ(r.exitCode, 254) << answers;
    EXPECT_EQ(r.err, "\r\n" +
                         ErrorLine("DISK BIOS head number will be changed from 255 to 16.") +
                         ErrorLine("Canceled by [ESC] or [N] key."))
        << answers;
    EXPECT_EQ(image.ReadAll(), before) << answers;
  }
}

}  // namespace
