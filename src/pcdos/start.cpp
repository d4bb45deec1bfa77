// What runs before the program: the transfer buffer, then the program's own main sequence.
#include <cstdint>

#include "control/main_sequence.h"
#include "pcdos/registers.h"
#include "pcdos/session.h"
#include "pcdos/state.h"

uint8_t pcdos_psp_copy[256];
alignas(16) uint8_t pcdos_sector_buffer[16384];

namespace pcdos {
uint16_t TransferSegment = 0;
}  // namespace pcdos

namespace {

// The program's 64 KiB segment, prefix included.
constexpr uint32_t kProgramParagraphs = 0x1000;
// The transfer buffer: one sector at its start, then the bounce area of the disk transfers
// (see disk_service.cpp).
constexpr uint32_t kTransferParagraphs = pcdos::kTransferBufferBytes / 16;
// One of the two 16 KB blocks the program asks DOS for at start-up.
constexpr uint32_t kBlockParagraphs = 16384 / 16;

bool Resize(uint16_t block, uint32_t paragraphs) {
  pcdos::Registers r;
  r.eax = 0x4A00;
  r.ebx = paragraphs;
  r.es = block;
  r.ds = pcdos::ProgramSegment();
  pcdos::Interrupt(0x21, r);
  return !pcdos::Carry(r);
}

bool Allocate(uint32_t paragraphs, uint16_t& segment) {
  pcdos::Registers r;
  r.eax = 0x4800;
  r.ebx = paragraphs;
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x21, r);
  segment = uint16_t(r.eax);
  return !pcdos::Carry(r);
}

void Free(uint16_t segment) {
  pcdos::Registers r;
  r.eax = 0x4900;
  r.es = segment;
  r.ds = pcdos::ProgramSegment();
  pcdos::Interrupt(0x21, r);
}

}  // namespace

// Places the transfer buffer at the first physical 64 KiB boundary after the program's
// segment, with a block of its own there when DOS puts it there; the memory between goes back
// to DOS when one of the 16 KB blocks fits in it. Otherwise the buffer stays inside the
// program's own block. Then the run begins (session.h). 0 when memory is short.
extern "C" int pcdos_start() {
  const uint32_t program = pcdos::ProgramSegment();
  const uint32_t top = uint32_t(pcdos_psp_copy[2] | (pcdos_psp_copy[3] << 8));
  // A block after the 64 KiB segment starts one paragraph (its arena header) beyond it.
  const uint32_t bank = (program + kProgramParagraphs + 1 + 0x0FFF) & ~uint32_t(0x0FFF);
  if (bank + kTransferParagraphs > top) return 0;
  if (!Resize(uint16_t(program), bank - 1 - program)) return 0;
  uint16_t segment = 0;
  const bool allocated = Allocate(kTransferParagraphs, segment);
  if (allocated && segment == bank) {
    const uint32_t gap = bank - 1 - (program + kProgramParagraphs + 1);
    if (gap >= kBlockParagraphs) Resize(uint16_t(program), kProgramParagraphs);
  } else {
    if (allocated) Free(segment);
    if (!Resize(uint16_t(program), bank + kTransferParagraphs - program)) return 0;
  }
  pcdos::TransferSegment = uint16_t(bank);
  return pcdos::BeginRun() ? 1 : 0;
}

extern "C" void pcdos_main() { control::MainSequence(); }
