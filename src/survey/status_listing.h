// The /s report: every usable disk's list line followed by its partitions.
#pragma once
#include <cstdint>

namespace survey {

int16_t PrintDriveStatus();

}  // namespace survey
