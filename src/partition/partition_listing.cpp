#include "partition/partition_listing.h"

namespace partition {

char PrimaryLineBuffers[4][kPrimaryLineSize];

int16_t FormatPrimaryLines() { return 0; }
void PrintLogicalLines() {}
void PrintListingHeader() {}
int16_t ShowDrivePartitions(uint16_t, int16_t) { return 0; }

}  // namespace partition
