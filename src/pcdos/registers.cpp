/*
 * Carries register sets to and from INT calls and reads the program's segment.
 */
#include "pcdos/registers.h"

#include "pcdos/session.h"

extern "C" __attribute__((regparm(0))) void pcdos_interrupt(uint32_t vector, pcdos::Registers* r);

namespace pcdos {

uint16_t ProgramSegment() {
  uint16_t segment;
  asm("mov %%cs, %0" : "=r"(segment));
  return segment;
}

void Interrupt(uint8_t vector, Registers& r) {
  pcdos_interrupt(vector, &r);
  // Ending the run issues interrupts too; State.ending keeps this from recursing.
  PollBreak();
}

}  // namespace pcdos
