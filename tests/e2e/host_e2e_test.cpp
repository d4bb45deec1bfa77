/*
 * Runs the built pivlorn binary as a separate process and compares its exit code, standard output
 * and standard error with the expected texts. The runs go through RunPivlorn, and a test that
 * needs a disk makes its own temporary image, so the tests share nothing but constants. Command
 * line cases come first, then runs of the program itself, then runs that try to change an image.
 * The write tests lay out a disk with FatDisk, steer the menu with kChangeTo255 and compare the
 * image's bytes before and after. Host messages start with "pivlorn: " and end in a bare line
 * feed, while the program's own lines end in CR LF.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "host/process/code_page.h"
#include "pivlorn_version.h"
#include "support/error_line.h"
#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::ErrorLine;
using testsupport::TempImage;

// The built binary (the support library is compiled without the binary's path).
testsupport::BinaryResult RunPivlorn(const std::vector<std::string>& arguments) {
  // PIVLORN_BINARY is a macro from the build, so this file must be compiled with it defined as a
  // string literal.
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// One command line that must be refused, with the single line it must print.
struct HostError {
  std::vector<std::string> arguments;
  // Holds the text without the "pivlorn: " in front and the line feed behind; the loops add both.
  std::string message;
};

TEST(HostCommandLine, ErrorsEndTheRunWithExitCode2) {
  // The image is valid, 64 whole sectors, so a case that names it can fail only for its options.
  // The other one is one byte short of a 512-byte sector.
  TempImage image(64 * 512);
  TempImage tiny(511, "tiny.img");
  const std::string missing = image.Folder() + "/missing.img";
  const std::string fifo = image.Folder() + "/fifo";  // nobody writes to it: opening must not wait
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The values sit just outside what is accepted: 8c is one past the last drive 8b, cylinder count
  // 0 is one below the minimum, and 1000 lies between 128 and 4096 but is no power of two.
  // "--Disk" shows that option names are case-sensitive, and "82=10/16/63" is a well-formed
  // geometry that fails only because no disk has that number.
  const HostError cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"/s", "--Disk", "x"}, "unknown option '--Disk'"},
      {{"--disk"}, "option '--disk' needs a value"},
      {{"--no-disks=1"}, "option '--no-disks' takes no value"},
      {{"--disk", missing}, "cannot open '" + missing + "': No such file or directory"},
      {{"--disk", image.Folder()}, "'" + image.Folder() + "' is neither a disk image file nor a block device"},
      {{"--disk", fifo}, "'" + fifo + "' is neither a disk image file nor a block device"},
      {{"--disk", "/dev/null"}, "'/dev/null' is neither a disk image file nor a block device"},
      // Refused, not left out: the drives after it would take other numbers.
      {{"--disk", tiny.Path(), "--disk", image.Path(), "/s"},
       "'" + tiny.Path() + "' is smaller than one sector (511 bytes, sectors of 512)"},
      {{"--disk", "8c=" + image.Path()}, "bad drive number '8c' in --disk (80 to 8b)"},
      {{"--disk", "80=" + image.Path(), "--disk", "80=" + image.Path()}, "drive 80 is given twice"},
      {{"--demo", "--disk", image.Path()}, "--demo cannot be combined with --disk"},
      {{"--no-disks", "--disk", image.Path()}, "--no-disks cannot be combined with --disk"},
      {{"--geometry", "80=0/255/63", "--disk", image.Path()},
       "bad value '80=0/255/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--disk", image.Path(), "--geometry", "82=10/16/63"}, "--geometry names drive 82, which has no disk"},
      {{"--disk", image.Path(), "--sector-size=80=1000"},
       "bad value '80=1000' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)"},
      {{"--no-disks", "--keys", "down enter escape"}, "unknown key 'escape' in --keys"},
      {{"--no-disks", "--keys=0x1g"}, "unknown key '0x1g' in --keys"},
      {{"--no-disks", "--text", "latin1"}, "bad value 'latin1' for --text (auto, dos or utf8)"},
  };
  for (const HostError& c : cases) {
    const auto result = RunPivlorn(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_EQ(result.out, "");
    // Comparing the whole stream, not searching it, also proves that no second message follows the
    // first error.
    EXPECT_EQ(result.err, "pivlorn: " + c.message + "\n");
  }
  // Drive numbers 80 to 8b give twelve places, so thirteen is the smallest count that must fail.
  // The same image can be repeated because the count is what gets reported.
  std::vector<std::string> thirteen;
  for (int i = 0; i < 13; ++i) thirteen.insert(thirteen.end(), {"--disk", image.Path()});
  const auto result = RunPivlorn(thirteen);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "pivlorn: more than 12 disks\n");
}

// The help option stands first here and still loses, so the command line has to be parsed to its
// end before help is printed.
TEST(HostCommandLine, AnErrorComesBeforeHelpOrVersion) {
  const auto result = RunPivlorn({"--help", "--bogus"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "pivlorn: unknown option '--bogus'\n");
}

TEST(HostCommandLine, VersionAndHelp) {
  const auto version = RunPivlorn({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The macro is pasted between the literals by the compiler, so this expectation follows the
  // version header.
  EXPECT_EQ(version.out, "pivlorn " PIVLORN_VERSION "\n");
  EXPECT_EQ(version.err, "");

  const auto help = RunPivlorn({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  // Searching backwards from position 0 can match only at index 0, which makes this a test for the
  // beginning of the text.
  EXPECT_EQ(help.out.rfind("Usage: pivlorn [HOST OPTIONS] [PROGRAM SWITCHES]\n", 0), 0u);
  // Each name only has to occur somewhere in the help, so the wording around it may change freely,
  // but an option renamed in the help must be renamed here too.
  for (const char* named : {"--disk PATH", "--disk NN=PATH", "--demo", "--no-disks", "--read-only",
                            "--geometry NN=C/H/S", "--sector-size NN=BYTES", "--dosv", "--keys KEYS",
                            "--text=auto|dos|utf8", "--help", "--version", "/s", "/c", "/z", "/?"})
    EXPECT_NE(help.out.find(named), std::string::npos) << named;
}

// The short options of Linux tools are the host's: -h and -V as --help and --version, -n as
// --dry-run; /? stays the program's usage.
TEST(HostCommandLine, ShortOptionsOfLinuxTools) {
  EXPECT_EQ(RunPivlorn({"-h"}).out, RunPivlorn({"--help"}).out);
  EXPECT_EQ(RunPivlorn({"-h", "--demo"}).exitCode, 0);
  // The number is written out here, unlike in the test of --version, so a new version needs an
  // edit in this line.
  EXPECT_EQ(RunPivlorn({"-V"}).out, "pivlorn 1.12\n");
  // Both runs are previews of the same change on the demo disks. Comparing them with each other
  // keeps the test independent of the preview's wording.
  const auto dry = RunPivlorn({"-n", "--demo", "--change", "80=2", "--yes"});
  const auto longForm = RunPivlorn({"--dry-run", "--demo", "--change", "80=2", "--yes"});
  EXPECT_EQ(dry.out, longForm.out);
  EXPECT_EQ(dry.err, longForm.err);
  EXPECT_EQ(dry.exitCode, longForm.exitCode);
  // Usage asked for with the program's own switch ends with 4, where the host's -h ends with 0.
  EXPECT_EQ(RunPivlorn({"--no-disks", "/?"}).exitCode, 4);
}

// A word that looks like a switch but is none is ignored by the program, as before; the host
// names it on standard error, and the program's own output stays the same.
TEST(HostCommandLine, AWordThatIsNoSwitchIsNamed) {
  // This run is the reference: the other one must give the same report and exit code, with only
  // the extra host lines before its standard error.
  const auto plain = RunPivlorn({"--demo", "/s"});
  // "/s,/h" is taken apart at the comma: its first half still asks for the status and only '/h' is
  // named. "-s" counts as a switch with a dash, and "--" passes without a message. After "--" the
  // word "--json" is no longer a host option, so it is named like any other stray word. The
  // messages keep the order of the arguments.
  const auto typo = RunPivlorn({"--demo", "-x", "/s,/h", "-help", "-s", "--", "--json"});
  EXPECT_EQ(typo.exitCode, plain.exitCode);
  EXPECT_EQ(typo.out, plain.out);
  EXPECT_EQ(typo.err,
            "pivlorn: '-x' is not a switch or option; ignored\n"
            "pivlorn: '/h' is not a switch or option; ignored\n"
            "pivlorn: '-help' is not a switch or option; ignored\n"
            "pivlorn: '--json' is not a switch or option; ignored\n" +
                plain.err);
  EXPECT_EQ(RunPivlorn({"--demo", "/s", "/c", "-z", "/x?"}).err.find("pivlorn:"), std::string::npos);
}

// Options that one run cannot honour together end it before anything is read, naming both.
TEST(HostCommandLine, OptionsThatCannotBeHonouredTogether) {
  TempImage image(64 * 512);
  // The dry run with --change but without --yes is refused as well, so a preview does not get
  // around the need for an answer. Operation 0 has its own message, which points to the ways of
  // only looking at a drive.
  const HostError cases[] = {
      {{"--demo", "--json", "--change", "80=2", "--yes"}, "--json cannot be combined with --change"},
      {{"--demo", "--check", "--change", "80=2", "--yes"}, "--check cannot be combined with --change"},
      {{"--demo", "--list-disks", "--change", "80=2", "--yes"}, "--list-disks cannot be combined with --change"},
      {{"--demo", "--json", "--keys", "enter"}, "--json cannot be combined with --keys"},
      {{"--disk", image.Path(), "--check", "--restore", "r"}, "--check cannot be combined with --restore"},
      {{"--disk", image.Path(), "-n", "--backup", "b", "--change", "80=2", "--yes"},
       "--backup cannot be combined with --dry-run"},
      {{"--demo", "--change", "80=0"},
       "--change: operation 0 changes nothing; to see a drive's partitions use /s, or --json for scripts"},
      // Standard input is no terminal here: nobody could answer the questions.
      {{"--disk", image.Path(), "--change", "80=2"}, "--change needs --yes, or a terminal to answer the questions"},
      {{"--disk", image.Path(), "-n", "--change", "80=2"}, "--change needs --yes, or a terminal to answer the questions"},
  };
  for (const HostError& c : cases) {
    const auto result = RunPivlorn(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_EQ(result.err, "pivlorn: " + c.message + "\n");
  }
}

// These bytes are compared exactly, tabs and CR LF included, because the host must pass the
// program's text on unchanged.
const char kUsage[] =
    "Usage:\r\nPivlorn\t/s\t==> Display status of all disk drives.\r\n\t/c\t==> Display address by "
    "cylinder number.\r\n\t/z\t==> Display partition size with the number of logical blocks.\r\n";

TEST(ProgramThroughTheHost, UsageEndsWithExitCode4) {
  // The first element spells out its type because the compiler deduces the list's element type
  // from it; the second one, in bare braces, then converts to the same type.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--no-disks", "/?"}, {"--no-disks", "/s", "-?"}}) {
    const auto result = RunPivlorn(arguments);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out, std::string(common::EnglishTitle) + "\r\n" + kUsage);
    // Checks the title against a literal as well, since the comparison above would follow any
    // change to the shared constant. It names the version and must be edited with it.
    EXPECT_EQ(result.out.rfind(" Change BIOS Head / Sector number  Pivlorn 1.12  ", 0), 0u);
    EXPECT_EQ(result.err, "");
  }
}

// Without a terminal and without --keys every key read answers ESC; the run says why first,
// once, and then goes on as it does (a /s run reads no key and says nothing).
TEST(ProgramThroughTheHost, NoTerminalIsNamedBeforeTheFirstKey) {
  TempImage image(uint64_t(65536) * 512);
  const auto menu = RunPivlorn({"--disk", image.Path()});
  // A cancelled menu ends with 254, which differs from the 255 of a run that finds no disks.
  EXPECT_EQ(menu.exitCode, 254);
  EXPECT_EQ(menu.out, std::string(common::EnglishTitle) + "\r\n\r\n");
  EXPECT_EQ(menu.err, "pivlorn: no terminal to read keys from; give --keys, or /s for the status report\n" +
                          ErrorLine("Canceled by [ESC] or [N] key."));
  const auto status = RunPivlorn({"--disk", image.Path(), "/s"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_EQ(status.err.find("pivlorn:"), std::string::npos) << status.err;
  // An ESC given through --keys cancels in the same way, but the host's line is gone: it belongs
  // to the missing terminal, not to the cancelling.
  const auto keys = RunPivlorn({"--disk", image.Path(), "--keys", "esc"});
  EXPECT_EQ(keys.err, ErrorLine("Canceled by [ESC] or [N] key."));
}

TEST(ProgramThroughTheHost, NoDisksEndsWithCanceled) {
  const auto result = RunPivlorn({"--no-disks", "/s"});
  // Having no drives is an outcome of the program, so it gets the program's code 255 and not the
  // host's 2 for a bad command line.
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.out, std::string(common::EnglishTitle) + "\r\n");
  EXPECT_EQ(result.err, ErrorLine(" No available disk drives.") + ErrorLine("Canceled."));
}

TEST(ProgramThroughTheHost, NoDisksUnderDosVInShiftJisAndInUtf8) {
  const auto dos = RunPivlorn({"--dosv", "--text=dos", "--no-disks", "/s"});
  EXPECT_EQ(dos.exitCode, 255);
  EXPECT_EQ(dos.out, std::string(common::JapaneseTitle) + "\r\n");
  EXPECT_EQ(dos.err,
            ErrorLine("\x83\x66\x83\x42\x83\x58\x83\x4e\x83\x68\x83\x89\x83\x43\x83\x75\x82\xcd\x91\xb6"
                      "\x8d\xdd\x82\xb5\x82\xc8\x82\xa2\x82\xe6\x82\xa4\x82\xc5\x82\xb7.") +
                ErrorLine("\x92\x86\x8e\x7e\x82\xb5\x82\xdc\x82\xb7\x81\x44"));

  // The same 79 columns in UTF-8: each double-byte character becomes three bytes.
  const auto utf8 = RunPivlorn({"--text=utf8", "--no-disks", "--dosv", "/s"});
  // This run gives the options in another order than the first one, so --dosv has to work wherever
  // it stands.
  EXPECT_EQ(utf8.exitCode, 255);
  const std::string noDrives =
      "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf\xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x96"
      "\xe3\x81\xaf\xe5\xad\x98\xe5\x9c\xa8\xe3\x81\x97\xe3\x81\xaa\xe3\x81\x84\xe3\x82\x88\xe3\x81\x86"
      "\xe3\x81\xa7\xe3\x81\x99.";
  const std::string canceled = "\xe4\xb8\xad\xe6\xad\xa2\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x99\xef\xbc\x8e";
  // The padding counts screen columns, not bytes. The first message takes 37 columns, 18 wide
  // characters and a period, so 42 spaces follow although its UTF-8 form has 55 bytes; the second
  // takes 12 and gets 67. Padding by byte length would make the lines too short.
  EXPECT_EQ(utf8.err, noDrives + std::string(79 - 37, ' ') + "\r\n" + canceled + std::string(79 - 12, ' ') + "\r\n");
  std::string title;
  host::ShiftJisDecoder decoder;
  // The expected title is converted with the host's own decoder, so this checks that the output
  // passes through it. The literal messages above are what check the converted characters
  // independently.
  decoder.Append(common::JapaneseTitle, std::strlen(common::JapaneseTitle), title);
  EXPECT_EQ(utf8.out, title + "\r\n");
}

TEST(ProgramThroughTheHost, CodePage437ToUtf8OnStandardOutput) {
  TempImage image(64 * 512);
  const auto dos = RunPivlorn({"--text=dos", "--disk", image.Path(), "/s"});
  const auto utf8 = RunPivlorn({"--text=utf8", "--disk", image.Path(), "/s"});
  EXPECT_EQ(dos.exitCode, 0);
  EXPECT_EQ(utf8.exitCode, 0);
  // The listing is ASCII: both forms agree byte for byte.
  EXPECT_EQ(dos.out, utf8.out);
  // The whole of standard error is the program's closing line, so a successful status run adds no
  // host message.
  EXPECT_EQ(dos.err, ErrorLine("Finished."));
}

// A 32 MiB image with one FAT16 partition laid out for 16 heads and 63 sectors.
std::vector<uint8_t> FatDisk(TempImage& image) {
  // The partition runs to the last sector of the disk: 63 + 65473 = 65536. Its end therefore has a
  // known address under any geometry, which the write test relies on.
  const uint32_t total = 65536, start = 63, count = total - start;
  // Start 0/1/1; end LBA 65535 is cylinder 65, head 0, sector 16 of 16 x 63.
  const auto mbr = testsupport::MbrImage({{0x80, 1, 0x0001, 0x06, 0, uint16_t((65 << 8) | 16), start, count}});
  image.Write(0, mbr);
  std::vector<uint8_t> boot(512, 0);
  // The last two bytes land at offset 11 and are the sector size in little-endian order, 0x0200 or
  // 512.
  const uint8_t head[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02};
  std::copy(std::begin(head), std::end(head), boot.begin());
  // Sectors per track and heads are 16-bit little-endian fields. Setting the low byte is enough
  // because 63 and 16 fit in it and the buffer starts as zeros.
  boot[0x18] = 63;
  boot[0x1A] = 16;
  const char fs[] = "FAT16   ";
  // Copies the eight characters without the literal's terminating zero, which would spill into the
  // next byte.
  std::copy(fs, fs + 8, boot.begin() + 0x36);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  image.Write(uint64_t(start) * 512, boot);
  // Returns the whole file as it now stands, for the callers to compare with what a run leaves
  // behind.
  return image.ReadAll();
}

// The keys travel as one argument with spaces between them, and are used up in order. On the
// FatDisk image they lead to a geometry of 255 x 63 and confirm it; a change in the menu's order
// needs a new sequence here.
const std::vector<std::string> kChangeTo255 = {"--keys", "down enter enter y y"};

TEST(DiskWritesThroughTheHost, ReadOnlyNeverWrites) {
  TempImage image(uint64_t(65536) * 512);
  const std::vector<uint8_t> before = FatDisk(image);
  std::vector<std::string> arguments = {"--read-only", "--disk", image.Path()};
  arguments.insert(arguments.end(), kChangeTo255.begin(), kChangeTo255.end());
  const auto result = RunPivlorn(arguments);
  EXPECT_EQ(result.exitCode, 3);  // write protected
  EXPECT_EQ(result.err.find("pivlorn:"), std::string::npos);
  // The full comparison catches a stray write anywhere in the image, not only in the two sectors
  // the change would touch.
  EXPECT_EQ(image.ReadAll(), before);
}

TEST(DiskWritesThroughTheHost, AnImageLockedByAnotherProcessIsNotWritten) {
  TempImage image(uint64_t(65536) * 512);
  const std::vector<uint8_t> before = FatDisk(image);
  // The lock belongs to this open file, so the descriptor must stay open during the run below.
  // LOCK_NB makes a lock that cannot be had fail the assertion instead of hanging the test.
  const int holder = open(image.Path().c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  std::vector<std::string> arguments = {"--disk", image.Path()};
  arguments.insert(arguments.end(), kChangeTo255.begin(), kChangeTo255.end());
  const auto held = RunPivlorn(arguments);
  // Closing the descriptor gives up the lock. It has to happen before the second run, which
  // expects to write.
  close(holder);
  EXPECT_EQ(held.exitCode, 3);
  // The line names the holder: this test.
  const std::string line = "pivlorn: '" + image.Path() + "' is held by another process (test_e2e, pid " +
                           std::to_string(getpid()) + "); not written\n";
  ASSERT_NE(held.err.find(line), std::string::npos) << held.err;
  // Searches again from one character past the first match, so a repeated line would be found.
  EXPECT_EQ(held.err.find(line, held.err.find(line) + 1), std::string::npos);  // once
  EXPECT_EQ(image.ReadAll(), before);

  // Without the holder the change reaches the image: the end of the partition, LBA 65535, is
  // cylinder 4, head 20, sector 16 of 255 x 63, and the boot sector says 255 heads.
  arguments.push_back("--no-backup");  // the line would name the backup file instead
  const auto free = RunPivlorn(arguments);
  EXPECT_EQ(free.exitCode, 0) << free.err;
  const std::string wrote = "pivlorn: drive 80h '" + image.Path() + "': wrote sectors 0, 63; no backup kept\n";
  // The first "pivlorn:" must be where the last line begins, so this is the only host message in
  // the run.
  EXPECT_EQ(free.err.find("pivlorn:"), free.err.size() - wrote.size()) << free.err;
  EXPECT_EQ(free.err.substr(free.err.size() - wrote.size()), wrote);
  // Offset 446 is the first partition entry, and its bytes 5 to 7 hold the end as head, sector,
  // cylinder. With 255 x 63 = 16065 sectors per cylinder, 65535 is 4 x 16065 + 1275, and 1275 is
  // 20 x 63 + 15. Sectors count from 1, which gives 4/20/16.
  EXPECT_EQ(image.Read(446 + 5, 3), (std::vector<uint8_t>{20, 16, 4}));
  // The heads field of the boot sector at LBA 63 went from 16 to 255; the high byte stays 0.
  EXPECT_EQ(image.Read(63 * 512 + 0x1A, 2), (std::vector<uint8_t>{255, 0}));
}

}  // namespace
