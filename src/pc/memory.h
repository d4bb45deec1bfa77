// The real-mode address space of the emulated PC: one flat array of bytes, addressed by
// segment:offset. Far blocks (DOS allocations, the text screen, the disk transfer buffer,
// the program's far data) live here; the program's near data is ordinary C++ storage.
#pragma once
#include <cstdint>

#include "pc/far.h"

namespace pc {

// 1 MiB plus the 64 KiB that segment FFFFh can still reach.
constexpr uint32_t kMemorySize = 0x110000;
// Page-aligned, as a PC's memory is: the text screen and the transfer buffer each take one
// page of the host's, which a run touches only when it uses them.
extern uint8_t Memory[kMemorySize];

// Host pointer to the byte at a far address.
inline uint8_t* Address(Far address) { return Memory + LinearOf(address); }
// Far address (segment = linear / 16) of a host pointer into Memory.
inline Far FarOf(const uint8_t* pointer) {
  const uint32_t linear = uint32_t(pointer - Memory);
  return Far{uint16_t(linear >> 4), uint16_t(linear & 0x0F)};
}
// True when [address, address + length) lies inside Memory.
inline bool InMemory(Far address, uint32_t length) {
  return uint64_t(LinearOf(address)) + length <= kMemorySize;
}

// The memory map.
constexpr uint16_t kPspSegment = 0x0100;          // program segment prefix, 256 bytes
constexpr uint16_t kFarDataSegment = 0x0110;      // the program's far data (16 KiB sector buffer)
constexpr uint16_t kTransferSegment = 0x1000;     // a whole 64 KiB segment on a 64 KiB boundary
constexpr uint16_t kArenaFirstSegment = 0x2000;   // DOS memory arena, up to 9FFFh
constexpr uint16_t kArenaEndSegment = 0xA000;

}  // namespace pc
