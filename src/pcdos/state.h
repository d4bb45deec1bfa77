// What the start-up leaves for the services: the program segment prefix, the two buffers.
#pragma once
#include <cstdint>

extern "C" {
// A copy of the program segment prefix, taken before the program runs.
extern uint8_t pcdos_psp_copy[256];
// The 16 KiB sector buffer, placed by the start-up inside the program's segment.
extern uint8_t* pcdos_sector_buffer;
// The C heap: the bottom of the 16 KiB that the stack comes down into from its top.
extern uint8_t* pcdos_heap;
}

namespace pcdos {

// The transfer buffer's segment: 64 KiB on a physical 64 KiB boundary.
extern uint16_t TransferSegment;

}  // namespace pcdos
