#include "host/process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

// Until pid has ended (gone, or a zombie that its new parent has not reaped yet), at most ms.
bool GoneWithin(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close != std::string::npos && text.compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A pid that a child writes into the pipe.
pid_t ReadPid(int fd) {
  pid_t pid = 0;
  EXPECT_EQ(read(fd, &pid, sizeof pid), ssize_t(sizeof pid));
  return pid;
}

volatile sig_atomic_t terms = 0;
void CountTerm(int) {
  terms = terms + 1;
  if (terms >= 2) _exit(7);
}

// qemu-nbd loses a SIGTERM that comes while it starts: the end is asked again, so such a
// helper ends at the second request, long before the grace time runs out.
TEST(ChildProcess, AHelperThatLosesTheFirstSigtermIsAskedAgain) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t parent = getpid();
  const pid_t helper = fork();
  if (helper == 0) {
    host::PrepareHelperChild(parent);
    struct sigaction action {};
    action.sa_handler = CountTerm;
    sigaction(SIGTERM, &action, nullptr);
    const pid_t self = getpid();
    if (write(ready[1], &self, sizeof self) < 0) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  ReadPid(ready[0]);
  close(ready[0]);
  const auto start = std::chrono::steady_clock::now();
  const int status = host::WaitOrEndChild(helper, 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_LT(took, std::chrono::seconds(2));
}

// A wrapper that starts the real helper as its child and ends first: the child, in the
// wrapper's group, is ended with it.
TEST(ChildProcess, WhatIsLeftOfTheGroupIsEnded) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t parent = getpid();
  const pid_t wrapper = fork();
  if (wrapper == 0) {
    host::PrepareHelperChild(parent);
    const pid_t server = fork();
    if (server == 0) {
      for (;;) pause();
    }
    if (write(ready[1], &server, sizeof server) < 0) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  const pid_t server = ReadPid(ready[0]);
  close(ready[0]);
  const int status = host::WaitOrEndChild(wrapper, 5000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const bool gone = GoneWithin(server, 2000);
  EXPECT_TRUE(gone);
  if (!gone) kill(server, SIGKILL);
}

// A run killed with SIGKILL: the kernel kills its helper.
TEST(ChildProcess, AHelperDiesWithItsRun) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t run = fork();
  if (run == 0) {
    const pid_t self = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
      host::PrepareHelperChild(self);
      // As qemu-nbd may: SIGTERM is not enough to end it.
      signal(SIGTERM, SIG_IGN);
      for (;;) pause();
    }
    if (write(ready[1], &helper, sizeof helper) < 0) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  const pid_t helper = ReadPid(ready[0]);
  close(ready[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the helper has set its signal
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  const bool gone = GoneWithin(helper, 2000);
  EXPECT_TRUE(gone);
  if (!gone) kill(helper, SIGKILL);
}

}  // namespace
