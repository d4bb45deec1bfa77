// The writes of one run, from the attached disks to the lines at its end: a dry run keeps
// them in memory, any other run backs up each sector before it is first written; a disk
// whose last change was cut short is named first, and its writes are refused without --force.
#pragma once
#include <string>

#include "host/cli/options.h"
#include "host/disks/change_target.h"
#include "host/machine/attach.h"

namespace host {

// The layers AttachDisks puts over every disk of a run that may write (none for --read-only):
// in a dry run an overlay that keeps the writes (target tells it the geometry of the change),
// else a backup over every image file and device; a disk whose last change was cut short is
// refused its writes without --force.
DiskLayers WriteLayers(const Options& options, ChangeTargetQuery target);
// After AttachDisks: checks --backup FILE, then names the unfinished backups of the attached
// disks. False with error (exit 2).
bool PrepareWrites(const Options& options, std::string& error);

// Why the writes of the drive at slot are refused ("" when they are not).
std::string WriteRefusal(int slot);

// At the end of the run: completion marks, then one line per disk written (the sectors, the
// backup and how to undo it, or that none was kept) or, in a dry run, what would have been
// written. exitCode: the program's; 255 after a change means it patched no boot sector.
void FinishWrites(int exitCode);

}  // namespace host
