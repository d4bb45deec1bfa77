#include "survey/status_listing.h"

#include <cstdio>

#include "control/command_line.h"
#include "partition/partition_listing.h"
#include "survey/DevScan.h"
#include "ui/screen.h"

namespace survey {

// The partition header once, then for every usable disk its list line (without the leading
// blank) in white and its partitions; slots without a usable disk print nothing.
int16_t PrintDriveStatus() {
  partition::PrintListingHeader();
  for (int16_t slot = 0; slot < DriveCount && slot < kDriveSlots; ++slot) {
    const int16_t drive = DriveNumberAt(slot);
    if (drive == -1) continue;
    const char* line = DriveTable[slot].listLine;
    const char* rest = (line != nullptr && line[0] != '\0') ? line + 1 : "";
    std::snprintf(control::LineBuffer, control::kLineBufferSize, "%s", rest);
    ui::PutColourLine(control::LineBuffer, 0x0F);
    partition::ShowDrivePartitions(uint16_t(drive), -1);
  }
  return 0;
}

}  // namespace survey
