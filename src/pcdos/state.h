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

// The transfer buffer's segment, on a physical 64 KiB boundary: the sector of a transfer at an
// arbitrary LBA at its start, then the bounce area of the transfers into the sector buffer.
extern uint16_t TransferSegment;
constexpr uint16_t kBounceOffset = 512;
constexpr uint16_t kBounceBytes = 16384;
constexpr uint32_t kTransferBufferBytes = kBounceOffset + kBounceBytes;

// A lead byte of the DBCS ranges that DOS gave (those of Shift-JIS while it has given none),
// and a byte that can follow one (the trail bytes of Shift-JIS and of the other DBCS code
// pages of DOS/V).
bool IsLeadByte(uint8_t byte);
inline bool IsTrailByte(uint8_t byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

}  // namespace pcdos
