// The run as DOS users meet it: the screen and video mode the program found, Ctrl-C and
// Ctrl-Break, and the one way out through DOS function 4Ch.
#pragma once
#include <cstdint>

#include "pc/far.h"

namespace pcdos {

// Before the program: keeps the screen (in a block of DOS memory: false when DOS refuses it),
// the cursor and the video mode, switches a 40-column text mode to the adapter's 80-column
// one, and hooks INT 1Bh (Ctrl-Break) and INT 23h (Ctrl-C seen by DOS).
bool BeginRun();
// Called right before a disk write is issued: from then on a break waits for the end.
void NoteWriteBegun();
// After every interrupt the program issues: a break noted before the first write ends the run
// here, with the screen and mode put back as they were and exit code 130.
void PollBreak();
// A keystroke read from the BIOS: Ctrl-C (character 03h) counts as a break.
void NoteKey(uint16_t keystroke);
// The text cells of the screen as the program found them (the DOS/V shadow buffer there),
// and the columns of a row.
pc::Far ScreenCells();
uint8_t ScreenColumns();
// Ends the run with code, or with 130 when a break came after the first write; puts back the
// mode it switched (and then the screen), and the two interrupt vectors.
[[noreturn]] void EndRun(uint8_t code);

}  // namespace pcdos
