/*
 * Shows the drive table as a pull-down list below the cursor row and returns the menu's result
 * unchanged.
 */
#include "survey/drive_list.h"

#include "common/messages.h"
#include "pc/streams.h"
#include "survey/drive_table.h"
#include "ui/pull_down.h"
#include "ui/screen.h"

namespace survey {

namespace {

const char kDriveLegend[] =
    "______Device______Capacity____________Blocks___MBR__sign______BIOS CHS____len";

}  // namespace

int16_t SelectDrive(int16_t count, int16_t operation) {
  const int16_t r = ui::CursorRow();
  ui::SetPullDownColours(0x0F, 0x02, 0x70, 0x0B);
  // The range guards the index into MsgFunction; another operation draws no title.
  if (operation >= 0 && operation < 8)
    ui::WriteStringAt(1, int16_t(r + 1), 0x1F, common::Catalogue.MsgFunction[operation]);

  // Both arrays below hold kDriveSlots entries, so a larger count would overrun them.
  if (count > kDriveSlots) count = kDriveSlots;
  const char* items[kDriveSlots];
  uint16_t states[kDriveSlots];
  for (int16_t i = 0; i < count; ++i) {
    // A slot without a list line becomes an empty string, so the menu gets no null pointer.
    items[i] = DriveTable[i].listLine != nullptr ? DriveTable[i].listLine : "";
    states[i] = DriveTable[i].itemState;
  }
  const int16_t result = ui::PullDown(0, int16_t(r + 2), items, states,
                                      common::Catalogue.MsgSelectDrive, kDriveLegend, count, 0);
  pc::StreamWrite(pc::Stream::Err, common::Catalogue.MsgNewLine);
  return result;
}

}  // namespace survey
