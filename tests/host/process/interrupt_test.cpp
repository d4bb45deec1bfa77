/*
 * Raises signals before and after the first disk write and checks how the run ends. Handlers and
 * the noted write belong to the whole process, and a signal may end it, so each case runs in a
 * forked child that is judged by its exit code alone. Inside the child the handler is installed
 * first, then the write is noted, then the signal is raised; exit code 1 marks a wrong turn.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/process/interrupt.h"

namespace {

// Runs body in a child process; returns its exit code (-1 when killed).
int InChild(void (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit, not exit: the child must not run the test program's exit handlers or flush its copied
    // buffers.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Global because the bodies are passed as plain function pointers and so cannot capture; the child
// sets its own copy.
bool restored = false;

TEST(Interrupt, BeforeAnyWriteTheRunEndsAt130WithTheTerminalRestored) {
  EXPECT_EQ(InChild([] {
              host::InstallInterruptHandler([] { _exit(77); });  // the restore runs first
              raise(SIGINT);
              _exit(1);
            }),
            77);
  EXPECT_EQ(InChild([] {
              host::InstallInterruptHandler(nullptr);
              raise(SIGINT);
              _exit(1);
            }),
            130);
}

TEST(Interrupt, OnceAWriteHasBegunTheRunGoesOnAndEndsWithTheSignalsCode) {
  EXPECT_EQ(InChild([] {
              host::InstallInterruptHandler([] { restored = true; });
              if (host::FinalExitCode(0) != 0) _exit(1);  // nothing came
              host::NoteDiskWriteBegun();
              raise(SIGINT);
              // SIGTERM alone would give 128 + 15 = 143, so the expected 130 shows that the
              // earlier SIGINT was kept.
              raise(SIGTERM);  // the first signal decides
              if (restored || !host::InterruptDeferred()) _exit(1);
              _exit(host::FinalExitCode(0));
            }),
            130);
}

TEST(Interrupt, ATerminationSignalBeforeAnyWriteEndsAt128PlusTheSignal) {
  EXPECT_EQ(InChild([] {
              host::InstallInterruptHandler(nullptr);
              raise(SIGTERM);
              _exit(1);
            }),
            128 + SIGTERM);
}

void EndWith99(int) { _exit(99); }

TEST(Interrupt, TheHandlersThatWereThereComeBackWhenTheRunEnds) {
  EXPECT_EQ(InChild([] {
              for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, EndWith99);
              host::InstallInterruptHandler(nullptr);
              host::RestorePreviousHandlers();
              // 99 comes from the handler set before the install; the run's own would end with 128
              // + 1 = 129.
              raise(SIGHUP);
              _exit(1);
            }),
            99);
}

TEST(Interrupt, CtrlCReadAsAKeyFollowsTheSameRule) {
  EXPECT_EQ(InChild([] {
              if (host::DeferInterrupt(SIGINT)) _exit(1);  // no write yet: the caller ends
              _exit(host::FinalExitCode(0));
            }),
            0);
  EXPECT_EQ(InChild([] {
              host::InstallInterruptHandler(nullptr);
              host::NoteDiskWriteBegun();
              if (!host::DeferInterrupt(SIGINT)) _exit(1);
              raise(SIGTERM);  // the key came first and decides
              _exit(host::FinalExitCode(0));
            }),
            130);
}

}  // namespace
