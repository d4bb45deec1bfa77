// The table of the twelve BIOS disk numbers 80h..8Bh, its scan, and the opening of a disk.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace survey {

constexpr int kDriveSlots = 12;
constexpr int kListLineSize = 128;
// The drive number of a slot without a usable disk.
constexpr disk::DriveNumber kNoDrive = -1;

struct DriveSlot {
  disk::DriveNumber driveNumber;  // 80h + slot when usable, else kNoDrive
  uint16_t formatFlags;           // DiskFormatFlags, 0 unless classified
  char* listLine;                 // ListLine: 128 bytes from the heap
  uint16_t itemState;             // ItemState for the drive list
};

extern DriveSlot DriveTable[kDriveSlots];
// One past the last slot with a usable disk; 0 when there is none.
extern int16_t DriveCount;
// The drive OpenDrive was last asked to open (in its range).
extern disk::DriveNumber CurrentDrive;

// Gives every slot its 128-byte list line from the heap; returns 0. A second call, or a heap
// that refuses a line, ends the run through InternalErrorExit ("DevScan: ...").
int16_t InitDriveTable();
// Queries and reads the first four sectors of every drive 80h..8Bh, classifies the usable
// ones (512-byte sectors) and writes each slot's list line; returns DriveCount.
int16_t ScanDrives();
// The drive number in a slot, or kNoDrive for a slot without a usable disk or out of range.
disk::DriveNumber DriveNumberAt(int16_t slot);
// The DiskFormatFlags of a drive of the table, or FFFFh for a number outside 80h..8Bh.
uint16_t FormatFlagsOf(disk::DriveNumber drive);
// Makes drive the CurrentDrive, queries it and reads its sectors 0 and 1 into the
// SectorBuffer. Returns 0; common::kResultDeviceError when the query or the read fails (the
// drive error box is shown); common::kResultDriveNotUsable for a number outside 80h..8Fh
// (nothing is called) or sectors that are not 512 bytes (MsgSectorNot512 as an error line).
int16_t OpenDrive(disk::DriveNumber drive);
// The empty table of a new run, before its InitDriveTable.
void ResetDriveTable();

}  // namespace survey
