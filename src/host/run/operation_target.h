// The host's reading of the program: the geometry of the change the run has chosen, and a
// change to a geometry that the menu lacks.
#pragma once
#include <cstdint>
#include <optional>

#include "host/disks/change_target.h"

namespace host {

// The heads and sectors the run's chosen change writes (255 x 63 for the all-LBA form), or
// nullopt before a change has been chosen.
std::optional<ChangeTarget> OperationTarget();

// Makes a menu operation write heads x sectors (1..255, 1..63): the operation that already
// does, else operation 1 with that geometry in place of its own. Returns the operation.
int OperationFor(uint16_t heads, uint16_t sectors);

}  // namespace host
