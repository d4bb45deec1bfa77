// Helper processes the run starts (the image servers): each one is watched from its start,
// so that every ending of the run, a signal included, ends it and waits for it.
#pragma once
#include <sys/types.h>

namespace host {

// Watches pid; folder (a private temporary folder holding the files named in files, at
// most 2) is removed when the process is ended. False when the table is full.
bool WatchChild(pid_t pid, const char* folder, const char* const* files, int fileCount);
// Forgets pid (after the caller has waited for it and removed its folder).
void UnwatchChild(pid_t pid);

// Ends every watched child: SIGTERM, a grace time, then SIGKILL; waits for each and removes
// its folder. Async-signal-safe (used by the signal handler before the run exits).
void EndWatchedChildren();

// Waits up to graceMs for pid to end by itself, then ends it as above. Returns its wait
// status, or -1 when it cannot be waited for.
int WaitOrEndChild(pid_t pid, int graceMs);

}  // namespace host
