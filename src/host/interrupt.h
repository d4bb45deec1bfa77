// Ctrl-C and the termination signals: while no disk write has begun the run ends at once
// (exit code 128 + signal, 130 for Ctrl-C) with the terminal restored; once one has, the run
// goes on to its end and then exits with that code, so no change to a disk is cut short.
#pragma once

namespace host {

// Called by the disk backends right before their first write reaches the medium. The front
// end raises SIGINT for the Ctrl-C key, so the same rule holds while it shows the screen.
void NoteDiskWriteBegun();
bool DiskWriteBegun();

// Installs the handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT. terminalRestore runs before
// an immediate exit (may be null).
void InstallInterruptHandler(void (*terminalRestore)());
// True when a signal came after a disk write had begun.
bool InterruptDeferred();
// The exit code of a run that ends: 128 + the deferred signal, else code.
int FinalExitCode(int code);

}  // namespace host
