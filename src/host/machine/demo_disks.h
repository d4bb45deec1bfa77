// The built-in sample disks of --demo, in memory: one of every kind the survey knows.
#pragma once

namespace host {

void AttachDemoDisks();
// What the demo disk at drive 80h + slot is ("partitioned MBR"), or "" where there is none.
const char* DemoDiskName(int slot);

}  // namespace host
