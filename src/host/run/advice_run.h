// --advise: the advisor over the attached disks. Each change it tries (operations 1 to 7, the
// LBA-assist geometry when the menu lacks it, --geometry-target) is run by the program itself
// as --change runs it (its menu, its drive list, both questions answered Y) over an
// in-memory overlay of the disk, with its streams captured; with --logical the chain rewrite
// follows, and the image's metadata is planned as the change would write it. The report
// predicts each family on the bytes the overlay then holds. Nothing is written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/report/advice.h"

namespace host {

// The families --bios names (all of them by default); false with a line in error.
bool AdviceFamilies(const Options& options, std::vector<report::FamilyChoice>& out, std::string& error);

// The advice for the attached drive (a change's candidates run and read back). logical: the
// changes go on through the EBR chains as with --logical.
report::DiskAdvice AdviseDrive(uint8_t drive, const std::vector<report::FamilyChoice>& families, bool logical,
                               uint16_t targetHeads = 0, uint16_t targetSectors = 0);

// Writes the report for every attached disk on standard output (JSON with --json) and returns
// the exit code: 0 every disk is a fixed point for every family now, 1 not, 2 an error.
int RunAdvice(const Options& options);

}  // namespace host
