// The order of standard output and standard error when both go to one file: the combined
// file is the two streams' lines taken in a fixed pattern, whatever buffering the streams use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/machine_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::TempImage;

// Runs the binary with both streams on one file; returns the file's bytes and the exit code.
std::string RunCombined(const std::vector<std::string>& arguments, const std::string& file, int& exitCode) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv{const_cast<char*>(PIVLORN_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PIVLORN_BINARY, argv.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Takes `count` lines (up to and including LF; 0: all that are left) from text at position.
std::string TakeLines(const std::string& text, size_t& position, int count) {
  const size_t begin = position;
  for (int n = 0; position < text.size() && (count == 0 || n < count); ++n) {
    const size_t lf = text.find('\n', position);
    position = lf == std::string::npos ? text.size() : lf + 1;
  }
  return text.substr(begin, position - begin);
}

struct Lines {
  char stream;  // 'o' standard output, 'e' standard error
  int lines;    // 0: the rest of that stream
};

struct Case {
  const char* name;
  std::vector<std::string> arguments;  // "IMG" stands for the image's path
  std::vector<Lines> pattern;
  int exitCode;
};

TEST(StreamOrder, BothStreamsInOneFileKeepTheirInterleaving) {
  // One FAT16 primary at 2048, so that a change rewrites the table and the boot sector.
  TempImage image(64 * 1024 * 1024);
  std::vector<uint8_t> mbr = testsupport::MbrImage({{0x80, 0x20, 0x0021, 0x06, 0xFE, 0xFFFF, 2048, 100000}});
  image.Write(0, mbr);
  std::vector<uint8_t> boot(512, 0);
  boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90, boot[0x0C] = 2, boot[0x0D] = 4;
  boot[0x18] = 63, boot[0x1A] = 255, boot[510] = 0x55, boot[511] = 0xAA;
  image.Write(2048 * 512, boot);

  const Case cases[] = {
      {"status report", {"--demo", "/s"}, {{'o', 0}, {'e', 0}}, 0},
      {"listing, then ESC", {"--demo", "--keys", "enter down enter esc"}, {{'o', 2}, {'e', 1}, {'o', 0}, {'e', 0}}, 27},
      // Without a backup: the two runs would name two backup files.
      {"rewrite",
       {"--disk", "IMG", "--no-backup", "--keys", "down down enter enter y y"},
       {{'o', 2}, {'e', 1}, {'o', 1}, {'e', 1}, {'o', 3}, {'e', 0}},
       0},
      {"refused write",
       {"--disk", "IMG", "--read-only", "--keys", "down down enter enter y y"},
       {{'o', 2}, {'e', 1}, {'o', 1}, {'e', 1}, {'o', 2}, {'e', 0}},
       3},
      {"no usable disk", {"--no-disks", "--keys", "down enter"}, {{'o', 1}, {'e', 0}}, 255},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    for (std::string& a : arguments)
      if (a == "IMG") a = image.Path();
    // The same run twice on a fresh copy of the image: once with the streams apart, once together.
    image.Write(0, mbr);
    image.Write(2048 * 512, boot);
    const testsupport::BinaryResult apart = testsupport::RunProgram(PIVLORN_BINARY, arguments);
    image.Write(0, mbr);
    image.Write(2048 * 512, boot);
    int exitCode = -1;
    const std::string together = RunCombined(arguments, image.Folder() + "/both.txt", exitCode);

    EXPECT_EQ(apart.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(exitCode, c.exitCode) << c.name;
    size_t outAt = 0, errAt = 0;
    std::string expected;
    for (const Lines& run : c.pattern)
      expected += run.stream == 'o' ? TakeLines(apart.out, outAt, run.lines) : TakeLines(apart.err, errAt, run.lines);
    EXPECT_EQ(outAt, apart.out.size()) << c.name << ": standard output has more lines than the pattern";
    EXPECT_EQ(errAt, apart.err.size()) << c.name << ": standard error has more lines than the pattern";
    EXPECT_FALSE(apart.err.empty()) << c.name;
    EXPECT_EQ(together, expected) << c.name;
  }
}

}  // namespace
