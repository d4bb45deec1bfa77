// The /s report: every usable disk's list line followed by its partitions.
#pragma once
#include <cstdint>

namespace control {

// Prints the listing header once, then for every usable disk its list line and its
// partitions; returns 0.
int16_t PrintDriveStatus();

}  // namespace control
