// One centred line in a framed box: shown, or waiting for any key, or asking yes/no.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace ui {

int16_t MessageBox(int16_t row, const char* text, int16_t mode);
void ShowDriveError(disk::DriveNumber drive);

}  // namespace ui
