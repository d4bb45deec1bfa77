/*
 * Decides, when a signal arrives, between leaving at once and letting the run finish, by a flag
 * that NoteDiskWriteBegun raises and nothing here lowers. A signal kept back this way later
 * replaces the run's own code in FinalExitCode.
 */
#include "host/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "host/child_process.h"

namespace host {

namespace {
volatile sig_atomic_t writeBegun = 0;
volatile sig_atomic_t deferredSignal = 0;
void (*restore)() = nullptr;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnSignal(int signal) {
  if (writeBegun) {
    // The first signal wins: SIGINT followed by SIGTERM still gives 130.
    if (deferredSignal == 0) deferredSignal = signal;
    return;
  }
  if (restore != nullptr) restore();
  EndWatchedChildren();
  _exit(128 + signal);
}
}  // namespace

void NoteDiskWriteBegun() {
  if (writeBegun) return;
  writeBegun = 1;
}

bool DiskWriteBegun() { return writeBegun != 0; }

void InstallInterruptHandler(void (*terminalRestore)()) {
  // Set before the handlers go in, so that a signal arriving at once finds it.
  restore = terminalRestore;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

bool InterruptDeferred() { return deferredSignal != 0; }

int FinalExitCode(int code) {
  return deferredSignal != 0 ? 128 + deferredSignal : code;
}

}  // namespace host
