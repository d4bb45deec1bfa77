// Far memory as the program reaches it: segment:offset addresses, copies between the
// program's near data and far memory, and the two buffers the BIOS transfers sectors into.
#pragma once
#include <cstdint>

namespace pc {

struct Far {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

constexpr uint32_t LinearOf(Far address) {
  return (uint32_t(address.segment) << 4) + address.offset;
}
constexpr bool IsNull(Far address) { return address.segment == 0 && address.offset == 0; }

constexpr uint16_t kTextSegment = 0xB800;  // colour text screen memory

// Copies count bytes between near data and far memory, or between two far blocks (which
// must not overlap). Nothing is copied, and the answer is false, when a far range would
// leave the real-mode address space.
bool CopyToFar(Far destination, const void* source, uint16_t count);
bool CopyFromFar(void* destination, Far source, uint16_t count);
bool CopyFar(Far destination, Far source, uint16_t count);

// The far address of the program's near data, or a null address when the BIOS cannot reach it.
Far FarOfNear(const void* pointer);

// The sector buffer: near data the BIOS can reach. A constant, so that static data may be
// initialized from it in any order.
constexpr uint16_t kSectorBufferBytes = 16384;
extern uint8_t* const SectorBufferStart;
// The transfer buffer: 64 KiB of far memory starting on a physical 64 KiB boundary.
Far TransferBufferAddress();

}  // namespace pc
