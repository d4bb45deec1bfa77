// The machine's own whole disks, in the order a BIOS numbers them.
#pragma once
#include <string>
#include <vector>

namespace host {

// The names (as in /dev) of the whole disks under sysBlock, in the order a BIOS numbers them
// (sda, sdb, ..., sdz, sdaa; nvme0n1 before nvme1n1), without loop devices that have no
// backing file, RAM disks, device-mapper, software RAID, optical and empty devices.
std::vector<std::string> ListHostDisks(const std::string& sysBlock = "/sys/block");
// The order of ListHostDisks: true when a comes before b.
bool HostDiskBefore(const std::string& a, const std::string& b);

}  // namespace host
