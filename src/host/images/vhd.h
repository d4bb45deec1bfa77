// VHD images (fixed, dynamic, differencing): the footer, and its copy at the start of a dynamic
// disk, record the geometry (checksummed, big-endian fields).
#pragma once
#include "host/images/image_format.h"

namespace host {

extern const ImageFormatRules kVhdRules;

}  // namespace host
