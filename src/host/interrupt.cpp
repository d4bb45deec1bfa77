#include "host/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace host {

namespace {
volatile sig_atomic_t writeBegun = 0;
volatile sig_atomic_t deferred = 0;
void (*restore)() = nullptr;

void OnInterrupt(int) {
  if (writeBegun) {
    deferred = 1;
    return;
  }
  if (restore != nullptr) restore();
  _exit(130);
}
}  // namespace

void NoteDiskWriteBegun() { writeBegun = 1; }
bool DiskWriteBegun() { return writeBegun != 0; }

void InstallInterruptHandler(void (*terminalRestore)()) {
  restore = terminalRestore;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptDeferred() { return deferred != 0; }

}  // namespace host
