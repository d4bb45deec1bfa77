// Ctrl-C (SIGINT): ends the run at once with exit code 130 while no disk write has begun;
// once one has, the run goes on to its end and then exits 130, so no write is cut short.
#pragma once

namespace host {

// Called by the disk backends right before their first write reaches the medium.
void NoteDiskWriteBegun();
bool DiskWriteBegun();

// Installs the SIGINT handler. terminalRestore runs before an immediate exit (may be null).
void InstallInterruptHandler(void (*terminalRestore)());
// True when a SIGINT came after a disk write had begun: the run ends with 130.
bool InterruptDeferred();

}  // namespace host
