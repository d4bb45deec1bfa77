// Helper processes the run starts (the image servers, the image check): each one leads a
// process group of its own, is watched from its start, so that every ending of the run, a
// signal included, ends the whole group and waits for it, and is killed by the kernel
// (SIGKILL) when the run dies without ending it.
#pragma once
#include <sys/types.h>

#include <string>

namespace host {

// A helper program: $variable when set (empty when that is no executable file), else the first
// name in $PATH. Empty when there is none.
std::string FindProgram(const char* variable, const char* name);

// In the child right after fork, before its exec (async-signal-safe): its own process group
// (the terminal's Ctrl-C must not reach it; the run ends it), SIGKILL when the run dies (and
// an exit when the run died before that was set), the default handlers and no signal blocked
// (the run blocks them all around the fork), the processors the run had before it shared one.
// parent: the run's pid, taken before the fork.
void PrepareHelperChild(pid_t parent);

// Once a helper serves: the run and it share the processor the run is on, so that a request
// and its answer pass between them (and the threads the helper makes for them) without waking
// another processor, which costs tens of microseconds each way on a virtual machine. (Not
// while the helper starts: the run's waits would take its time.)
void ShareProcessor(pid_t helper);

// Watches pid (the leader of its group); folder (a private temporary folder holding the files
// named in files, at most 2) is removed when the process is ended. False when the table is full.
bool WatchChild(pid_t pid, const char* folder, const char* const* files, int fileCount);
// Forgets pid (after the caller has waited for it and removed its folder).
void UnwatchChild(pid_t pid);
// True when pgid is the group of a watched child.
bool IsWatchedGroup(pid_t pgid);

// Ends every watched child's group: SIGTERM (again every 100 ms), a grace time, then SIGKILL; waits for each and
// removes its folder. Async-signal-safe (used by the signal handler before the run exits).
void EndWatchedChildren();

// Waits up to graceMs for pid to end by itself, then ends it as above; what else is left of
// its group is ended too. Returns its wait status, or -1 when it cannot be waited for.
int WaitOrEndChild(pid_t pid, int graceMs);

// pid's wait status when it has ended (it is then reaped), else -1.
int ChildStatusNow(pid_t pid);

}  // namespace host
