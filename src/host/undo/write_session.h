// The writes of one run, from the attached disks to the lines at its end: a dry run keeps
// them in memory, any other run backs up each sector before it is first written; a disk
// whose last change was cut short is named first, and its writes are refused without --force.
#pragma once
#include <string>

#include "host/cli/options.h"
#include "host/disks/change_target.h"

namespace host {

// After AttachDisks: checks --backup FILE, names the unfinished backups of the attached
// disks, and puts the dry-run or backup layer over every disk; target tells a dry run the
// geometry of the change. False with error (exit 2).
bool PrepareWrites(const Options& options, ChangeTargetQuery target, std::string& error);

// Why the writes of the drive at slot are refused ("" when they are not).
std::string WriteRefusal(int slot);

// At the end of the run: completion marks, then one line per disk written (the sectors, the
// backup and how to undo it, or that none was kept) or, in a dry run, what would have been
// written. exitCode: the program's; 255 after a change means it patched no boot sector.
void FinishWrites(int exitCode);

// A path as one shell word: 'it''s' quoted so that it can be pasted.
std::string ShellWord(const std::string& text);

}  // namespace host
