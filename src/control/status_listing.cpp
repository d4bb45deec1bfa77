#include "control/status_listing.h"

#include "common/switches.h"
#include "partition/partition_listing.h"
#include "pc/format.h"
#include "survey/drive_table.h"
#include "ui/screen.h"

namespace control {

// The partition header once, then for every usable disk its list line (without the leading
// blank) in white and its partitions; slots without a usable disk print nothing.
int16_t PrintDriveStatus() {
  partition::PrintListingHeader();
  for (int16_t slot = 0; slot < survey::DriveCount && slot < survey::kDriveSlots; ++slot) {
    const disk::DriveNumber drive = survey::DriveNumberAt(slot);
    if (drive == survey::kNoDrive) continue;
    const char* line = survey::DriveTable[slot].listLine;
    const char* rest = (line != nullptr && line[0] != '\0') ? line + 1 : "";
    pc::FormatText(common::LineBuffer, common::kLineBufferSize, "%s", rest);
    ui::PutColourLine(common::LineBuffer, 0x0F);
    partition::ShowDrivePartitions(drive, -1);
  }
  return 0;
}

}  // namespace control
