#include "ui/message_box.h"

namespace ui {

int16_t MessageBox(int16_t, const char*, int16_t) { return -1; }
void ShowDriveError(uint16_t) {}

}  // namespace ui
