// The geometry a run's change writes: heads and sectors per track (255 x 63 for the
// all-LBA form). The program chooses its operation after the disks are attached, so the
// layers that need it (the dry run, an image's metadata) are handed a query to ask at the
// time of the writes.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace host {

using ChangeTarget = std::pair<uint16_t, uint16_t>;
// nullopt while no change has been chosen.
using ChangeTargetQuery = std::function<std::optional<ChangeTarget>()>;

}  // namespace host
