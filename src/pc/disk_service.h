// INT 13h, the BIOS disk service: the functions the program calls. A drive number without a
// disk fails every function with status 01h.
#pragma once
#include <cstdint>

#include "pc/disk_status.h"

namespace pc {

// 48h: fills the result buffer at dsSi (its size word says how many bytes, at most 30).
DiskOutcome DiskGetExtendedParameters(uint8_t drive, uint8_t* dsSi);
// 08h: CH = low bits of the maximum cylinder, CL = its bits 9-8 in bits 7-6 and the maximum
// sector, DH = maximum head.
struct LegacyParameters {
  uint8_t ch = 0, cl = 0, dh = 0;
};
DiskOutcome DiskGetParameters(uint8_t drive, LegacyParameters& out);
// 42h and 43h: the 16-byte disk address packet at dsSi names the count, the far transfer
// buffer and the starting LBA. A transfer not wholly inside the disk fails with 01h and moves
// nothing; one whose buffer would leave the address space fails with 09h.
DiskOutcome DiskExtendedRead(uint8_t drive, const uint8_t* dsSi);
DiskOutcome DiskExtendedWrite(uint8_t drive, const uint8_t* dsSi);

}  // namespace pc
