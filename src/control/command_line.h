// The command tail: the switches /s /c /z, the usage text, and the two start-up blocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/far.h"

namespace control {

// The working copy of the command tail: 79 characters and the NUL.
constexpr size_t kCommandTailSize = 80;

// 0, or -1 when DOS refused a start-up block; ends the process (exit 4) for the usage text.
int16_t ParseCommandLine();
// Copies the command tail (leading blanks skipped, up to the CR, at most 79 characters) and a
// NUL into destination, which holds kCommandTailSize bytes.
void CopyCommandTail(char* destination);
// A block of size x count bytes in whole paragraphs from DOS, or the null far pointer.
pc::Far AllocateParagraphs(uint32_t size, uint16_t count);

}  // namespace control
