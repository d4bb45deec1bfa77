/*
 * Draws a one-line box over the saved screen and, depending on the mode, waits for a key and puts
 * the screen back. The single ScreenSaveBuffer and the one saved cursor serve every box, so a
 * second box overwrites what the first one saved.
 */
#include "ui/message_box.h"

#include <cstring>

#include "common/console.h"
#include "common/messages.h"
#include "common/switches.h"
#include "pc/format.h"
#include "ui/box.h"
#include "ui/screen.h"

namespace ui {

namespace {

// The widest text whose box still lies within columns 0 to 79.
constexpr size_t kMaxBoxText = 72;

// The cursor as it stood when the box was opened.
int16_t SavedColumn = 0;
int16_t SavedRow = 0;

char CrLf[] = "\r\n";

}  // namespace

void ResetMessageBox() {
  SavedColumn = 0;
  SavedRow = 0;
}

int16_t MessageBox(int16_t row, const char* text, int16_t mode) {
  // A longer text is cut so that the box stays on the screen.
  char shown[kMaxBoxText + 1];
  pc::FormatText(shown, sizeof shown, "%s", text);
  const int16_t len = int16_t(std::strlen(shown));

  SaveScreen(0, 0, 79, 24, common::ScreenSaveBuffer);
  SavedColumn = CursorColumn();
  SavedRow = CursorRow();

  // At the full 72 characters x is 4, and the outer box with its frame spans columns 0 to 79.
  const int16_t x = int16_t((80 - len) / 2);
  // The extra row holds the prompt at row + 2.
  const int16_t h = mode == kBoxShow ? 3 : 4;
  // The three boxes are nested, each drawn over the one before, so their order matters.
  DrawBox(int16_t(x - 3), int16_t(row - 1), int16_t(len + 6), h, 0x00, 0x0E);
  DrawBox(int16_t(x - 2), int16_t(row - 1), int16_t(len + 4), h, 0x08, 0x0E);
  DrawBox(x, row, len, 1, 0x0E, 0x0E);
  WriteStringAt(x, row, 0x0E, shown);

  if (mode == kBoxWaitKey) {
    WriteStringAt(x, int16_t(row + 2), 0x06, common::Catalogue.MsgHitAnyKey);
    ReadKey();
    SetCursor(SavedColumn, SavedRow);
    RestoreScreen(0, 0, 79, 24, common::ScreenSaveBuffer);
    return -1;
  }
  if (mode == kBoxYesNo) {
    WriteStringAt(x, int16_t(row + 2), 0x0E, common::Catalogue.MsgSureYesNo);
    uint16_t key = 0;
    do {
      key = uint16_t(ReadKey() & 0xFF);
    } while (key != KeyY && key != KeyN && key != KeyEsc);
    RestoreScreen(0, 0, 79, 24, common::ScreenSaveBuffer);
    common::DosPrint(CrLf);
    // Comes after the CR LF, which would otherwise move the cursor off its saved place.
    SetCursor(SavedColumn, SavedRow);
    return key == KeyY ? 1 : 0;
  }
  SetCursor(SavedColumn, SavedRow);
  return -1;
}

void ShowDriveError(disk::DriveNumber drive) {
  char text[128];
  pc::FormatText(text, sizeof text, "%s[%2.2X]", common::Catalogue.MsgMbrReadError,
                 unsigned(drive));
  MessageBox(10, text, kBoxWaitKey);
}

}  // namespace ui
