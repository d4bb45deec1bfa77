// One centred line in a framed box: shown, or waiting for any key, or asking yes/no.
#pragma once
#include <cstdint>

namespace ui {

int16_t MessageBox(int16_t row, const char* text, int16_t mode);
void ShowDriveError(uint16_t drive);
// No saved cursor, as before the first box of a run.
void ResetMessageBox();

}  // namespace ui
