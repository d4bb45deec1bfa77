// One centred line in a framed box: shown, or waiting for any key, or asking yes/no.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace ui {

// The modes of MessageBox.
constexpr int16_t kBoxShow = 0;     // draw the box and leave it on the screen
constexpr int16_t kBoxWaitKey = 1;  // add MsgHitAnyKey, wait for any key, restore the screen
constexpr int16_t kBoxYesNo = 2;    // add MsgSureYesNo, wait for Y, N or ESC, restore the screen

// Draws text (cut at 72 characters) centred on row in a shadowed box, after saving the screen
// in the ScreenSaveBuffer and remembering the cursor, which it puts back before returning.
// Returns 1 for Y and 0 for N or ESC in kBoxYesNo (which then also writes CR LF through
// DosPrint); -1 in every other mode. A mode other than these three draws as kBoxShow, one row
// taller.
int16_t MessageBox(int16_t row, const char* text, int16_t mode);
// MsgMbrReadError and "[NN]" with the drive number in hex, in a kBoxWaitKey box on row 10.
void ShowDriveError(disk::DriveNumber drive);
// No saved cursor, as before the first box of a run.
void ResetMessageBox();

}  // namespace ui
