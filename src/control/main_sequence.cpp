#include "control/main_sequence.h"

#include "pc/dos.h"

namespace control {

int16_t Operation = 0;
const OperationGeometry OperationTable[8] = {{0, 0},   {255, 63}, {16, 63}, {64, 63},
                                             {128, 63}, {240, 63}, {64, 32}, {0, 0}};
uint16_t MenuStates[8] = {0, 0, 0, 0, 0, 0, 0, 1};
const RefusalTest RefusalTable[6] = {};

void MainSequence() { pc::DosExit(255); }
void ExitWithResult(int16_t code) { pc::DosExit(uint8_t(code)); }
void InternalErrorExit(const char*) { pc::DosExit(127); }
uint16_t WaitAfterListing() { return 0; }

}  // namespace control
