// --list-disks: which file or device each BIOS drive stands for, its size, its kind and the
// legacy geometry the emulated BIOS reports with where that came from.
#pragma once
#include <string>
#include <vector>

namespace host {

// One line per attached drive, without the line end:
// "80h  /srv/disk.img  32.0 MiB (65536 sectors of 512 bytes)  image file  C/H/S 65/16/63 from the partition table"
std::vector<std::string> DiskListLines();

// A size in bytes as "32.0 MiB", "1.5 GiB", "512 bytes".
std::string HumanSize(unsigned long long bytes);

}  // namespace host
