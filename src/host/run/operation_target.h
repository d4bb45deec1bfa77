// The host's reading of the program: the geometry of the change the run has chosen.
#pragma once
#include <optional>

#include "host/disks/change_target.h"

namespace host {

// The heads and sectors the run's chosen change writes (255 x 63 for the all-LBA form), or
// nullopt before a change has been chosen.
std::optional<ChangeTarget> OperationTarget();

}  // namespace host
