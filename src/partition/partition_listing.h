// A disk's partitions in three address modes, or the reason none are listed.
#pragma once
#include <cstdint>

namespace partition {

constexpr int kPrimaryLineSize = 82;
extern char PrimaryLineBuffers[4][kPrimaryLineSize];

int16_t FormatPrimaryLines();
void PrintLogicalLines();
void PrintListingHeader();
int16_t ShowDrivePartitions(uint16_t drive, int16_t flag);
// Empty line buffers for a new run.
void ResetPartitionListing();

}  // namespace partition
