#include "geometry/change_geometry.h"

namespace geometry {

int16_t ChangeGeometry(uint16_t, uint16_t, uint16_t) { return -1; }

}  // namespace geometry
