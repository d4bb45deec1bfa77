/*
 * Checks how host::ParseOptions sorts a command line into host options, disks per drive and the
 * tail left for the program, or refuses it with one exact message. The tables go through Parse,
 * which builds an argv from a list of words. For accepted lines Describe turns the resulting
 * Options into one string, so a row fails on a printed field it did not expect as well as on a
 * missing one. Refused lines are compared by their error text, which also fixes the complaint that
 * wins when several could apply.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "pc/keyboard.h"

namespace {

// Parses a command line given as words (argv[0] added).
bool Parse(const std::vector<std::string>& words, host::Options& options, std::string& error) {
  // Word 0 stands for the program name, so the words under test start at index 1. No null pointer
  // closes the array as it does in main, so the count passed below is the only end mark.
  std::vector<const char*> argv{"pivlorn"};
  // The pointers borrow the text in words, which must stay unchanged until ParseOptions returns.
  for (const std::string& w : words) argv.push_back(w.c_str());
  return host::ParseOptions(int(argv.size()), argv.data(), options, error);
}

// A compact description of what was parsed, for the table below.
std::string Describe(const host::Options& o) {
  // The parts come out in a fixed order, not in that of the command line: --keys "down enter y"
  // --no-disks gives "no-disks;keys 3;tail []". Expected strings in the table must follow this
  // order.
  std::ostringstream s;
  // Slot n is drive 80h + n, so slot 1 prints as 81 and slot 11 as 8b.
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    // std::hex stays in force on a stream until it is changed; without std::dec after the drive
    // number, 1024 cylinders would print as 400.
    if (!o.diskPaths[size_t(slot)].empty()) s << "disk " << std::hex << 0x80 + slot << std::dec << "=" << o.diskPaths[size_t(slot)] << ";";
    // Tested for presence and not for its values, since a sector count of 0 is accepted: 81=1/1/0
    // must still show up.
    if (o.geometry[size_t(slot)]) {
      const auto& g = *o.geometry[size_t(slot)];
      s << "geo " << std::hex << 0x80 + slot << std::dec << "=" << g.cylinders << "/" << g.heads << "/" << g.sectors << ";";
    }
    // Zero means that no size was given; it cannot clash with a real one, as accepted sizes start
    // at 128.
    if (o.sectorSize[size_t(slot)] != 0) s << "bps " << std::hex << 0x80 + slot << std::dec << "=" << o.sectorSize[size_t(slot)] << ";";
  }
  if (o.demo) s << "demo;";
  if (o.noDisks) s << "no-disks;";
  if (o.readOnly) s << "read-only;";
  if (o.dosv) s << "dosv;";
  if (o.help) s << "help;";
  if (o.version) s << "version;";
  if (o.dryRun) s << "dry-run;";
  // keysGiven is kept apart from the list because --keys= gives the option with no keys: that
  // prints "keys 0", while a line without --keys prints nothing here.
  if (o.keysGiven) s << "keys " << o.keys.size() << ";";
  // The automatic mode prints nothing, so --text=utf8 followed by --text=auto leaves just "tail
  // []": the later value replaces the earlier one.
  if (o.text == host::TextMode::Dos) s << "text dos;";
  if (o.text == host::TextMode::Utf8) s << "text utf8;";
  // Indexed by the numeric value of geometryFrom, so the strings must stay in the order of its
  // enumerators, and a new enumerator needs a new entry or the lookup runs past the end.
  const char* const sources[] = {"", "from metadata;", "from table;", "from size;"};
  s << sources[int(o.geometryFrom)];
  // Printed even when empty; the brackets mark both ends, so a stray blank in the tail fails the
  // row.
  s << "tail [" << o.commandTail << "]";
  for (const std::string& word : o.ignoredWords) s << " ignored " << word;
  return s.str();
}

struct GoodCase {
  std::vector<std::string> words;
  std::string parsed;
};

// Host options may stand before, between or after the program's words, and a value may be the next
// word or follow a '='. Not every '=' in --disk ends a drive number: ./8x=y is a path, and so is
// the nbd address with its socket part. A --geometry for drive 80 passes here with no disk named
// at all, while BadCommandLines refuses one for drive 81 when the only disk is on 80.
TEST(ParseOptions, GoodCommandLines) {
  const GoodCase cases[] = {
      {{}, "tail []"},
      {{"/s"}, "tail [/s]"},
      {{"/c,/z", "-s", "/?"}, "tail [/c,/z -s /?]"},
      {{"--disk", "a.img", "/s"}, "disk 80=a.img;tail [/s]"},
      {{"--disk=a.img", "--disk", "b.img"}, "disk 80=a.img;disk 81=b.img;tail []"},
      // Drives given by number are placed first; the others fill the free drives in order.
      {{"--disk", "a.img", "--disk", "80=b.img", "--disk=8B=c.img"},
       "disk 80=b.img;disk 81=a.img;disk 8b=c.img;tail []"},
      {{"--disk", "./8x=y"}, "disk 80=./8x=y;tail []"},
      {{"/s", "--no-disks", "/c"}, "no-disks;tail [/s /c]"},
      {{"--demo", "--read-only", "--dosv"}, "demo;read-only;dosv;tail []"},
      {{"--disk", "a", "--geometry", "80=1024/255/63", "--sector-size=80=4096"},
       "disk 80=a;geo 80=1024/255/63;bps 80=4096;tail []"},
      {{"--disk", "81=a", "--geometry=81=1/1/0", "--sector-size", "81=128"},
       "disk 81=a;geo 81=1/1/0;bps 81=128;tail []"},
      {{"--geometry", "80=100/16/63"}, "geo 80=100/16/63;tail []"},
      {{"--keys", "down enter y", "--no-disks"}, "no-disks;keys 3;tail []"},
      {{"--keys="}, "keys 0;tail []"},
      {{"--text", "dos"}, "text dos;tail []"},
      {{"--text=utf8", "--text=auto"}, "tail []"},
      {{"--geometry-from=size", "--geometry-from", "metadata"}, "from metadata;tail []"},
      {{"--geometry-from", "table", "/s"}, "from table;tail [/s]"},
      {{"--disk", "nbd+unix:///x?socket=/s"}, "disk 80=nbd+unix:///x?socket=/s;tail []"},
      {{"--help"}, "help;tail []"},
      {{"--version"}, "version;tail []"},
      // A lone "--" ends the host options: what follows is the program's.
      {{"--no-disks", "--", "--demo", "/s"}, "no-disks;tail [--demo /s] ignored --demo"},
      {{"-", "-s", "--", "--"}, "tail [- -s --] ignored - ignored --"},
      // The short forms of Linux tools, taken before the program sees them.
      {{"-h"}, "help;tail []"},
      {{"-V", "/s"}, "version;tail [/s]"},
      {{"-n", "--no-disks"}, "no-disks;dry-run;tail []"},
      {{"--", "-h", "-n"}, "tail [-h -n] ignored -h ignored -n"},
      {{"-H", "-v", "-help"}, "tail [-H -v -help] ignored -H ignored -v ignored -help"},
      // What the program takes: a switch letter, or a '?' second or third; other words that
      // begin with '-' or '/' are ignored by it, and named.
      {{"/S", "-c", "/z", "/sc", "/?", "/x?", "-"}, "tail [/S -c /z /sc /? /x? -] ignored -"},
      {{"/s,/q", "/x,,-y", "?x", "s", "/"}, "tail [/s,/q /x,,-y ?x s /] ignored /q ignored /x ignored -y ignored /"},
      {{"/s\t/q"}, "tail [/s\t/q]"},  // a tab does not separate: one token, /s
  };
  for (const GoodCase& c : cases) {
    // Fresh for each row, so that a setting from one row cannot show up in the description of the
    // next.
    host::Options options;
    std::string error;
    EXPECT_TRUE(Parse(c.words, options, error)) << c.parsed << ": " << error;
    EXPECT_EQ(Describe(options), c.parsed);
  }
}

// Describe does not print these fields, so they are checked one by one.
TEST(ParseOptions, AdviseWithItsOptions) {
  host::Options options;
  std::string error;
  // --json and --logical go together for --advise: its changes go on through the EBR chains.
  ASSERT_TRUE(Parse({"--demo", "--advise", "--json", "--logical", "--bios", "qemu-pc:lba,bochs", "--geometry-target",
                     "32/63", "--read-only"},
                    options, error))
      << error;
  EXPECT_TRUE(options.advise);
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.logical);
  // The list is kept as typed, with its comma and the :lba suffix.
  EXPECT_EQ(options.biosFamilies, "qemu-pc:lba,bochs");
  // Heads come first in H/S. The ranges are not those of --geometry: here heads stop at 255 and
  // sectors start at 1.
  EXPECT_EQ(options.targetHeads, 32);
  EXPECT_EQ(options.targetSectors, 63);
}

TEST(ParseOptions, TwelveDisksFitAndAThirteenthIsRefused) {
  std::vector<std::string> words;
  // Each pass appends an option and its path, d0 to d11. Without drive numbers they fill the slots
  // in order, so d11 lands in slot 11, drive 8b.
  for (int i = 0; i < 12; ++i) words.insert(words.end(), {"--disk", "d" + std::to_string(i)});
  host::Options options;
  std::string error;
  ASSERT_TRUE(Parse(words, options, error)) << error;
  EXPECT_EQ(options.diskPaths[11], "d11");
  words.insert(words.end(), {"--disk", "d12"});
  // A second Options, because the first already holds twelve paths: a refusal could then come from
  // those and not from the line itself.
  host::Options more;
  EXPECT_FALSE(Parse(words, more, error));
  EXPECT_EQ(error, "more than 12 disks");
}

struct BadCase {
  std::vector<std::string> words;
  std::string error;
};

// Many rows sit one step outside a range: 1025 cylinders, 257 heads, 64 sectors, drives 7f and 8c,
// 127 and 4097 bytes. Drive numbers are compared by value, so 8a and 8A clash. Messages use the
// long name of an option, so -n is reported as --dry-run. Unlike --text, which may be repeated, a
// second --bios, --geometry-target or setting for the same drive is an error.
TEST(ParseOptions, BadCommandLines) {
  const BadCase cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--frob=1"}, "unknown option '--frob'"},
      {{"---"}, "unknown option '---'"},
      {{"--disk"}, "option '--disk' needs a value"},
      {{"--keys"}, "option '--keys' needs a value"},
      {{"--demo=yes"}, "option '--demo' takes no value"},
      {{"--disk="}, "--disk needs a path"},
      {{"--disk", "80="}, "--disk needs a path"},
      {{"--disk", "7f=a"}, "bad drive number '7f' in --disk (80 to 8b)"},
      {{"--disk", "8c=a"}, "bad drive number '8c' in --disk (80 to 8b)"},
      {{"--disk", "80=a", "--disk", "80=b"}, "drive 80 is given twice"},
      {{"--disk", "8a=a", "--disk", "8A=b"}, "drive 8a is given twice"},
      {{"--demo", "--disk", "a"}, "--demo cannot be combined with --disk"},
      {{"--disk", "a", "--no-disks"}, "--no-disks cannot be combined with --disk"},
      {{"--demo", "--no-disks"}, "--demo cannot be combined with --no-disks"},
      // Options whose purpose the run would silently drop.
      {{"--demo", "--json", "--change", "80=2", "--yes"}, "--json cannot be combined with --change"},
      {{"--demo", "--change", "80=2", "--check"}, "--check cannot be combined with --change"},
      {{"--demo", "--check", "--keys", "y"}, "--check cannot be combined with --keys"},
      {{"--demo", "--json", "--list-disks"}, "--json cannot be combined with --list-disks"},
      {{"--json", "--restore", "r"}, "--json cannot be combined with --restore"},
      {{"--check", "--backup", "b"}, "--check cannot be combined with --backup"},
      {{"--list-disks", "--keys", "y"}, "--list-disks cannot be combined with --keys"},
      {{"-n", "--backup", "b"}, "--backup cannot be combined with --dry-run"},
      {{"--read-only", "--backup", "b"}, "--backup cannot be combined with --read-only"},
      {{"--demo", "--change", "80=0"}, "--change: operation 0 changes nothing; to see a drive's partitions use /s, or --json for scripts"},
      {{"--geometry", "80=0/16/63"},
       "bad value '80=0/16/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=1025/16/63"},
       "bad value '80=1025/16/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=10/257/63"},
       "bad value '80=10/257/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=10/0/63"},
       "bad value '80=10/0/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=10/16/64"},
       "bad value '80=10/16/64' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=10/16"},
       "bad value '80=10/16' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=10/16/63/1"},
       "bad value '80=10/16/63/1' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=-1/16/63"},
       "bad value '80=-1/16/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "10/16/63"},
       "bad value '10/16/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "90=10/16/63"},
       "bad value '90=10/16/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--geometry", "80=1/1/1", "--geometry", "80=2/2/2"}, "--geometry for drive 80 is given twice"},
      {{"--disk", "a", "--geometry", "81=10/16/63"}, "--geometry names drive 81, which has no disk"},
      {{"--no-disks", "--geometry", "80=10/16/63"}, "--geometry names drive 80, which has no disk"},
      {{"--disk", "a", "--sector-size", "80=127"},
       "bad value '80=127' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      {{"--disk", "a", "--sector-size", "80=4097"},
       "bad value '80=4097' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      {{"--disk", "a", "--sector-size", "80=8192"},
       "bad value '80=8192' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      // Sizes in range that are no power of two.
      {{"--disk", "a", "--sector-size", "80=1000"},
       "bad value '80=1000' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      {{"--disk", "a", "--sector-size", "80=520"},
       "bad value '80=520' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      {{"--disk", "a", "--sector-size", "80=4095"},
       "bad value '80=4095' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      {{"--disk", "a", "--sector-size", "80=x"},
       "bad value '80=x' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      {{"--disk", "a", "--sector-size", "80=512", "--sector-size", "80=512"},
       "--sector-size for drive 80 is given twice"},
      {{"--disk", "a", "--sector-size", "81=512"}, "--sector-size names drive 81, which has no disk"},
      {{"--sector-size", "80=512"}, "--sector-size names drive 80, which has no --disk image"},
      {{"--text=latin1"}, "bad value 'latin1' for --text (auto, dos or utf8)"},
      {{"--text", "UTF8"}, "bad value 'UTF8' for --text (auto, dos or utf8)"},
      {{"--keys", "enter florp"}, "unknown key 'florp' in --keys"},
      {{"--geometry-from=bios"}, "bad value 'bios' for --geometry-from (metadata, table or size)"},
      {{"--geometry-from"}, "option '--geometry-from' needs a value"},
      // --advise reads only, and its own options need it.
      {{"--advise", "--restore", "r"}, "--advise cannot be combined with --restore"},
      {{"--demo", "--advise", "--backup", "b"}, "--advise cannot be combined with --backup"},
      {{"--demo", "--advise", "--json", "--keys", "y"}, "--advise cannot be combined with --keys"},
      {{"--demo", "--advise", "/s"}, "--advise takes no program switches"},
      {{"--demo", "--json", "--logical"}, "--json cannot be combined with --logical"},
      {{"--demo", "--bios", "qemu-pc"}, "--bios needs --advise"},
      {{"--demo", "--advise", "--bios", "qemu-pc", "--bios", "bochs"}, "--bios is given twice"},
      {{"--demo", "--advise", "--bios="}, "--bios needs a list of BIOS families"},
      {{"--demo", "--geometry-target", "16/63"}, "--geometry-target needs --advise"},
      {{"--demo", "--advise", "--geometry-target", "16/0"},
       "bad value '16/0' for --geometry-target (H/S: H 1..255, S 1..63)"},
      {{"--demo", "--advise", "--geometry-target", "16"}, "bad value '16' for --geometry-target (H/S: H 1..255, S 1..63)"},
      {{"--demo", "--advise", "--geometry-target", "1/1", "--geometry-target", "2/2"},
       "--geometry-target is given twice"},
  };
  for (const BadCase& c : cases) {
    // Each row starts with an empty message, so a text left by the row before cannot pass for this
    // one's.
    host::Options options;
    std::string error;
    EXPECT_FALSE(Parse(c.words, options, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
