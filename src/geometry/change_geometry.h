// The geometry change: sector 0 and the FAT/NTFS boot sectors rewritten for a geometry.
#pragma once
#include <cstdint>

namespace geometry {

int16_t ChangeGeometry(uint16_t drive, uint16_t heads, uint16_t sectors);
// Nothing remembered, as before the first change of a run.
void ResetGeometryChange();

}  // namespace geometry
