#include "survey/status_listing.h"

namespace survey {

int16_t PrintDriveStatus() { return 0; }

}  // namespace survey
