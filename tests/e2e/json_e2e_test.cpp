// --json of the built program: the document is read back and every number and text is
// compared with what the /s report (default, /z and /c) prints for the same disks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/machine_fixture.h"
#include "support/run_binary.h"

#if PIVLORN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

using testsupport::TempImage;

// Starts the program by the path in PIVLORN_BINARY, a macro the build must define for this target.
// The result keeps stdout and stderr apart, so a test can demand an empty stderr beside a complete
// document.
testsupport::BinaryResult RunPivlorn(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// Takes the list by value and appends to that copy, so one list of disk arguments can serve
// several runs that differ only in their switches.
std::vector<std::string> With(std::vector<std::string> arguments, std::initializer_list<const char*> more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Splits at line feeds and drops one carriage return from the end of each line, so the patterns
// below need not mention it. A line feed at the very end of the text adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Like Dec below, this throws when the text has no digits, which fails the test. Leading blanks
// are skipped, so a blank-padded column such as " 1" reads as 1.
uint64_t Hex(const std::string& text) { return std::stoull(text, nullptr, 16); }
uint64_t Dec(const std::string& text) { return std::stoull(text); }
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One drive of the /s report in one mode: its drive line, then its other lines.
struct ReportDrive {
  // The match holds iterators into the string it was made from, not a copy of the text. That
  // string has to stay alive and unchanged for as long as the groups are read.
  std::smatch drive;
  std::vector<std::string> lines;
};

// Groups the report into drives. The lines go into storage, owned by the caller, because the
// returned matches point into them: storage must outlive the result and must not be modified or
// reused for another report.
std::vector<ReportDrive> ReportDrives(const std::string& out, std::vector<std::string>& storage) {
  // Groups: 1 drive number, 2 MB, 3 GB, 4 and 5 the sector count, 6 kind, 7 signature, 8 to 10
  // C/H/S, 11 bytes per sector. The count is split into two characters for the digits above 32
  // bits and eight for the rest: " 180000000" gives " 1" and "80000000".
  static const std::regex driveLine(
      R"(^DiskDrive\[([0-9a-f]{2})\] *(\d+) MB \( *(\d+) GB\)(..)([0-9A-F]{8})  (.{4}) (.{8}) *(\d+)/ *(\d+)/ *(\d+), (\d+) $)");
  storage = Lines(out);
  std::vector<ReportDrive> drives;
  for (size_t i = 3; i < storage.size(); ++i) {  // after the title and the two headings
    std::smatch m;
    // A line that is not a drive line belongs to the drive above it. A drive line in an unexpected
    // layout would therefore end up among its neighbour's lines, and the drive counts compared
    // later would differ.
    if (std::regex_match(storage[i], m, driveLine)) drives.push_back(ReportDrive{m, {}});
    else if (!drives.empty()) drives.back().lines.push_back(storage[i]);
  }
  return drives;
}

#if PIVLORN_HAVE_JSON

using nlohmann::json;

// Runs --json and the three /s reports on the same disks and compares them field by field.
void ExpectRoundTrip(const std::vector<std::string>& disks, size_t expectedUsable) {
  // The ASSERT macros return from this function only, which is why it returns void; a calling test
  // goes on with its next statement after a fatal failure here.
  const auto document = RunPivlorn(With(disks, {"--json"}));
  ASSERT_EQ(document.exitCode, 0) << document.err;
  EXPECT_EQ(document.err, "");
  const json parsed = json::parse(document.out);  // throws (and fails the test) unless one document
  const json& all = parsed.at("drives");

  const auto plain = RunPivlorn(With(disks, {"/s"}));
  const auto blocks = RunPivlorn(With(disks, {"/s", "/z"}));
  const auto cylinders = RunPivlorn(With(disks, {"/s", "/c"}));
  // One store for each mode, declared ahead of the drives whose matches point into it.
  std::vector<std::string> s1, s2, s3;
  const std::vector<ReportDrive> byPlain = ReportDrives(plain.out, s1);
  const std::vector<ReportDrive> byBlocks = ReportDrives(blocks.out, s2);
  const std::vector<ReportDrive> byCylinders = ReportDrives(cylinders.out, s3);

  // The report prints nothing for an unusable drive, so those are left out here. The rest are
  // paired with the report by position, not by drive number.
  std::vector<json> usable;
  for (const json& d : all)
    if (d.at("usable").get<bool>()) usable.push_back(d);
  // These counts have to be fatal: the loop below uses one index k for the document and the three
  // reports.
  ASSERT_EQ(usable.size(), expectedUsable);
  ASSERT_EQ(byPlain.size(), usable.size());
  ASSERT_EQ(byBlocks.size(), usable.size());
  ASSERT_EQ(byCylinders.size(), usable.size());

  // Start and length in sectors are taken from the /z form, since the default form prints an end
  // in place of the length.
  static const std::regex primaryZ(
      R"(^  Partition\[(\d)\]: *(\d+) MB, +([0-9A-F]+), +([0-9A-F]+)  \[(.)\]  \[([0-9A-F]{2})\]=(.*)$)");
  static const std::regex primaryChs(
      R"(^  Partition\[(\d)\]: *\d+ MB, \(C=(\d+) ,H=(\d+) ,S=(\d+)\)? *\[.\]  \[..\]=.*$)");
  // The /c form of an entry beyond CHS: a boundary test for the start and one for the end, then
  // the two cylinder numbers, as in "NG-NG      7~     8".
  static const std::regex primaryCylinders(
      R"(^  Partition\[(\d)\]: *\d+ MB, (OK|NG)-(OK|NG) +(\d+)~ *(\d+) \[.\]  \[..\]=.*$)");
  static const std::regex logical(
      R"(^    Logical *(\d+) +(\d+) MB, EBR\(([0-9A-F]{8})\)-->([0-9A-F]{8})~([0-9A-F]{8})-1, FSID\[([0-9A-F]{2})\]$)");
  // Groups 2 to 4 are the boundary tests of the EBR, the start and the end. The pattern lets only
  // the start report a track (Trk) instead of a cylinder.
  static const std::regex logicalCylinders(
      R"(^    Logical *(\d+) +\d+ MB, EBR\([0-9A-F]{8}\)(Cyl..)-->(Cyl..|Trk..)~(Cyl..), FSID\[..\]$)");

  for (size_t k = 0; k < usable.size(); ++k) {
    const json& d = usable[k];
    const std::smatch& line = byPlain[k].drive;
    SCOPED_TRACE("drive " + line[1].str());
    std::string driveHex = line[1].str();
    // The report prints the drive number in lower-case hex and the document in upper case, so 8a
    // has to become 8A. The cast keeps toupper away from negative char values, for which it is
    // undefined.
    for (char& c : driveHex) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(d.at("drive_hex").get<std::string>(), driveHex);
    EXPECT_EQ(d.at("drive").get<uint64_t>(), Hex(line[1].str()));
    EXPECT_EQ(d.at("megabytes").get<uint64_t>(), Dec(line[2].str()));
    EXPECT_EQ(d.at("gigabytes").get<uint64_t>(), Dec(line[3].str()));
    // Two blanks stand for no digits above 32 bits, and Hex would throw on them. Otherwise the
    // halves are joined: " 1" and "80000000" make 0x180000000 sectors.
    const std::string high = line[4].str() == "  " ? "0" : line[4].str();
    EXPECT_EQ(d.at("sectors").get<uint64_t>(), (Hex(high) << 32) | Hex(line[5].str()));
    EXPECT_EQ(d.at("sector0").at("kind").get<std::string>(), line[6].str());
    EXPECT_EQ(d.at("sector0").at("signature").get<std::string>(), line[7].str());
    const uint32_t value = d.at("sector0").at("signature_value").get<uint32_t>();
    // A zero value has no digits to compare, as the column then holds a text such as (none).
    // Otherwise the digits follow the byte order on disk, lowest byte first: 0x78563412 is printed
    // as 12345678.
    if (value != 0) {
      char text[9];
      std::snprintf(text, sizeof text, "%02X%02X%02X%02X", value & 0xFF, (value >> 8) & 0xFF,
                    (value >> 16) & 0xFF, value >> 24);
      EXPECT_EQ(line[7].str(), text);
    }
    const json& g = d.at("bios_geometry");
    EXPECT_EQ(g.at("cylinders").get<uint64_t>(), Dec(line[8].str()));
    EXPECT_EQ(g.at("heads").get<uint64_t>(), Dec(line[9].str()));
    EXPECT_EQ(g.at("sectors").get<uint64_t>(), Dec(line[10].str()));
    EXPECT_EQ(d.at("bytes_per_sector").get<uint64_t>(), Dec(line[11].str()));

    // A drive without a partition table has a single line below it, the reason, indented by four
    // blanks and perhaps padded at the end, as "GPT format " is.
    if (!d.at("sector0").at("partition_table").get<bool>()) {
      ASSERT_EQ(byPlain[k].lines.size(), 1u);
      EXPECT_EQ(TrimRight(byPlain[k].lines[0]), "    " + d.at("reason").get<std::string>());
      EXPECT_TRUE(d.at("partitions").empty());
      continue;
    }
    // Lines of the three modes, primary and logical in the same order.
    size_t at = 0;
    // One position, at, serves the three modes, because each prints one line per primary or
    // logical partition. It must advance once for each line checked, or every later comparison is
    // shifted.
    for (const json& p : d.at("partitions")) {
      ASSERT_LT(at, byBlocks[k].lines.size());
      std::smatch z, c;
      const std::string& zLine = byBlocks[k].lines[at];
      const std::string& cLine = byCylinders[k].lines[at];
      ASSERT_TRUE(std::regex_match(zLine, z, primaryZ)) << zLine;
      EXPECT_EQ(p.at("index").get<uint64_t>(), Dec(z[1].str()));
      EXPECT_EQ(p.at("megabytes").get<uint64_t>(), Dec(z[2].str()));
      EXPECT_EQ(p.at("start").get<uint64_t>(), Hex(z[3].str()));
      EXPECT_EQ(p.at("sectors").get<uint64_t>(), Hex(z[4].str()));
      EXPECT_EQ(p.at("marker").get<std::string>(), z[5].str());
      EXPECT_EQ(p.at("type").get<uint64_t>(), Hex(z[6].str()));
      EXPECT_EQ(p.at("type_name").get<std::string>(), TrimRight(z[7].str()));
      // The flag decides which /c form the line must have, so a wrong flag fails at the pattern
      // before any number is compared.
      if (p.at("beyond_chs").get<bool>()) {
        ASSERT_TRUE(std::regex_match(cLine, c, primaryCylinders)) << cLine;
        const json& t = p.at("cylinder_tests");
        EXPECT_EQ(t.at("start").get<std::string>(), c[2].str());
        EXPECT_EQ(t.at("end").get<std::string>(), c[3].str());
        EXPECT_EQ(t.at("start_cylinder").get<uint64_t>(), Dec(c[4].str()));
        EXPECT_EQ(t.at("end_cylinder").get<uint64_t>(), Dec(c[5].str()));
      } else {
        ASSERT_TRUE(std::regex_match(cLine, c, primaryChs)) << cLine;
        const json& chs = p.at("start_chs");
        EXPECT_EQ(chs.at("cylinder").get<uint64_t>(), Dec(c[2].str()));
        EXPECT_EQ(chs.at("head").get<uint64_t>(), Dec(c[3].str()));
        // The report counts sectors from zero and the document keeps the stored number, so 33 is
        // shown as 32. Adding 255 modulo 256 subtracts one in a byte, and a stored 0 becomes 255.
        EXPECT_EQ((chs.at("sector").get<uint64_t>() + 255) % 256, Dec(c[4].str()));
      }
      ++at;
      for (const json& l : p.at("logical")) {
        ASSERT_LT(at, byPlain[k].lines.size());
        std::smatch m, mc;
        ASSERT_TRUE(std::regex_match(byPlain[k].lines[at], m, logical)) << byPlain[k].lines[at];
        // The default form supplies the numbers of a logical partition. Its end is the sector
        // after the last one, which the report marks with "-1".
        EXPECT_EQ(l.at("index").get<uint64_t>(), Dec(m[1].str()));
        EXPECT_EQ(l.at("megabytes").get<uint64_t>(), Dec(m[2].str()));
        EXPECT_EQ(l.at("ebr").get<uint64_t>(), Hex(m[3].str()));
        EXPECT_EQ(l.at("start").get<uint64_t>(), Hex(m[4].str()));
        EXPECT_EQ(l.at("end").get<uint64_t>(), Hex(m[5].str()));
        EXPECT_EQ(l.at("type").get<uint64_t>(), Hex(m[6].str()));
        ASSERT_TRUE(std::regex_match(byCylinders[k].lines[at], mc, logicalCylinders));
        const json& t = l.at("cylinder_tests");
        EXPECT_EQ(t.at("ebr").get<std::string>(), mc[2].str());
        EXPECT_EQ(t.at("start").get<std::string>(), mc[3].str());
        EXPECT_EQ(t.at("end").get<std::string>(), mc[4].str());
        ++at;
      }
    }
    EXPECT_EQ(at, byPlain[k].lines.size()) << "lines of the report that the document lacks";
  }
}

// Nine drives are usable, one for each drive line in the /s listing of the demo disks.
TEST(JsonReport, EveryDemoDiskMatchesTheStatusReport) { ExpectRoundTrip({"--demo"}, 9); }

// An image whose entries the /c mode shows as cylinder tests (beyond-CHS form), out of slot
// order, with a logical partition on a track boundary; a second image with 4096-byte sectors.
TEST(JsonReport, AnImageMatchesTheStatusReportAndNamesItsOrigin) {
  using testsupport::EntryFields;
  TempImage image(64ull << 20);
  TempImage large(1 << 20, "large.img");
  constexpr uint32_t kExtended = 80325;  // cylinder 5 of 255 x 63
  // In cylinders of 16065 sectors, slot 0 covers 1 and 2, slot 2 covers 5 to 7, and slot 3 runs
  // from sector 63 to the end of cylinder 0. Slot 1 is empty, so a partition's place in the list
  // and its slot differ.
  std::vector<uint8_t> mbr = testsupport::MbrImage({
      EntryFields{0x80, 254, 0xFFFF, 0x0C, 254, 0xFFFF, 16065, 32130},
      EntryFields{0, 0, 0, 0, 0, 0, 0, 0},
      EntryFields{0, 254, 0xFFFF, 0x05, 254, 0xFFFF, kExtended, 48195},
      EntryFields{0, 1, 0x0001, 0x83, 254, 0x00FF, 63, 16002},
  });
  image.Write(0, mbr);
  // The start is relative to the EBR: 80325 + 63 = 80388, one track into cylinder 5 and so not on
  // a cylinder boundary.
  std::vector<uint8_t> ebr = testsupport::MbrImage({EntryFields{0, 0, 0, 0x06, 0, 0, 63, 20000}});
  image.Write(uint64_t(kExtended) * 512, ebr);
  large.Write(0, testsupport::MbrImage({}));
  ExpectRoundTrip({"--disk", image.Path(), "--geometry", "80=1024/255/63"}, 1);

  // Disks given without a number are counted from 80h in order, so 81 names the second image. No
  // --geometry is passed here, which lets the source of each geometry be checked.
  const auto result = RunPivlorn({"--disk", image.Path(), "--disk", large.Path(), "--sector-size",
                                  "81=4096", "--json"});
  ASSERT_EQ(result.exitCode, 0);
  // Copied, not bound by reference: the parsed document is a temporary that is gone after this
  // statement.
  const json drives = json::parse(result.out).at("drives");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].at("path"), image.Path());
  EXPECT_EQ(drives[0].at("kind"), "image file");
  EXPECT_EQ(drives[0].at("bios_geometry").at("source"), "partition table");
  const json& first = drives[0].at("partitions").at(0);
  EXPECT_EQ(first.at("slot"), 3);  // listed first: the lowest start
  EXPECT_EQ(first.at("start_chs"), (json{{"cylinder", 0}, {"head", 1}, {"sector", 1}}));
  // An unusable drive is still listed in the document, with its problem, although the /s report
  // leaves it out.
  EXPECT_EQ(drives[1].at("usable"), false);
  EXPECT_EQ(drives[1].at("problem"), "Inaccessible");
  EXPECT_EQ(drives[1].at("bytes_per_sector"), 4096);
  EXPECT_EQ(drives[1].at("bios_geometry").at("source"), "size");
}

// Having no disks is not an error for --json: the exit code is 0 and the list is an empty array,
// neither null nor absent.
TEST(JsonReport, NoDisksGiveAnEmptyList) {
  const auto result = RunPivlorn({"--no-disks", "--json"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(json::parse(result.out).at("drives"), json::array());
}

#else

// Without a parser the tests can still see that the document is written.
TEST(JsonReport, TheDocumentIsWrittenWithoutAParser) {
  const auto result = RunPivlorn({"--demo", "--json"});
  EXPECT_EQ(result.exitCode, 0);
  // Searching backwards from position 0 can match at the very start only, so this tests for a
  // prefix.
  EXPECT_EQ(result.out.rfind("{\n  \"program\": \"pivlorn\",", 0), 0u) << result.out;
  EXPECT_EQ(result.err, "");
}

#endif

}  // namespace
