/*
 * Copies between host pointers and the emulated real-mode memory. Each copy checks its whole far
 * range with InMemory before touching a byte, so a refused copy leaves the destination as it was.
 */
#include "pc/far.h"

#include <cstring>

#include "pc/memory.h"

namespace pc {

bool CopyToFar(Far destination, const void* source, uint16_t count) {
  if (!InMemory(destination, count)) return false;
  std::memmove(Address(destination), source, count);
  return true;
}

bool CopyFromFar(void* destination, Far source, uint16_t count) {
  if (!InMemory(source, count)) return false;
  std::memmove(destination, Address(source), count);
  return true;
}

bool CopyFar(Far destination, Far source, uint16_t count) {
  if (!InMemory(destination, count) || !InMemory(source, count)) return false;
  std::memmove(Address(destination), Address(source), count);
  return true;
}

// Only the emulated address space is reachable; ordinary host memory is not.
Far FarOfNear(const void* pointer) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(Memory);
  const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
  // Compared as integers, since the pointer may belong to an unrelated object. Testing at < first
  // beforehand keeps the subtraction from wrapping.
  if (at < first || at - first >= kMemorySize) return Far{};
  return FarOf(static_cast<const uint8_t*>(pointer));
}

uint8_t* const SectorBufferStart = Memory + (uint32_t(kFarDataSegment) << 4);

Far TransferBufferAddress() { return Far{kTransferSegment, 0}; }

}  // namespace pc
