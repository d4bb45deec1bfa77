// How the host's lines name a BIOS drive: "80" (as --disk NN= and --geometry NN= take it),
// "80h", "drive 80h", "drive 80h 'PATH'".
#pragma once
#include <cstdint>
#include <string>

namespace host {

// The drive number in two lower-case hex digits: "80".
std::string DriveDigits(uint8_t drive);
// "80h".
std::string DriveName(uint8_t drive);
// "drive 80h", and with the file or device it stands for: "drive 80h 'disk.img'".
std::string DriveLabel(uint8_t drive);
std::string DriveLabel(uint8_t drive, const std::string& path);

}  // namespace host
