// VMDK images: the descriptor text (a file of its own, or embedded in a sparse extent) records
// the geometry in its ddb.geometry.* lines.
#pragma once
#include "host/images/image_format.h"

namespace host {

extern const ImageFormatRules kVmdkRules;

}  // namespace host
