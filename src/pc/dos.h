// INT 21h (DOS) and INT 15h (the DOS/V BIOS type) of the emulated machine, the program
// segment prefix and the program's C heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/far.h"

namespace pc {

// 09h: write the text up to (not including) the first '$' to standard output.
void DosWriteString(const char* text);
// 48h: allocate paragraphs from the arena; false (carry set) when DOS refuses.
bool DosAllocate(uint16_t paragraphs, uint16_t& segment);
// 4Ch: end the process with the exit code.
[[noreturn]] void DosExit(uint8_t code);
// 6300h: DS:SI comes back pointing at the DBCS lead-byte table, or unchanged when DOS does
// not know the function.
void DosGetLeadByteTable(const uint8_t*& dsSi);
// INT 15h AX=4900h: the DOS/V BIOS type. carry set when the service is missing.
struct BiosTypeResult {
  bool carry = true;
  uint8_t ah = 0x86;
  uint8_t bl = 0;
};
BiosTypeResult DosVGetBiosType();

// The program segment prefix (256 bytes): the command tail from offset 0x81, ended by CR.
uint8_t* ProgramSegmentPrefix();
// Puts a command tail into the prefix: at most 126 characters (as DOS keeps), then CR.
void SetCommandTail(const char* tail);

// The program's C heap (malloc): null when the heap is exhausted. Blocks live for the run.
void* HeapAllocate(size_t bytes);
// Frees every block of the heap, for a new run of the program in the same process (nothing
// may point into them any more). A reset of the machine leaves them alone.
void FreeHeap();

}  // namespace pc
