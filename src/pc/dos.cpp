/*
 * Answers the DOS and BIOS-type calls from the state in M(), and keeps the program's command tail
 * and heap. Arena memory is handed out upward from arenaNext and not taken back, while heap blocks
 * are host memory that lasts until FreeHeap.
 */
#include "pc/dos.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/streams.h"

namespace pc {

namespace {
const uint8_t kEmptyLeadByteTable[] = {0, 0};
const uint8_t kShiftJisLeadByteTable[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};

std::vector<std::unique_ptr<uint8_t[]>>& HeapBlocks() {
  static std::vector<std::unique_ptr<uint8_t[]>> blocks;
  return blocks;
}
}  // namespace

void DosWriteString(const char* text) {
  Record({0x21, 0x0900, 0, 0, 0});
  const char* end = static_cast<const char*>(std::memchr(text, '$', 65536));
  const size_t count = end != nullptr ? size_t(end - text) : std::strlen(text);
  StreamWrite(Stream::Out, text, count);
}

bool DosAllocate(uint16_t paragraphs, uint16_t& segment) {
  Machine& m = M();
  Record({0x21, 0x4800, paragraphs, 0, 0});
  // The sum is taken in 32 bits: in 16 bits, 9000h + 8000h would wrap to 1000h and seem to fit. On
  // refusal segment keeps its value.
  if (paragraphs == 0 || uint32_t(m.arenaNext) + paragraphs > m.arenaEnd) return false;
  segment = m.arenaNext;
  m.arenaNext = uint16_t(m.arenaNext + paragraphs);
  return true;
}

void DosExit(uint8_t code) {
  Record({0x21, uint16_t(0x4C00 | code), 0, 0, 0});
  FlushStreams();
  // If the handler returns, _Exit ends the process without running static destructors or atexit
  // functions, so the streams must be flushed before this point.
  if (M().exitHandler) M().exitHandler(code);
  std::_Exit(code);
}

void DosGetLeadByteTable(const uint8_t*& dsSi) {
  Record({0x21, 0x6300, 0, 0, 0});
  switch (M().leadBytes) {
    case LeadByteAnswer::Empty: dsSi = kEmptyLeadByteTable; break;
    case LeadByteAnswer::Table: dsSi = kShiftJisLeadByteTable; break;
    case LeadByteAnswer::Unknown: break;
  }
}

BiosTypeResult DosVGetBiosType() {
  Record({0x15, 0x4900, 0, 0, 0});
  switch (M().biosType) {
    case BiosTypeAnswer::Missing: return BiosTypeResult{true, 0x86, 0};
    case BiosTypeAnswer::Japanese: return BiosTypeResult{false, 0, 0};
    case BiosTypeAnswer::Other: return BiosTypeResult{false, 0, 1};
  }
  return BiosTypeResult{};
}

uint8_t* ProgramSegmentPrefix() { return Address(Far{kPspSegment, 0}); }

void SetCommandTail(const char* tail) {
  uint8_t* psp = ProgramSegmentPrefix();
  size_t length = std::strlen(tail);
  // 126 characters from 81h end at FEh, which leaves the last byte of the prefix, FFh, for the CR.
  if (length > 126) length = 126;
  psp[0x80] = uint8_t(length);
  std::memcpy(psp + 0x81, tail, length);
  psp[0x81 + length] = 0x0D;
}

void FreeHeap() { HeapBlocks().clear(); }

void* HeapAllocate(size_t bytes) {
  // The program keeps its blocks for the whole run; FreeHeap() ends them.
  Machine& m = M();
  if (bytes > m.heapLeft) return nullptr;
  m.heapLeft -= bytes;
  // Growing the vector moves the owning pointers, not the blocks, so addresses given out earlier
  // stay valid. The bytes start as zero.
  HeapBlocks().push_back(std::make_unique<uint8_t[]>(bytes));
  return HeapBlocks().back().get();
}

}  // namespace pc
