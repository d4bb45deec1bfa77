// The terminal front end (ncursesw): shows the emulated screen from the first key wait,
// turns the terminal's keys into BIOS keystrokes, restores the terminal at the end. Its
// parts: screen_renderer (the cells), escape_writer (the bytes), terminal_keys (the keys).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// True when standard input is a terminal the front end can use.
bool TerminalAvailable();
// Installs the front end on the machine: it starts at the first key read.
void InstallTerminal(bool dosv);
// Lines to show on the terminal's rows below the emulated 80x25 screen, when it has them.
void SetTerminalFooter(std::vector<std::string> text);
// Restores the terminal (when the front end ran) and leaves the final screen's text in it.
void ShutdownTerminal();
// For a signal handler (async-signal-safe): while the screen is up, sends the terminal's
// strings that leave it and puts back the tty's modes; otherwise does nothing.
void RestoreTerminalAfterSignal();

// Starts the front end at once on the given streams with a terminal type instead of the tty
// (benchmarks and tests); keys are not taken from `in`. False when the type is unknown.
bool StartTerminalOn(FILE* out, FILE* in, const char* terminalType, bool dosv);
// Shows the emulated screen now: only cells that changed since the last time are sent.
void RenderTerminal();
// Clears the terminal and draws the whole emulated screen again, as after a resize.
void RedrawTerminal();

}  // namespace host
