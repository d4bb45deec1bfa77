// Taking the disks off the emulated machine at the end of the run: their image servers end,
// and an image's own metadata geometry follows a rewritten sector 0.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "host/disks/change_target.h"

namespace host {

// At the end of the run: ends the image servers and brings the metadata geometry of each
// image whose sector 0 was rewritten in step with it (target: the geometry the change wrote).
// notes receives the lines to show (what was set, what failed); false when it failed for a disk.
bool FinishDisks(const std::optional<ChangeTarget>& target, std::vector<std::string>& notes);
// Detaches every disk (ending their servers); for endings that do not finish them.
void ReleaseDisks();

}  // namespace host
