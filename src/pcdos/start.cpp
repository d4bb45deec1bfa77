// What runs before the program: the transfer buffer, then the program's own main sequence.
#include <cstdint>

#include "control/main_sequence.h"
#include "pcdos/registers.h"
#include "pcdos/state.h"

uint8_t pcdos_psp_copy[256];
alignas(16) uint8_t pcdos_sector_buffer[16384];

namespace pcdos {
uint16_t TransferSegment = 0;
}  // namespace pcdos

// Takes a whole 64 KiB segment on a physical 64 KiB boundary from DOS for the transfer buffer:
// a block of up to 128 KiB, then shrunk to end where that segment ends. 0 when DOS refuses.
extern "C" int pcdos_start() {
  pcdos::Registers r;
  r.eax = 0x4800;
  r.ebx = 0x1FFF;
  pcdos::Interrupt(0x21, r);
  if (pcdos::Carry(r)) return 0;
  const uint16_t block = uint16_t(r.eax);
  const uint16_t aligned = uint16_t((block + 0x0FFFu) & 0xF000u);
  pcdos::Registers shrink;
  shrink.eax = 0x4A00;
  shrink.es = block;
  shrink.ebx = uint16_t(aligned + 0x1000u - block);
  pcdos::Interrupt(0x21, shrink);
  pcdos::TransferSegment = aligned;
  return 1;
}

extern "C" void pcdos_main() { control::MainSequence(); }
