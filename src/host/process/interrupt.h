// Ctrl-C and the termination signals: while no disk write has begun the run ends at once
// (exit code 128 + signal, 130 for Ctrl-C) with the terminal restored; once one has, the run
// goes on to its end and then exits with that code, so no change to a disk is cut short.
// This is the one place that installs handlers for these signals.
#pragma once
#include <signal.h>

#include <string>

namespace host {

// Called by the disk backends right before their first write reaches the medium.
void NoteDiskWriteBegun();
// A file (a backup) that is removed when a signal ends the run before any disk write has
// begun: it holds nothing that a later run would need.
void RemoveIfEndedBeforeWrites(const std::string& path);
// No longer so (the file is closed, or removed already).
void ForgetRemoval(const std::string& path);

// Installs the handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT, keeping the handlers it
// replaces. restore runs inside the handler before an immediate exit, so it must be
// async-signal-safe (may be null).
void InstallInterruptHandler(void (*restore)());
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, as a set: for blocking them around what their handler
// also does, and for a child process that must start with none of them blocked.
sigset_t HandledSignals();
// Puts back the handlers that InstallInterruptHandler replaced.
void RestorePreviousHandlers();
// A signal that reaches the run other than through the kernel (Ctrl-C read as a key from a
// terminal in raw mode): true when it is deferred because a disk write has begun; false
// when the run is to end now with 128 + signal.
bool DeferInterrupt(int signal);
// True when a signal came after a disk write had begun.
bool InterruptDeferred();
// The exit code of a run that ends: 128 + the deferred signal, else code.
int FinalExitCode(int code);

}  // namespace host
