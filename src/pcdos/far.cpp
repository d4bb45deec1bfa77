#include "pc/far.h"

#include "pcdos/registers.h"
#include "pcdos/state.h"

namespace pc {

namespace {

// The same byte with the smallest offset, so that a copy of up to 64 KiB - 16 bytes stays
// inside one segment.
Far Normal(Far address) {
  return Far{uint16_t(address.segment + (address.offset >> 4)), uint16_t(address.offset & 0x0F)};
}

bool Reachable(Far address, uint16_t count) { return LinearOf(address) + count <= 0x110000; }

void Move(Far destination, Far source, uint16_t count) {
  if (count == 0) return;
  destination = Normal(destination);
  source = Normal(source);
  uint32_t si = source.offset, di = destination.offset, cx = count;
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movw %w[from], %%ds\n\t"
      "movw %w[to], %%es\n\t"
      "cld\n\t"
      "rep movsb\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "+S"(si), "+D"(di), "+c"(cx)
      : [from] "r"(uint32_t(source.segment)), [to] "r"(uint32_t(destination.segment))
      : "memory");
}

}  // namespace

bool CopyToFar(Far destination, const void* source, uint16_t count) {
  if (!Reachable(destination, count)) return false;
  Move(destination, FarOfNear(source), count);
  return true;
}

bool CopyFromFar(void* destination, Far source, uint16_t count) {
  if (!Reachable(source, count)) return false;
  Move(FarOfNear(destination), source, count);
  return true;
}

bool CopyFar(Far destination, Far source, uint16_t count) {
  if (!Reachable(destination, count) || !Reachable(source, count)) return false;
  Move(destination, source, count);
  return true;
}

// In the tiny model every near pointer is an offset in the program's segment.
Far FarOfNear(const void* pointer) {
  return Far{pcdos::ProgramSegment(), uint16_t(reinterpret_cast<uintptr_t>(pointer))};
}

// Transfers into it that would cross a physical 64 KiB boundary go through the transfer
// buffer's upper half instead (see disk_service.cpp).
uint8_t* const SectorBufferStart = pcdos_sector_buffer;

Far TransferBufferAddress() { return Far{pcdos::TransferSegment, 0}; }

}  // namespace pc
