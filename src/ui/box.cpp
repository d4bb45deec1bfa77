#include "ui/box.h"

namespace ui {

const uint16_t FrameCharsDosV[6] = {0x05, 0x06, 0x01, 0x02, 0x03, 0x04};
const uint16_t FrameCharsCp437[6] = {0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC};

void DrawBox(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) {}
void SaveScreen(int16_t, int16_t, int16_t, int16_t, pc::Far) {}
void RestoreScreen(int16_t, int16_t, int16_t, int16_t, pc::Far) {}

}  // namespace ui
