// --restore FILE: puts the sectors of a backup back, after checking that the file is whole,
// that the disk is the disk it was made of, and that every sector still holds the bytes the
// change wrote (or already its saved bytes). A check that fails writes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/undo/backup.h"
#include "pc/disk.h"

namespace host {

// One sector to put back: the bytes it holds now and the bytes saved before the change.
struct RestoreStep {
  uint64_t lba = 0;
  std::vector<uint8_t> now, saved;
};

struct RestorePlan {
  std::vector<RestoreStep> steps;   // in the order to write: the change's order reversed
  std::vector<uint64_t> alreadyRestored;
  std::vector<uint64_t> changedSince;  // hold neither the bytes written nor the saved bytes
  std::string problem;  // the first check that failed ("" when the restore may go on)
  bool forcible = true;  // --force may write over the problem (not for a disk of another size)
  std::vector<std::string> notes;  // what the restore should say besides (a record cut short, ...)
  // A truncated backup (its last record cut short, and that record's sector written): the
  // sectors whose saved bytes it no longer holds whole, and whether it is cut before the
  // sector number of its last record (a sector it cannot name).
  bool truncated = false;
  std::vector<uint64_t> unrestorable;
  bool unnamedSector = false;
};

// Checks the backup against the disk. With force the changedSince sectors are put back too,
// and of a truncated backup whatever its records still hold. The sectors of a write that
// failed (the failure mark) may hold anything: they are put back as written ones.
RestorePlan PlanRestore(const Backup& backup, pc::Disk& disk, bool force);

// Writes the plan's steps in order; the index of the first failed step with its status, or -1.
int WriteRestore(const RestorePlan& plan, pc::Disk& disk, uint8_t& status);

// What --restore FILE puts back and where: the backup, the disk it names (or --disk's) and its
// sector size (0 for a block device), and whether the image's own metadata goes back too (not
// in a dry run nor with --read-only).
struct RestoreSource {
  Backup backup;
  int fd = -1;  // the backup file, locked for the run (marks are appended to it)
  std::string path;
  uint16_t sectorSize = 0;
  bool metadata = false;
};
// Reads the backup; false after a line saying why it cannot be read (exit code 2).
bool LoadRestoreSource(const Options& options, RestoreSource& out);

// The whole --restore run: its lines on standard error; the exit code (0, 2 for a backup that
// does not fit or cannot be read, else the status of a failed write). nbdMissing: why an
// image that needs the NBD client cannot be opened by this build (see DiskProbes).
int RunRestore(const Options& options, const RestoreSource& source, const std::string& nbdMissing);
}  // namespace host
