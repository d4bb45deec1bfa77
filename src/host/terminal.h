// The terminal front end (ncursesw): shows the emulated screen from the first key wait,
// turns the terminal's keys into BIOS keystrokes, restores the terminal at the end.
#pragma once

namespace host {

// True when standard input is a terminal the front end can use.
bool TerminalAvailable();
// Installs the front end on the machine: it starts at the first key read.
void InstallTerminal(bool dosv);
// Restores the terminal (when the front end ran) and leaves the final screen's text in it.
void ShutdownTerminal();

}  // namespace host
