// A disk's partitions in three address modes, or the reason none are listed.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace partition {

constexpr int kPrimaryLineSize = 82;
extern char PrimaryLineBuffers[4][kPrimaryLineSize];

int16_t FormatPrimaryLines();
void PrintLogicalLines();
void PrintListingHeader();
int16_t ShowDrivePartitions(disk::DriveNumber drive, int16_t flag);

}  // namespace partition
