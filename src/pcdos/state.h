// What the start-up leaves for the services: the program segment prefix, the transfer buffer.
#pragma once
#include <cstdint>

extern "C" {
// A copy of the program segment prefix, taken before the program runs.
extern uint8_t pcdos_psp_copy[256];
// The sector buffer, 16 KiB of the program's near data.
extern uint8_t pcdos_sector_buffer[16384];
}

namespace pcdos {

// The transfer buffer's segment: 64 KiB on a physical 64 KiB boundary.
extern uint16_t TransferSegment;

}  // namespace pcdos
