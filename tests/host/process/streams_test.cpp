/*
 * Sends bytes through the emulated machine's output and error streams and reads what arrives on
 * file descriptors 1 and 2. A test first points the descriptors at a pipe or pseudo-terminal and
 * then connects the streams, because connecting looks at what the descriptors are. The bytes wait
 * in buffers, so a flush must come before the descriptors are put back and the other end is read.
 * Cases that end the run happen in a forked child, whose exit code and output the parent collects.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "host/process/interrupt.h"
#include "host/process/streams.h"
#include "pc/dos.h"
#include "pc/streams.h"
#include "support/machine_fixture.h"

namespace {

// Points fds 1 and 2 (and, for a terminal, 0) at new files for one test; puts them back after.
class Redirect {
 public:
  Redirect(int out, int err, int in = -1) {
    // All three are saved even when fd 0 is not replaced, so the destructor can treat them alike.
    for (int fd = 0; fd < 3; ++fd) saved_[fd] = dup(fd);
    if (in >= 0) dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
  }
  ~Redirect() {
    for (int fd = 0; fd < 3; ++fd) {
      // dup2 also closes the test's file on that number; the saved copy then has to be closed by
      // itself.
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
  }

 private:
  int saved_[3];
};

// Takes only what is ready now and does not wait for more. The fixture keeps the pipe's write end
// open, so a read without the poll would block once the pipe is empty. The writer must therefore
// have flushed before this is called.
std::string Drain(int fd) {
  std::string bytes;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  return bytes;
}

class StreamsTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(pipe(pipe_), 0);
  }
  void TearDown() override {
    // The streams and the hold outlive the fixture: a sink or hold left set would reach into the
    // next test.
    for (pc::StreamState& s : pc::M().streams) s.sink = nullptr;
    host::SetTerminalStreamsHeld(false);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // Runs body with both streams on the one pipe, so their order shows; returns the bytes.
  std::string Both(host::TextMode mode, bool dosv, const std::function<void()>& body) {
    {
      Redirect redirect(pipe_[1], pipe_[1]);
      host::ConnectStreams(mode, dosv);
      body();
      // Must run while the redirect stands; after the block, descriptors 1 and 2 are the test
      // program's own again.
      pc::FlushStreams();
    }
    return Drain(pipe_[0]);
  }
  int pipe_[2];
};

TEST_F(StreamsTest, DosModeWritesTheBytesInTheOrderOfTheWrites) {
  const std::string bytes = Both(host::TextMode::Dos, false, [] {
    pc::StreamWrite(pc::Stream::Out, "one\xc4\n");
    pc::StreamWrite(pc::Stream::Err, "two\r\n");
    pc::StreamWrite(pc::Stream::Out, "\x83\x66");
  });
  // A lone \n gains a \r, an existing \r\n stays as it is, and bytes above 0x7F pass unchanged.
  EXPECT_EQ(bytes, "one\xc4\r\ntwo\r\n\x83\x66");
  EXPECT_FALSE(pc::StreamOf(pc::Stream::Out).console);
}

TEST_F(StreamsTest, AutoIsDosOnAPipe) {
  EXPECT_EQ(Both(host::TextMode::Auto, false, [] { pc::StreamWrite(pc::Stream::Out, "\xc4"); }), "\xc4");
}

TEST_F(StreamsTest, Utf8ModeConvertsCodePage437) {
  const std::string bytes = Both(host::TextMode::Utf8, false, [] {
    pc::StreamWrite(pc::Stream::Err, "\xda\xc4\n");
    pc::StreamWrite(pc::Stream::Out, "\x18\t");
  });
  EXPECT_EQ(bytes, "\xe2\x94\x8c\xe2\x94\x80\r\n\xe2\x86\x91\t");
}

TEST_F(StreamsTest, Utf8ModeUnderDosVKeepsACharacterSplitAcrossWrites) {
  const std::string bytes = Both(host::TextMode::Utf8, true, [] {
    // 0x83 is a lead byte and gives nothing yet; the 0x66 of the next write completes it to
    // U+30C7.
    pc::StreamWrite(pc::Stream::Err, "\x83");
    pc::StreamWrite(pc::Stream::Err, "\x66\x83\x42\n");
  });
  EXPECT_EQ(bytes, "\xe3\x83\x87\xe3\x82\xa3\r\n");
}

TEST_F(StreamsTest, DiagnosticsKeepTheirPlaceAmongTheProgramsBytes) {
  const std::string bytes = Both(host::TextMode::Dos, false, [] {
    pc::StreamWrite(pc::Stream::Err, "a\n");
    host::HostDiagnostic("why");
    pc::StreamWrite(pc::Stream::Out, "b");
  });
  // The diagnostic is the host's own text: it gets its prefix and a bare \n, not the program's
  // \r\n.
  EXPECT_EQ(bytes, "a\r\npivlorn: why\nb");
}

// Every road out of a run gives up what the buffers hold, in order: the program's end, a
// signal, the C library's exit, a buffer that fills up.
TEST_F(StreamsTest, EveryEndOfTheRunWritesWhatTheBuffersHold) {
  struct Road {
    const char* name;
    std::function<void()> end;
    int exitCode;
  };
  const Road roads[] = {
      {"program end", [] { pc::DosExit(3); }, 3},
      {"signal", [] { raise(SIGTERM); }, 128 + SIGTERM},
      {"exit", [] { std::exit(5); }, 5},
  };
  std::string big(40000, '.');
  // A letter every 100 bytes, a to z and round again, so that a lost, repeated or swapped block
  // shows in the comparison.
  for (size_t i = 0; i < big.size(); i += 100) big[i] = char('a' + i / 100 % 26);
  for (const Road& road : roads) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      dup2(out[1], 1);
      dup2(out[1], 2);
      host::ConnectStreams(host::TextMode::Dos, false);
      // No disk write is noted in this child, so SIGTERM ends it at once and the flush passed here
      // is what saves the buffers.
      host::InstallInterruptHandler(host::FlushStreamsAfterSignal);
      pc::StreamWrite(pc::Stream::Out, "first\n");
      pc::StreamWrite(pc::Stream::Err, "second\n");
      host::HostDiagnostic("third");
      pc::StreamWrite(pc::Stream::Out, big.c_str());
      pc::StreamWrite(pc::Stream::Out, "last");
      road.end();
      // Reached only when a road returns instead of ending the process; 99 matches none of the
      // expected codes.
      _exit(99);
    }
    // The parent's copy of the write end must go, or the read loop below would not see the end of
    // the file.
    close(out[1]);
    std::string bytes;
    char buffer[4096];
    // Read to the end before waitpid: a child blocked on a full pipe would otherwise wait for the
    // parent while the parent waits for it.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by the signal counts the same as one that exits with 128 + the signal, as a
    // shell reports it.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(code, road.exitCode) << road.name;
    EXPECT_EQ(bytes, "first\r\nsecond\r\npivlorn: third\n" + big + "last") << road.name;
  }
}

// A child made by fork (to start a helper program) has a copy of the buffers: its exit must
// not write them a second time.
TEST_F(StreamsTest, AForkedChildDoesNotWriteTheBuffersAgain) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    host::ConnectStreams(host::TextMode::Dos, false);
    pc::StreamWrite(pc::Stream::Out, "once");
    const pid_t child = fork();
    // std::exit runs the exit handlers inherited through fork, which is where a second copy of
    // "once" would be written.
    if (child == 0) std::exit(0);
    // The inner child has finished before the owner of the buffer ends, so both would be in the
    // pipe by the time it is read.
    waitpid(child, nullptr, 0);
    pc::DosExit(0);
  }
  close(out[1]);
  std::string bytes;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(bytes, "once");
}

// The terminal on standard input: a pseudo-terminal in raw mode (master, slave), or false.
bool OpenTerminal(int& master, int& slave) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return false;
  // Raw mode turns off the terminal's own output processing, which would add a \r before each \n
  // and blur what the streams wrote.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  return true;
}

TEST_F(StreamsTest, TheTerminalIsTheConsoleAndIsHeldWhileTheScreenShows) {
  int master = -1, slave = -1;
  if (!OpenTerminal(master, slave)) GTEST_SKIP() << "no pseudo-terminal";
  std::string straight, held, released, piped;
  {
    // Output and input are the terminal while errors go to the pipe, so one stream is held and the
    // other is not.
    Redirect redirect(slave, pipe_[1], slave);
    host::ConnectStreams(host::TextMode::Auto, false);
    EXPECT_TRUE(pc::StreamOf(pc::Stream::Out).console);
    EXPECT_FALSE(pc::StreamOf(pc::Stream::Err).console);
    pc::StreamWrite(pc::Stream::Out, "\xc4" "A\n");
    pc::FlushStreams();
    // Drain does not wait, so the bytes get 20 ms to pass through the pseudo-terminal.
    usleep(20000);
    straight = Drain(master);
    host::SetTerminalStreamsHeld(true);
    pc::StreamWrite(pc::Stream::Out, "B");
    pc::StreamWrite(pc::Stream::Err, "E");  // a redirected stream always gets its bytes
    usleep(20000);
    held = Drain(master);
    host::SetTerminalStreamsHeld(false);
    pc::StreamWrite(pc::Stream::Out, "C");
    pc::FlushStreams();
    usleep(20000);
    released = Drain(master);
  }
  piped = Drain(pipe_[0]);
  close(slave);
  close(master);
  EXPECT_EQ(straight, "\xe2\x94\x80" "A\r\n");  // auto: UTF-8 on the terminal
  EXPECT_EQ(held, "");
  // The "B" written during the hold is not sent later; it is found only on the emulated screen, in
  // row 1 below.
  EXPECT_EQ(released, "C");
  EXPECT_EQ(piped, "E");
  EXPECT_EQ(pc::RowText(0).substr(0, 2), "\xc4" "A");  // also on the emulated screen
  EXPECT_EQ(pc::RowText(1).substr(0, 2), "BC");
}

// Unlike the program's bytes, diagnostics are kept during the hold and come out in order at the
// release, with no flush call needed.
TEST_F(StreamsTest, DiagnosticsWaitWhileTheTerminalShowsTheScreen) {
  int master = -1, slave = -1;
  if (!OpenTerminal(master, slave)) GTEST_SKIP() << "no pseudo-terminal";
  std::string held, released;
  {
    Redirect redirect(slave, slave, slave);
    host::ConnectStreams(host::TextMode::Dos, false);
    host::SetTerminalStreamsHeld(true);
    host::HostDiagnostic("first");
    host::HostDiagnostic("second");
    usleep(20000);
    held = Drain(master);
    host::SetTerminalStreamsHeld(false);
    usleep(20000);
    released = Drain(master);
  }
  close(slave);
  close(master);
  EXPECT_EQ(held, "");
  EXPECT_EQ(released, "pivlorn: first\npivlorn: second\n");
}

}  // namespace
