// --advise of the built program: the worked example of the manual (a CF card partitioned on a
// 255-head machine, moved to a 16-head one), its JSON read back, the disks it can say little
// of, and the options it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/images/image_metadata.h"
#include "host/images/qemu_nbd.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

#if PIVLORN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

using testsupport::PutLe16;
using testsupport::PutLe32;
using testsupport::RunPivlorn;
using testsupport::TempImage;

// The product is 499968 sectors, a number the VMDK descriptor further down repeats as text.
constexpr uint64_t kCardSectors = 496 * 16 * 63;  // a CF card of 496/16/63, 244 MiB

// A FAT16 boot sector with the given geometry fields.
std::vector<uint8_t> Fat16Boot(uint16_t heads, uint16_t sectors, uint32_t hidden) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  std::memcpy(b.data() + 3, "MSDOS5.0", 8);
  PutLe16(&b[0x0B], 512);
  b[0x0D] = 8;
  PutLe16(&b[0x0E], 1);
  b[0x10] = 2;
  // A nonzero 16-bit FAT size marks the volume as FAT12 or FAT16 rather than FAT32.
  PutLe16(&b[0x16], 244);
  // The boot sector stores sectors per track before heads, the reverse of the parameter order.
  PutLe16(&b[0x18], sectors);
  PutLe16(&b[0x1A], heads);
  PutLe32(&b[0x1C], hidden);
  std::memcpy(&b[0x36], "FAT16   ", 8);
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// The card as a 255-head machine partitioned it: one active FAT16 partition from LBA 63 to
// the end of cylinder 30 of 255 x 63 (LBA 498014), its boot sector 255 x 63.
void MakeCard(const TempImage& image) {
  // A cylinder of 255 x 63 has 16065 sectors, so the partition holds 31 * 16065 - 63 = 497952, the
  // number the JSON test expects.
  auto entry = testsupport::EntryFor255x63(0x06, 63, 31 * 16065 - 63, 63);
  entry.boot = 0x80;
  image.Write(0, testsupport::MbrImage({entry}));
  image.Write(63 * 512, Fat16Boot(255, 63, 63));
}

// Checks the shape of the report only: each line has the program's prefix and fits in 79 columns.
// Empty output passes, so the caller must look for text as well.
void ExpectReportLines(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("pivlorn: ", 0), 0u) << line;
    EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(Advise, TheCardFromA255HeadMachine) {
  TempImage image(kCardSectors * 512);
  MakeCard(image);
  const std::vector<uint8_t> before = image.ReadAll();
  const auto advice = RunPivlorn({"--advise", "--disk", image.Path()});
  // Exit code 1 here is a result, not an error: some families disagree with the disk. Errors in
  // the options give 2.
  EXPECT_EQ(advice.exitCode, 1) << advice.err;
  EXPECT_EQ(advice.err, "");
  // Advice must leave the image byte for byte as it was, even though it tries out changes.
  EXPECT_EQ(image.ReadAll(), before);
  ExpectReportLines(advice.out);
  // The expected texts include the column spacing and the places where lines wrap, so rewording
  // the report alters them. In the row of fixed points the first number is for the disk as it
  // stands and the others are for changes 1 to 7; change 2 reaches 10.
  for (const char* text : {"pivlorn:   qemu-pc      496/16/63    494 0    no    qemu.table-gt16,\n",
                           "pivlorn:   dosbox-x     31/255/63     30 0    yes   dosboxx.entry1\n",
                           "pivlorn:     slot 0: its FAT boot sector says 255 x 63, the BIOS 16 x 63\n",
                           "pivlorn:   fixed points 4   4  10    0     0     0     1     0\n",
                           "pivlorn: recommended for drive 80h: --change 80=2 (16 x 63, the LBA-assist\n"
                           "pivlorn:   geometry of its size): a fixed point for 10 of 11 families\n",
                           "pivlorn:   not for scsi: it reports 244/64/32; it offers no setting for this\n"})
    EXPECT_NE(advice.out.find(text), std::string::npos) << text << advice.out;

  // The recommended change, then the families of a 16-head machine agree with the card.
  const auto change = RunPivlorn({"--disk", image.Path(), "--change", "80=2", "--yes", "--no-backup"});
  // The second run reads the image this change has just rewritten, so its result means nothing
  // unless the change succeeded.
  ASSERT_EQ(change.exitCode, 0) << change.err;
  const auto after = RunPivlorn({"--advise", "--bios", "qemu-pc,bios-normal,bios-lba,xtide", "--disk", image.Path()});
  EXPECT_EQ(after.exitCode, 0) << after.out;
  EXPECT_NE(after.out.find("recommended for drive 80h: no change: the disk as it stands is a fixed\n"
                           "pivlorn:   point for 4 of 4 families"),
            std::string::npos)
      << after.out;
}

#if PIVLORN_HAVE_JSON

using nlohmann::json;

// Returns a reference into the list, so the parsed document must outlive it. An unknown name
// records a failure and yields the first entry, which lets the test run on; an empty list makes
// at() throw.
const json& Family(const json& list, const std::string& name) {
  for (const json& f : list)
    if (f.at("family") == name) return f;
  ADD_FAILURE() << "no family " << name;
  return list.at(0);
}

TEST(Advise, JsonReadsBack) {
  TempImage image(kCardSectors * 512);
  MakeCard(image);
  // The geometry target adds an eighth entry to what_if, after the seven numbered changes.
  const auto result = RunPivlorn({"--advise", "--json", "--geometry-target", "15/17", "--disk", image.Path()});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc.at("program"), "pivlorn");
  EXPECT_EQ(doc.at("exit_code"), 1);
  // The count covers every family, as --bios is not given; a new family changes it, the counts in
  // the recommendation and the list in the error message of the last test.
  EXPECT_EQ(doc.at("families").size(), 11u);
  const json& drive = doc.at("drives").at(0);
  EXPECT_EQ(drive.at("drive"), 128);
  EXPECT_EQ(drive.at("path"), image.Path());
  EXPECT_EQ(drive.at("format"), "raw");
  EXPECT_EQ(drive.at("sectors"), kCardSectors);
  // A raw image carries no geometry of its own, and the document says so with nulls instead of
  // leaving the keys out.
  EXPECT_EQ(drive.at("image_geometry"), (json{{"physical", nullptr}, {"stored", nullptr}}));
  EXPECT_EQ(drive.at("layout"), nullptr);
  // The whole array is compared, so a key added to a partition's record has to be added here too.
  EXPECT_EQ(drive.at("partitions"),
            (json::parse(R"([{"name": "slot 0", "slot": 0, "logical": false, "type": 6, "active": true,
                "start": 63, "sectors": 497952, "ebr": null, "boot_sector": {"system": "FAT", "heads": 255,
                "sectors_per_track": 63, "hidden": 63}}])")));

  const json& qemu = Family(drive.at("now"), "qemu-pc");
  EXPECT_EQ(qemu.at("known"), true);
  EXPECT_EQ(qemu.at("cylinders"), 496);
  EXPECT_EQ(qemu.at("heads"), 16);
  EXPECT_EQ(qemu.at("sectors"), 63);
  // Two below the 496 cylinders, not one: this family keeps the last cylinder back. The
  // partition's last sector, 498014, lies in cylinder 494 of 16 x 63 (1008 sectors each), so its
  // end below is still "within".
  EXPECT_EQ(qemu.at("max_cylinder"), 494);
  EXPECT_EQ(qemu.at("physical"), (json{{"cylinders", 496}, {"heads", 16}, {"sectors", 63}}));
  EXPECT_EQ(qemu.at("reads_table"), true);
  EXPECT_EQ(qemu.at("entry"), 0);
  EXPECT_EQ(qemu.at("rule"), "qemu.table-gt16");
  EXPECT_EQ(qemu.at("translation"), "seabios.large");
  EXPECT_EQ(qemu.at("reports_written"), nullptr);
  EXPECT_EQ(qemu.at("fixed_point"), false);
  const json& check = qemu.at("checks").at(0);
  EXPECT_EQ(check.at("partition"), "slot 0");
  // LBA 63 is cylinder 0, head 1, sector 1 with 255 heads and with 16, so the start agrees
  // although the heads differ.
  EXPECT_EQ(check.at("start_chs"), "ok");
  // Only the heads disagree, 255 against 16. Both sides have 63 sectors, and the hidden count
  // equals the start of the partition.
  EXPECT_EQ(check.at("boot_sector"), (json{{"heads", false}, {"sectors", true}, {"hidden", true}}));
  EXPECT_EQ(check.at("end"), "within");
  // The partition ends before sector 498015, which is 31 * 16065 but 494 * 1008 + 63. It therefore
  // fills whole cylinders of 255 x 63, the geometry inferred, and not of 16 x 63.
  EXPECT_EQ(check.at("end_alignment"), (json{{"aligned", false}, {"inferred_heads", 255}, {"inferred_sectors", 63}}));
  EXPECT_EQ(check.at("ok"), false);
  EXPECT_EQ(check.at("problems"), (json{"its FAT boot sector says 255 x 63, the BIOS 16 x 63"}));

  // Operations 1 to 7, then the target; the card's LBA-assist 16 x 63 is operation 2.
  const json& whatIf = drive.at("what_if");
  // The entries are reached by index, one below the number of the operation, so the size is
  // asserted first.
  ASSERT_EQ(whatIf.size(), 8u);
  const json& op2 = whatIf.at(1);
  EXPECT_EQ(op2.at("operation"), 2);
  EXPECT_EQ(op2.at("change"), "--change 80=2");
  EXPECT_EQ(op2.at("refused"), nullptr);
  // The sectors the change would write: the MBR at 0 and the partition's boot sector at 63.
  EXPECT_EQ(op2.at("written"), (json{0, 63}));
  EXPECT_EQ(op2.at("fixed_points"), 10);
  EXPECT_EQ(Family(op2.at("families"), "qemu-pc").at("reports_written"), true);
  const json& target = whatIf.at(7);
  // A geometry given by the user is not one of the numbered operations, so it has no number and
  // its change is spelled out as heads/sectors.
  EXPECT_EQ(target.at("operation"), nullptr);
  EXPECT_EQ(target.at("change"), "--change 80=15/17");
  // This family still reports 16 heads after a change to 15/17, so a tried geometry need not be
  // what a BIOS then reports.
  EXPECT_EQ(Family(target.at("families"), "bochs").at("heads"), 16);

  // The one miss counts in cylinders of 64 x 32 = 2048 sectors: 499968 / 2048 gives 244 whole
  // ones. The null override is the "offers no setting" of the text report.
  EXPECT_EQ(drive.at("recommendation"),
            (json::parse(R"({"change": "--change 80=2", "operation": 2, "heads": 16, "sectors": 63,
                "lba_assist": true, "fixed_points": 10, "families": 11, "misses": [{"family": "scsi",
                "why": "it reports 244/64/32", "override": null}]})")));
  const json& dosbox = Family(drive.at("now"), "dosbox-x");
  EXPECT_EQ(dosbox.at("fixed_point"), true);
}

// A path that is not UTF-8 (a Linux file name may hold any bytes) reads back, with U+FFFD in
// place of the stray byte, as in the other documents.
TEST(Advise, APathThatIsNotUtf8ReadsBack) {
  TempImage image(kCardSectors * 512);
  MakeCard(image);
  // The byte 0xFF occurs nowhere in valid UTF-8.
  const std::string path = image.Folder() + "/card\xff.img";
  ASSERT_EQ(std::rename(image.Path().c_str(), path.c_str()), 0);
  const auto result = RunPivlorn({"--advise", "--json", "--disk", path});
  // The old name is restored before any check, so the image is back under the path its TempImage
  // knows whatever the checks find.
  std::rename(path.c_str(), image.Path().c_str());
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(json::parse(result.out).at("drives").at(0).at("path"), image.Folder() + "/card\xEF\xBF\xBD.img");
}

// FindQemuNbd returns an empty path when the tool is not found; the test of VMDK and VHD images is
// then skipped, not failed.
bool CanServeImages() { return !host::FindQemuNbd().empty(); }

// Writes the lowest width bytes of value with the most significant first, the byte order of a VHD
// footer: 2080 (0x0820) in two bytes becomes 08 20. A width above 8 would shift by 64 bits or
// more, and the caller must leave room in b.
void PutBe(std::vector<uint8_t>& b, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * (width - 1 - i)));
}

// The image's own geometry follows each change tried, as after a real change: VirtualBox's
// stored geometry in a VMDK, and a VHD whose size follows its geometry refuses a change that
// would not cover the partitions.
TEST(Advise, TheImagesMetadataFollowsEachChange) {
  if (!CanServeImages()) GTEST_SKIP() << "needs qemu-nbd (Debian package qemu-utils)";
  // The card as a VMDK whose VirtualBox stored 16 heads.
  TempImage flat(kCardSectors * 512, "card-flat.vmdk");
  MakeCard(flat);
  // The extent is named without a folder, so the descriptor has to be saved beside the flat file.
  // Both geometries it stores are 496/16/63.
  const std::string descriptor =
      "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\n\n"
      "# Extent description\nRW 499968 FLAT \"card-flat.vmdk\" 0\n\nddb.virtualHWVersion = \"4\"\nddb.geometry.cylinders = \"496\"\n"
      "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\nddb.geometry.biosCylinders = \"496\"\n"
      "ddb.geometry.biosHeads = \"16\"\nddb.geometry.biosSectors = \"63\"\nddb.adapterType = \"ide\"\n";
  const std::string vmdk = flat.Folder() + "/card.vmdk";
  // The temporary stream closes at the end of the statement, so the descriptor is complete on disk
  // before the program opens it.
  std::ofstream(vmdk) << descriptor;
  const auto result = RunPivlorn({"--advise", "--json", "--bios", "vbox,vbox-fresh", "--disk", vmdk});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  std::ifstream in(vmdk);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), descriptor);  // nothing written
  // A copy, not a reference: the parsed document is a temporary that is gone after this statement.
  const json drive = json::parse(result.out).at("drives").at(0);
  const json g = {{"cylinders", 496}, {"heads", 16}, {"sectors", 63}};
  EXPECT_EQ(drive.at("image_geometry"), (json{{"physical", g}, {"stored", g}}));
  EXPECT_EQ(Family(drive.at("now"), "vbox").at("rule"), "vbox.stored");
  // This family follows the stored 16 heads, which contradict the 255 in the card's boot sector.
  EXPECT_EQ(Family(drive.at("now"), "vbox").at("fixed_point"), false);
  EXPECT_EQ(Family(drive.at("now"), "vbox-fresh").at("fixed_point"), true);
  // Operation 1 writes 31/255/63 as the stored geometry too.
  const json& op1 = drive.at("what_if").at(0);
  EXPECT_EQ(Family(op1.at("families"), "vbox").at("cylinders"), 31);
  EXPECT_EQ(Family(op1.at("families"), "vbox").at("fixed_point"), true);

  // 1 GiB as a fixed VHD of a creator whose readers size it by its geometry: 240 x 63 leaves
  // 138 cylinders, 2086560 sectors, short of the partition's end at 2088450.
  TempImage vhd(1ull << 30, "card.vhd");
  // The end, 130 * 16065 = 2088450, lies between the 2086560 sectors that 240 x 63 leaves and the
  // 2097152 of the full gigabyte.
  auto entry = testsupport::EntryFor255x63(0x06, 63, 130 * 16065 - 63, 63);
  entry.boot = 0x80;
  vhd.Write(0, testsupport::MbrImage({entry}));
  vhd.Write(63 * 512, Fat16Boot(255, 63, 63));
  std::vector<uint8_t> footer(512, 0);
  std::memcpy(footer.data(), "conectix", 8);
  PutBe(footer, 8, 2, 4);
  PutBe(footer, 12, 0x00010000, 4);
  // All ones is the data offset of a fixed disk, which has no further header to point to.
  PutBe(footer, 16, ~uint64_t(0), 8);
  std::memcpy(footer.data() + 28, "vpc ", 4);
  PutBe(footer, 40, 1ull << 30, 8);
  PutBe(footer, 48, 1ull << 30, 8);
  // The geometry at the outset, 2080 * 16 * 63 = 2096640 sectors, still covers the partition, so a
  // refusal comes from the change tried and not from the image.
  PutBe(footer, 56, 2080, 2);
  footer[58] = 16;
  footer[59] = 63;
  PutBe(footer, 60, 2, 4);
  // The checksum sums the rest of the footer, so it must be computed after all other fields are
  // filled in.
  PutBe(footer, 64, host::VhdChecksum(footer.data()), 4);
  vhd.Write(1ull << 30, footer);
  const auto vhdResult = RunPivlorn({"--advise", "--json", "--bios", "bochs", "--disk", vhd.Path()});
  // Whether the one family agrees is not the point here, so 0 and 1 both pass; 2 would mean that
  // no advice was given.
  ASSERT_LT(vhdResult.exitCode, 2) << vhdResult.err;
  const json vhdDrive = json::parse(vhdResult.out).at("drives").at(0);
  EXPECT_EQ(vhdDrive.at("image_geometry").at("physical"), (json{{"cylinders", 2080}, {"heads", 16}, {"sectors", 63}}));
  // Operation 5 is the one that tries 240 x 63. A refused change lists no sectors to write and
  // gives its reason.
  const json& op5 = vhdDrive.at("what_if").at(4);
  EXPECT_EQ(op5.at("written"), json::array());
  EXPECT_NE(op5.at("refused").get<std::string>().find("would not cover the partitions (2088450 sectors)"),
            std::string::npos)
      << op5.at("refused");
  EXPECT_EQ(vhdDrive.at("what_if").at(0).at("refused"), nullptr);  // 130/255/63 covers them
}

// The image is 1 MiB longer than 2^41 bytes, that is 2^32 + 2048 sectors of 512 bytes, just past
// what a 32-bit count can hold.
TEST(Advise, AFamilyThatCanSayNothing) {
  // More than 2^32 sectors: DOSBox-X's sizes are 32 bits.
  TempImage image((1ull << 41) + (1 << 20));
  MakeCard(image);
  const auto result = RunPivlorn({"--advise", "--json", "--bios", "dosbox-x,bios-lba", "--disk", image.Path()});
  const json drive = json::parse(result.out).at("drives").at(0);
  const json& dosbox = Family(drive.at("now"), "dosbox-x");
  // The whole record is compared: a family that can say nothing has a rule and a reason but no
  // geometry or checks, so readers must look at "known" first.
  EXPECT_EQ(dosbox, (json{{"family", "dosbox-x"}, {"known", false}, {"rule", "dosboxx.too-large"},
                          {"reason", "it counts an image's sectors in 32 bits, and this disk has more"},
                          {"fixed_point", false}}));
  EXPECT_EQ(drive.at("notes"), (json{"the partition table reaches only its first 4294967296 sectors",
                                     "dosbox-x can say nothing: it counts an image's sectors in 32 bits, and this "
                                     "disk has more"}));
}

#endif

// Disks with nothing or little to check: a line that says why, and no crash.
TEST(Advise, BadInput) {
  // The empty image is never written to, so it has no MBR signature.
  TempImage empty(64ull << 20), gpt(64ull << 20), card(kCardSectors * 512), big((1ull << 41) + (1 << 20));
  std::vector<uint8_t> protective(512, 0);
  // A protective entry of type 0xEE that starts at LBA 1. Its size, 0x0001FFFF = 131071 sectors,
  // is the 131072 of a 64 MiB disk less the MBR itself.
  const uint8_t entry[16] = {0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 0x01, 0};
  std::memcpy(protective.data() + 446, entry, 16);
  protective[510] = 0x55, protective[511] = 0xAA;
  gpt.Write(0, protective);
  // The signature that opens a GPT header, in sector 1; the remaining header fields are not filled
  // in.
  gpt.Write(512, std::vector<uint8_t>{'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'});
  MakeCard(card);
  MakeCard(big);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> lines;
  } cases[] = {
      {"no MBR", {"--disk", empty.Path()}, 0,
       {"pivlorn: drive 80h: sector 0 holds no partition table: there is no partition\n",
        "pivlorn: changes 1, 2, 3, 4, 5, 6, 7 would write nothing: the program refuses\n"
        "pivlorn:   the disk: Unformatted (no MBR signature) disk is not available\n"}},
      {"a GPT disk", {"--disk", gpt.Path()}, 0,
       {"pivlorn: drive 80h: a GPT disk: its protective MBR holds no partition for DOS:\n",
        "the disk: GPT formatted disk is not available\n"}},
      {"4096-byte sectors", {"--disk", card.Path(), "--sector-size", "80=4096"}, 0,
       {"pivlorn: drive 80h: its sectors are 4096 bytes long: there is no partition for\n",
        "pivlorn:   qemu-pc      can say nothing: the families are modelled for sectors\n"}},
      {"beyond 2^32 sectors", {"--disk", big.Path(), "--bios", "dosbox-x,bios-lba"}, 0,
       {"pivlorn: drive 80h: the partition table reaches only its first 4294967296\n",
        "pivlorn:   dosbox-x     can say nothing: it counts an image's sectors in 32\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--advise"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = RunPivlorn(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // Disks that cannot be advised on are described on standard output with exit code 0, and
    // nothing goes to the error stream.
    EXPECT_EQ(result.err, "");
    for (const std::string& line : c.lines) EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
  }
}

TEST(Advise, OptionsItRefuses) {
  TempImage image(kCardSectors * 512);
  // An option is reported by its long name, so -n appears as --dry-run. One unknown family rejects
  // the whole --bios list, even after a valid name.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--advise", "--change", "80=2"}, "pivlorn: --advise cannot be combined with --change\n"},
      {{"--advise", "-n"}, "pivlorn: --advise cannot be combined with --dry-run\n"},
      {{"--advise", "--bios", "qemu-pc,bochs:fast"},
       "pivlorn: unknown BIOS family 'bochs:fast' in --bios (qemu-pc qemu-q35 bochs dosbox-x vbox vbox-fresh "
       "bios-lba bios-normal bios-large xtide scsi; see man pivlorn)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--disk", image.Path()});
    const auto result = RunPivlorn(arguments);
    EXPECT_EQ(result.exitCode, 2) << c.error;
    // The message is compared in full and the report must be empty: the options are refused before
    // any advice is printed.
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
