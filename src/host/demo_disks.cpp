#include "host/demo_disks.h"

namespace host {

void AttachDemoDisks() {}

}  // namespace host
