// The built-in sample disks of --demo, in memory: one of every kind the survey knows.
#pragma once

namespace host {

void AttachDemoDisks();

}  // namespace host
