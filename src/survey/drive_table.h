// The table of the twelve BIOS disk numbers 80h..8Bh, its scan, and the opening of a disk.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace survey {

constexpr int kDriveSlots = 12;
constexpr int kListLineSize = 128;

struct DriveSlot {
  disk::DriveNumber driveNumber;  // 80h + slot when usable, else -1
  uint16_t formatFlags;  // DiskFormatFlags, 0 unless classified
  char* listLine;        // ListLine: 128 bytes from the heap
  uint16_t itemState;    // ItemState for the drive list
};

extern DriveSlot DriveTable[kDriveSlots];
extern int16_t DriveCount;
extern disk::DriveNumber CurrentDrive;

int16_t InitDriveTable();
int16_t ScanDrives();
disk::DriveNumber DriveNumberAt(int16_t slot);
uint16_t FormatFlagsOf(disk::DriveNumber drive);
int16_t OpenDrive(disk::DriveNumber drive);

}  // namespace survey
