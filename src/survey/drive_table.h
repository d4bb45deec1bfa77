// The table of the twelve BIOS disk numbers 80h..8Bh, its scan, and the opening of a disk.
#pragma once
#include <cstdint>

namespace survey {

constexpr int kDriveSlots = 12;
constexpr int kListLineSize = 128;

struct DriveSlot {
  int16_t driveNumber;   // 80h + slot when usable, else -1
  uint16_t formatFlags;  // DiskFormatFlags, 0 unless classified
  char* listLine;        // ListLine: 128 bytes from the heap
  uint16_t itemState;    // ItemState for the drive list
};

extern DriveSlot DriveTable[kDriveSlots];
extern int16_t DriveCount;
extern uint8_t CurrentDrive;

int16_t InitDriveTable();
int16_t ScanDrives();
int16_t DriveNumberAt(int16_t slot);
uint16_t FormatFlagsOf(uint16_t drive);
int16_t OpenDrive(uint16_t drive);
// The empty table of a new run, before its InitDriveTable.
void ResetDriveTable();

}  // namespace survey
