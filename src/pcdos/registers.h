// Real interrupts from C++: the registers an INT instruction takes and returns.
#pragma once
#include <cstdint>

namespace pcdos {

struct Registers {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
  uint16_t ds = 0, es = 0;
  uint16_t flags = 0;  // on return
};
static_assert(sizeof(Registers) == 36);

constexpr uint16_t kCarry = 0x0001;

// The program's own segment (CS = DS = ES = SS in the tiny model).
uint16_t ProgramSegment();
// Loads every register from r (DS and ES included), issues INT vector and stores every
// register and the flags back into r; then a pending break may end the run (session.h).
void Interrupt(uint8_t vector, Registers& r);

inline uint8_t High(uint32_t value) { return uint8_t(value >> 8); }
inline uint8_t Low(uint32_t value) { return uint8_t(value); }
inline bool Carry(const Registers& r) { return (r.flags & kCarry) != 0; }

}  // namespace pcdos
