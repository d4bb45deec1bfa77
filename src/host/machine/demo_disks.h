// The built-in sample disks of --demo, in memory: one of every kind the survey knows, at fixed
// drive numbers (85h stays empty).
#pragma once
#include <memory>

#include "pc/disk.h"

namespace host {

// The demo disk of drive 80h + slot, or null where there is none.
std::unique_ptr<pc::Disk> DemoDisk(int slot);
// Every demo disk on the machine as it is, geometry from its table (tools and tests).
void AttachDemoDisks();
// What the demo disk at drive 80h + slot is ("partitioned MBR"), or "" where there is none.
const char* DemoDiskName(int slot);

}  // namespace host
