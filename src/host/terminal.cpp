#include "host/terminal.h"

namespace host {

bool TerminalAvailable() { return false; }
void InstallTerminal(bool) {}
void ShutdownTerminal() {}

}  // namespace host
