/*
 * Reads one keystroke through INT 16h function 00h and passes it to NoteKey before returning it.
 */
#include "pc/keyboard.h"

#include "pcdos/registers.h"
#include "pcdos/session.h"

namespace pc {

uint16_t KeyboardRead() {
  pcdos::Registers r;
  r.eax = 0x0000;
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x16, r);
  pcdos::NoteKey(uint16_t(r.eax));
  return uint16_t(r.eax);
}

}  // namespace pc
