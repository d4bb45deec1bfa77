#include "geometry/chs_recompute.h"

namespace geometry {

void RecomputeEntryChs(int, uint16_t, uint16_t) {}

}  // namespace geometry
