#include "pc/dos.h"

#include <cstring>

#include "pcdos/registers.h"
#include "pcdos/session.h"
#include "pcdos/state.h"

namespace pc {

namespace {

// The program's C heap, never freed: room for the survey's list lines.
uint8_t Heap[2048];
size_t HeapUsed = 0;

// The lead-byte table that DOS returned, copied into near data (it may lie in DOS's segment).
uint8_t LeadByteCopy[32];

}  // namespace

void DosWriteString(const char* text) {
  pcdos::Registers r;
  r.eax = 0x0900;
  r.edx = uint16_t(reinterpret_cast<uintptr_t>(text));
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x21, r);
}

bool DosAllocate(uint16_t paragraphs, uint16_t& segment) {
  pcdos::Registers r;
  r.eax = 0x4800;
  r.ebx = paragraphs;
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x21, r);
  if (pcdos::Carry(r)) return false;
  segment = uint16_t(r.eax);
  return true;
}

void DosExit(uint8_t code) { pcdos::EndRun(code); }

void DosGetLeadByteTable(const uint8_t*& dsSi) {
  const uint16_t own = pcdos::ProgramSegment();
  pcdos::Registers r;
  r.eax = 0x6300;
  r.esi = uint16_t(reinterpret_cast<uintptr_t>(dsSi));
  r.ds = r.es = own;
  pcdos::Interrupt(0x21, r);
  const Far table{r.ds, uint16_t(r.esi)};
  const uint16_t asked = uint16_t(reinterpret_cast<uintptr_t>(dsSi));
  if (table.segment == own && table.offset == asked) return;  // DOS does not know the function
  // Pairs of bytes up to the zero pair, at most as many as the copy holds.
  std::memset(LeadByteCopy, 0, sizeof LeadByteCopy);
  CopyFromFar(LeadByteCopy, table, sizeof LeadByteCopy - 2);
  for (size_t i = 0; i + 1 < sizeof LeadByteCopy; i += 2)
    if (LeadByteCopy[i] == 0 && LeadByteCopy[i + 1] == 0) {
      std::memset(LeadByteCopy + i, 0, sizeof LeadByteCopy - i);
      break;
    }
  dsSi = LeadByteCopy;
}

BiosTypeResult DosVGetBiosType() {
  pcdos::Registers r;
  r.eax = 0x4900;
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x15, r);
  return BiosTypeResult{pcdos::Carry(r), pcdos::High(r.eax), pcdos::Low(r.ebx)};
}

uint8_t* ProgramSegmentPrefix() { return pcdos_psp_copy; }

void* HeapAllocate(size_t bytes) {
  bytes = (bytes + 1) & ~size_t(1);
  if (bytes > sizeof Heap - HeapUsed) return nullptr;
  void* block = Heap + HeapUsed;
  HeapUsed += bytes;
  return block;
}

}  // namespace pc

namespace pcdos {

// The ranges of DOS's table; the Shift-JIS ones while DOS has given none.
bool IsLeadByte(uint8_t byte) {
  if (pc::LeadByteCopy[0] == 0) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  for (size_t i = 0; i + 1 < sizeof pc::LeadByteCopy && pc::LeadByteCopy[i] != 0; i += 2)
    if (byte >= pc::LeadByteCopy[i] && byte <= pc::LeadByteCopy[i + 1]) return true;
  return false;
}

}  // namespace pcdos
