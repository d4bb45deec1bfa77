/*
 * Holds the drive table and answers each call with a constant; no function here fills the table.
 */
#include "survey/DevScan.h"

namespace survey {

DriveSlot DriveTable[kDriveSlots];
int16_t DriveCount = 0;
uint8_t CurrentDrive = 0;

int16_t InitDriveTable() { return 0; }
int16_t ScanDrives() { return 0; }
int16_t DriveNumberAt(int16_t) { return -1; }
uint16_t FormatFlagsOf(uint16_t) { return 0xFFFF; }
int16_t OpenDrive(uint16_t) { return -260; }

}  // namespace survey
