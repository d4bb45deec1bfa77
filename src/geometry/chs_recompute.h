// One primary entry's CHS triples and CHS/LBA type variant for a geometry.
#pragma once
#include <cstdint>

namespace geometry {

// Rewrites the entry EntryView[slot] for heads x sectors: each triple below cylinder 1023 is
// computed from its LBA (a start at or beyond 1024 x 255 x 63 never is), the others take the
// beyond-CHS form in that geometry (cylinder 1023, head heads - 1, sector sectors), and the type
// becomes its CHS variant when the end could be computed, else its LBA variant. A zero
// geometry leaves both triples 1023/254/63.
void RecomputeEntryChs(int slot, uint16_t heads, uint16_t sectors);

}  // namespace geometry
