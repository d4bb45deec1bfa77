// The run: title, switches, survey, then the /s report or the menus and the drive loop.
#pragma once
#include <cstdint>

namespace control {

// The chosen menu function 0..7, with the geometry it writes. A host may give one of the
// changes another geometry before the run (ResetRunState puts the table back).
extern int16_t Operation;
struct OperationGeometry {
  uint16_t heads;
  uint16_t sectors;
};
extern OperationGeometry OperationTable[8];
extern uint16_t MenuStates[8];

// One refusal test on a disk's format flags: equal to, or having, the flag.
struct RefusalTest {
  bool equals;      // compare the whole word; else test the bit
  uint16_t flags;
  char* const* boxText;        // the catalogue entry shown in the message box
  char* const* errorLineText;  // the catalogue entry written as an error line
};
extern const RefusalTest RefusalTable[6];
// The first refusal test that holds for a disk's format flags, or null when it passes all.
const RefusalTest* FindRefusal(uint16_t flags);

// The entry point of the program; ends the process on every path.
[[noreturn]] void MainSequence();
// Puts every part's state back as it stands when the program starts, so that the main
// sequence can run again in the same process (the emulated machine is reset apart).
void ResetRunState();
// The prompt after a listing; ends the process (exit 27) on ESC, else returns the key.
uint16_t WaitAfterListing();

}  // namespace control
