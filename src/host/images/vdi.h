// VDI images: the header records a legacy geometry and, in newer headers, a logical one.
#pragma once
#include "host/images/image_format.h"

namespace host {

extern const ImageFormatRules kVdiRules;

}  // namespace host
