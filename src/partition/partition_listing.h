// A disk's partitions in three address modes, or the reason none are listed.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace partition {

// The formatted primary lines, in slot order after compaction; empty strings for slots
// without a partition ("    No partitions " in the first when there is none).
constexpr int kPrimaryLineSize = 82;
extern char PrimaryLineBuffers[4][kPrimaryLineSize];

// Compacts the table in the SectorBuffer and formats one line per present entry for the
// DisplayMode of the switches (start ~ end, /c cylinders, /z blocks); returns the count.
int16_t FormatPrimaryLines();
// Writes the lines of the LogicalPartitionList on standard output, in the same mode.
void PrintLogicalLines();
// The column header of the listing, for the DisplayMode, as a colour line.
void PrintListingHeader();
// Opens the drive and lists its partitions: flag 0 (a listing chosen from the menu) first
// writes the MsgTargetDrive line and the header; any other flag (the /s report,
// which writes the header once) writes neither. An MBR disk gets its primary lines, each
// extended one followed by its logical lines; another disk gets one line with the reason
// (unformatted, super floppy, GPT, Mac, PC-98, other system). Returns the number of primary
// lines written; 0, with nothing written here, when the drive cannot be opened.
int16_t ShowDrivePartitions(disk::DriveNumber drive, int16_t flag);
// Empty line buffers for a new run.
void ResetPartitionListing();

}  // namespace partition
