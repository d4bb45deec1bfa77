/*
 * Ends the run on a termination signal, or only notes the signal, depending on writeBegun, which
 * is set once and not cleared again. Before it is set, the handler removes the registered files,
 * restores the terminal, ends the helper processes and exits. After that the first signal is kept
 * in deferredSignal, and FinalExitCode turns it into the exit code. The ordinary code changes the
 * removal table only with the handled signals blocked, because the handler walks the same table.
 */
#include "host/process/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "host/process/child_process.h"

namespace host {

namespace {
volatile sig_atomic_t writeBegun = 0;
volatile sig_atomic_t deferredSignal = 0;
void (*restore)() = nullptr;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction previous[kSignalCount];
bool installed = false;
// The files to remove, as C strings made before any signal can read them; empty slots null.
constexpr int kMostRemovals = 32;
const char* removals[kMostRemovals];

// Runs with the other handled signals blocked, so the first signal decides.
void OnSignal(int signal) {
  if (writeBegun) {
    // SIGINT followed by SIGTERM still gives 128 + 2 = 130.
    if (deferredSignal == 0) deferredSignal = signal;
    return;
  }
  for (const char* path : removals)
    if (path != nullptr) unlink(path);
  if (restore != nullptr) restore();
  EndWatchedChildren();
  _exit(128 + signal);
}
}  // namespace

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

void NoteDiskWriteBegun() {
  if (writeBegun) return;
  writeBegun = 1;
}

void RemoveIfEndedBeforeWrites(const std::string& path) {
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  // Whole before the handler can see it.
  const sigset_t handled = HandledSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled, &before);
  bool kept = false;
  for (const char*& slot : removals)
    if (!kept && slot == nullptr) {
      slot = copy;
      kept = true;
    }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  // With all 32 slots taken the path is not registered, so its copy has no owner.
  if (!kept) delete[] copy;
}

void ForgetRemoval(const std::string& path) {
  const sigset_t handled = HandledSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled, &before);
  for (const char*& slot : removals)
    if (slot != nullptr && path == slot) {
      // Still blocked here, so the handler cannot unlink through a freed pointer.
      delete[] slot;
      slot = nullptr;
    }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void InstallInterruptHandler(void (*terminalRestore)()) {
  restore = terminalRestore;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_mask = HandledSignals();
  action.sa_flags = SA_RESTART;
  // previous is filled by the first call only; a repeated call would otherwise save OnSignal as
  // the handler to go back to.
  for (size_t i = 0; i < kSignalCount; ++i)
    sigaction(kSignals[i], &action, installed ? nullptr : &previous[i]);
  installed = true;
}

void RestorePreviousHandlers() {
  if (!installed) return;
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  installed = false;
  restore = nullptr;
}

bool DeferInterrupt(int signal) {
  const sigset_t handled = HandledSignals();
  sigset_t before;
  // Keeps the handler from storing a signal between the test of deferredSignal and the assignment.
  sigprocmask(SIG_BLOCK, &handled, &before);
  const bool deferred = writeBegun != 0;
  if (deferred && deferredSignal == 0) deferredSignal = signal;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return deferred;
}

bool InterruptDeferred() { return deferredSignal != 0; }

int FinalExitCode(int code) {
  return deferredSignal != 0 ? 128 + deferredSignal : code;
}

}  // namespace host
