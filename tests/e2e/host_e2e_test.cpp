#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

using testsupport::TempImage;

// The built binary (the support library is compiled without the binary's path).
testsupport::BinaryResult RunPivlorn(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

struct HostError {
  std::vector<std::string> arguments;
  std::string message;
};

TEST(HostCommandLine, ErrorsEndTheRunWithExitCode2) {
  TempImage image(64 * 512);
  const std::string missing = image.Folder() + "/missing.img";
  const HostError cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"/s", "--Disk", "x"}, "unknown option '--Disk'"},
      {{"--disk"}, "option '--disk' needs a value"},
      {{"--no-disks=1"}, "option '--no-disks' takes no value"},
      {{"--disk", missing}, "cannot open '" + missing + "': No such file or directory"},
      {{"--disk", image.Folder()}, "'" + image.Folder() + "' is neither a disk image file nor a block device"},
      {{"--disk", "8c=" + image.Path()}, "bad drive number '8c' in --disk (80 to 8b)"},
      {{"--disk", "80=" + image.Path(), "--disk", "80=" + image.Path()}, "drive 80 is given twice"},
      {{"--demo", "--disk", image.Path()}, "--demo cannot be combined with --disk"},
      {{"--no-disks", "--disk", image.Path()}, "--no-disks cannot be combined with --disk"},
      {{"--geometry", "80=0/255/63", "--disk", image.Path()},
       "bad value '80=0/255/63' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)"},
      {{"--disk", image.Path(), "--geometry", "82=10/16/63"}, "--geometry names drive 82, which has no disk"},
      {{"--disk", image.Path(), "--sector-size=80=100"},
       "bad value '80=100' for --sector-size (NN=BYTES: drive 80..8b, BYTES 128..4096)"},
      {{"--no-disks", "--keys", "down enter escape"}, "unknown key 'escape' in --keys"},
      {{"--no-disks", "--keys=0x1g"}, "unknown key '0x1g' in --keys"},
      {{"--no-disks", "--text", "latin1"}, "bad value 'latin1' for --text (auto, dos or utf8)"},
  };
  for (const HostError& c : cases) {
    const auto result = RunPivlorn(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pivlorn: " + c.message + "\n");
  }
  std::vector<std::string> thirteen;
  for (int i = 0; i < 13; ++i) thirteen.insert(thirteen.end(), {"--disk", image.Path()});
  const auto result = RunPivlorn(thirteen);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "pivlorn: more than 12 disks\n");
}

TEST(HostCommandLine, AnErrorComesBeforeHelpOrVersion) {
  const auto result = RunPivlorn({"--help", "--bogus"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "pivlorn: unknown option '--bogus'\n");
}

TEST(HostCommandLine, VersionAndHelp) {
  const auto version = RunPivlorn({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "pivlorn 1.12\n");
  EXPECT_EQ(version.err, "");

  const auto help = RunPivlorn({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: pivlorn [HOST OPTIONS] [PROGRAM SWITCHES]\n", 0), 0u);
  for (const char* named : {"--disk PATH", "--disk NN=PATH", "--demo", "--no-disks", "--read-only",
                            "--geometry NN=C/H/S", "--sector-size NN=BYTES", "--dosv", "--keys KEYS",
                            "--text=auto|dos|utf8", "--help", "--version", "/s", "/c", "/z", "/?"})
    EXPECT_NE(help.out.find(named), std::string::npos) << named;
}

}  // namespace
