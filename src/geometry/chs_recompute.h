// One primary entry's CHS triples and CHS/LBA type variant for a geometry.
#pragma once
#include <cstdint>

namespace geometry {

void RecomputeEntryChs(int slot, uint16_t heads, uint16_t sectors);

}  // namespace geometry
