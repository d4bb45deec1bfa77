#include "control/command_line.h"

namespace control {

bool StatusMode = false;
uint16_t DisplayMode = 0;
char LineBuffer[kLineBufferSize];
pc::Far WorkBlock;
pc::Far ScreenSaveBuffer;

int16_t ParseCommandLine() { return 0; }
void CopyCommandTail(char* destination) { destination[0] = 0; }
pc::Far AllocateParagraphs(uint32_t, uint16_t) { return pc::Far{}; }

}  // namespace control
