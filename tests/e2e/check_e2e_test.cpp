// --check --json of the built program on a small hand-made image: the layers side by side,
// the disagreements, the exit code, in one document.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/machine_fixture.h"
#include "support/run_binary.h"

#if PIVLORN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

using testsupport::EntryFields;
using testsupport::PutLe16;
using testsupport::PutLe32;
using testsupport::TempImage;

// Runs the built program in its checking mode on temporary disk images assembled byte by byte,
// then parses standard output as JSON. Each test lays down a partition table, the first also two
// boot sectors and a backup copy, before the program starts. The expected disagreements follow
// from numbers planted in those sectors. The two tests exist only when the JSON library is
// available, while the helpers compile either way.
testsupport::BinaryResult RunPivlorn(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// The entry of a partition with its triples for 255 x 63.
EntryFields Entry(uint8_t type, uint32_t start, uint32_t count) {
  return testsupport::EntryFor255x63(type, start, count, start);
}

// Fields common to the FAT and NTFS boot sectors, so each caller adds only what its file system
// needs. Multi-byte values are little-endian, and the sector ends in the 55 AA signature.
std::vector<uint8_t> BootSector(const char* oem, uint16_t heads, uint16_t sectors, uint32_t hidden) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x52;
  b[2] = 0x90;
  // Copies exactly eight bytes without a terminator, so shorter names must be padded with spaces,
  // as "NTFS    " is.
  std::memcpy(b.data() + 3, oem, 8);
  PutLe16(&b[0x0B], 512);
  b[0x0D] = 8;
  PutLe16(&b[0x18], sectors);
  PutLe16(&b[0x1A], heads);
  PutLe32(&b[0x1C], hidden);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

#if PIVLORN_HAVE_JSON

using nlohmann::json;

TEST(GeometryCheck, JsonHoldsTheLayersAndEveryDisagreement) {
  // Slot 0: FAT16 formatted for 64 x 32; slot 1: NTFS whose backup (its last sector) says 16.
  TempImage image(32ull << 20);
  // Slot 1 starts right where slot 0 ends: 2048 + 20480 = 22528.
  image.Write(0, testsupport::MbrImage({Entry(0x06, 2048, 20480), Entry(0x07, 22528, 20480)}));
  std::vector<uint8_t> fat = BootSector("MSDOS5.0", 64, 32, 2048);
  PutLe16(&fat[0x0E], 1);   // reserved sectors
  fat[0x10] = 2;            // FATs
  PutLe16(&fat[0x16], 20);  // sectors per FAT
  std::memcpy(&fat[0x36], "FAT16   ", 8);
  image.Write(2048ull * 512, fat);
  std::vector<uint8_t> ntfs = BootSector("NTFS    ", 255, 63, 22528);
  PutLe32(&ntfs[0x28], 20479);  // volume sectors: the backup follows them
  image.Write(22528ull * 512, ntfs);
  // Changed only after the primary sector was written, so just the backup differs. One byte is
  // enough: 255 is stored as FF 00, and the high byte stays zero.
  ntfs[0x1A] = 16;
  // 22528 + 20479 = 43007, the last sector of the partition and the LBA named in the third
  // disagreement.
  image.Write((22528ull + 20479) * 512, ntfs);
  // Taken before the run, to show afterwards that checking changes no byte of the image.
  const std::vector<uint8_t> before = image.ReadAll();

  const auto result = RunPivlorn({"--disk", image.Path(), "--check", "--json"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(image.ReadAll(), before);
  const json document = json::parse(result.out);
  EXPECT_EQ(document.at("exit_code"), 1);
  ASSERT_EQ(document.at("drives").size(), 1u);
  const json& drive = document.at("drives")[0];
  EXPECT_EQ(drive.at("path"), image.Path());
  EXPECT_EQ(drive.at("agrees"), false);
  // 32 MiB is 65536 sectors; divided by 255 x 63 = 16065 that gives 4 whole cylinders. The outer
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(drive.at("bios_geometry"),
            (json{{"cylinders", 4}, {"heads", 255}, {"sectors", 63}, {"source", "partition table"}}));
  EXPECT_EQ(drive.at("disagreements"),
            (json{"slot 0 FAT16 boot sector (LBA 2048): 64 heads, the BIOS 255",
                  "slot 0 FAT16 boot sector (LBA 2048): 32 sectors per track, the BIOS 63",
                  "slot 1 NTFS backup boot sector (LBA 43007): 16 heads, the boot sector 255"}));
  struct Row {
    const char* kind;
    const char* name;
    // Held as JSON values so that a row can expect null where a layer has no hidden-sector count.
    json heads, sectors, hidden;
  };
  const Row rows[] = {
      {"bios", "BIOS legacy geometry", 255, 63, nullptr},
      {"table entry", "MBR slot 0", 255, 63, nullptr},
      {"boot sector", "slot 0 FAT16 boot sector", 64, 32, 2048},
      {"table entry", "MBR slot 1", 255, 63, nullptr},
      {"boot sector", "slot 1 NTFS boot sector", 255, 63, 22528},
      {"backup boot sector", "slot 1 NTFS backup boot sector", 16, 63, 22528},
  };
  const json& layers = drive.at("layers");
  // Must stop the test on a mismatch, since the loop indexes both lists with the same counter.
  ASSERT_EQ(layers.size(), std::size(rows));
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(layers[i].at("kind"), rows[i].kind);
    EXPECT_EQ(layers[i].at("name"), rows[i].name);
    EXPECT_EQ(layers[i].at("heads"), rows[i].heads);
    EXPECT_EQ(layers[i].at("sectors"), rows[i].sectors);
    EXPECT_EQ(layers[i].at("hidden"), rows[i].hidden);
  }
  EXPECT_EQ(layers[1].at("start_chs").at("matches"), true);
  // The last sector is 2048 + 20480 - 1 = 22527: one cylinder of 16065 leaves 6462, which is 102
  // heads of 63 and 36 more, hence sector 37.
  EXPECT_EQ(layers[1].at("end_chs").at("expected"), (json{{"cylinder", 1}, {"head", 102}, {"sector", 37}}));
}

TEST(GeometryCheck, TriplesAgainstAForcedGeometry) {
  // A table for 255 x 63 under --geometry 80=32/64/32: both triples name other sectors.
  TempImage image(32ull << 20);
  // No boot sector is written, so the disagreements come from the table entry alone.
  image.Write(0, testsupport::MbrImage({Entry(0x83, 2048, 20480)}));
  const auto result = RunPivlorn({"--disk", image.Path(), "--geometry", "80=32/64/32", "--check", "--json"});
  EXPECT_EQ(result.exitCode, 1);
  const json document = json::parse(result.out);
  const json& drive = document.at("drives")[0];
  EXPECT_EQ(drive.at("bios_geometry").at("source"), "option");
  // With 64 x 32 a cylinder holds 2048 sectors, so LBA 2048 is 1/0/1, and 22527 = 10 x 2048 + 2047
  // is 10/63/32.
  EXPECT_EQ(drive.at("disagreements"),
            (json{"MBR slot 0: start CHS 0/32/33 is not LBA 2048 under the BIOS geometry (that is 1/0/1)",
                  "MBR slot 0: end CHS 1/102/37 is not LBA 22527 under the BIOS geometry (that is 10/63/32)",
                  "MBR slot 0: its CHS triples imply 255 heads and 63 sectors per track, the BIOS 64 and 32"}));
}

#endif

}  // namespace
