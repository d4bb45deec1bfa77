/*
 * Surveys the twelve BIOS disk numbers from 80h into a table of slots, and separately opens one
 * disk for further work. InitDriveTable has to run before ScanDrives, which formats into the heap
 * lines it hands out. The scan and OpenDrive share disk::DriveParameters and disk::SectorBuffer,
 * so after a scan these hold what the last queries left there, not the data of CurrentDrive.
 * DriveNumberAt and FormatFlagsOf answer from the table without touching a disk.
 */
#include "survey/drive_table.h"

#include <cstring>

#include "common/console.h"
#include "common/exits.h"
#include "pc/little_endian.h"
#include "common/messages.h"
#include "common/results.h"
#include "common/switches.h"
#include "disk/bios_disk.h"
#include "disk/geometry_math.h"
#include "disk/mbr_layout.h"
#include "pc/dos.h"
#include "pc/format.h"
#include "survey/classify.h"
#include "ui/message_box.h"
#include "ui/pull_down.h"

namespace survey {

DriveSlot DriveTable[kDriveSlots];
int16_t DriveCount = 0;
disk::DriveNumber CurrentDrive = 0;

namespace {

constexpr disk::DriveNumber kFirstDrive = 0x80;
// OpenDrive takes the sixteen numbers from 80h; the table holds the first twelve of them.
constexpr disk::DriveNumber kOpenDriveEnd = 0x90;
constexpr uint16_t kUsableSectorSize = 512;
constexpr uint16_t kScanSectors = 4;
constexpr uint16_t kOpenSectors = 2;

int16_t InitCount = 0;

// A read of count sectors of the last queried drive stays inside the SectorBuffer.
bool FitsSectorBuffer(uint16_t count) {
  // Widened before multiplying: 32768 bytes times 4 sectors is 131072, which 16 bits would hold as
  // 0 and let through.
  return uint32_t(disk::DriveParameters.bytesPerSector) * count <= disk::kSectorBufferSize;
}

void PutErrorLineOf(char* line, disk::DriveNumber drive, const char* what) {
  pc::FormatText(line, kListLineSize, " DiskDrive[%2X]   !!! %s !!!", unsigned(drive), what);
}

uint32_t SignatureOfSector0() {
  return pc::Le32(disk::SectorBuffer + disk::kDiskSignatureOffset);
}

// The signature column, in the LineBuffer.
void FormatSignature(uint16_t flags) {
  // Reads whatever sector 0 is in the SectorBuffer, so the caller must have read the drive first.
  const uint32_t signature = SignatureOfSector0();
  // The swap prints the bytes in their order on disk: 12 34 56 78 loads as 78563412h and shows as
  // 12345678. A zero signature becomes blanks when FmtMbr is set, otherwise MsgNone.
  if (signature != 0)
    pc::FormatText(common::LineBuffer, common::kLineBufferSize, "%8.8lX",
                   (unsigned long)disk::ByteSwap32(signature));
  else if (flags & FmtMbr)
    pc::FormatText(common::LineBuffer, common::kLineBufferSize, "%s", "        ");
  else pc::FormatText(common::LineBuffer, common::kLineBufferSize, "%s", common::Catalogue.MsgNone);
}

void ScanSlot(int k) {
  DriveSlot& slot = DriveTable[k];
  const disk::DriveNumber drive = disk::DriveNumber(kFirstDrive + k);
  // Cleared first, so that each early return below leaves the slot unusable and a repeated scan
  // keeps nothing from the one before.
  slot.driveNumber = kNoDrive;
  slot.formatFlags = 0;
  slot.itemState = 0;

  disk::DriveParametersRecord& params = disk::DriveParameters;
  // A disk whose four first sectors would not fit the SectorBuffer is not read at all.
  if (disk::GetDriveParameters(drive, params) != 0 || !FitsSectorBuffer(kScanSectors)) {
    PutErrorLineOf(slot.listLine, drive, "Inaccessible");
    return;
  }
  if (disk::ReadSectorsFromStart(disk::SectorBuffer, drive, kScanSectors) != 0) {
    PutErrorLineOf(slot.listLine, drive, "MBR I/O error");
    return;
  }
  // Tested after the read, so a drive with another sector size whose read also fails is listed
  // with the I/O error.
  if (params.bytesPerSector != kUsableSectorSize) {
    PutErrorLineOf(slot.listLine, drive, "Inaccessible");
    return;
  }
  // From here on the slot counts as usable.
  slot.driveNumber = drive;

  const uint64_t total = params.totalSectors;
  const uint32_t megabytes = disk::SectorsToMegabytes(params.bytesPerSector, total);
  // Whole gigabytes, rounded down: 2047 MB shows as 1 GB.
  const uint32_t gigabytes = megabytes >> 10;

  const char* label = "    ";
  // Has to precede FormatSignature, which chooses the text for a zero signature by these flags.
  slot.formatFlags = ClassifySector0(disk::SectorBuffer, &label);

  FormatSignature(slot.formatFlags);
  // The line is cut at its 128 bytes should a catalogue text ever be longer than its column.
  pc::FormatText(slot.listLine, kListLineSize,
                 " DiskDrive[%2x]%8lu MB (%4lu GB)%2.0lX%8.8lX  %4s %8s %4d/%3d/%2d, %d ",
                 unsigned(drive), (unsigned long)megabytes, (unsigned long)gigabytes,
                 (unsigned long)uint32_t(total >> 32), (unsigned long)uint32_t(total), label,
                 common::LineBuffer, int(int16_t(params.legacyCylinders)),
                 int(int16_t(params.legacyHeads)), int(int16_t(params.legacySectors)),
                 int(int16_t(params.bytesPerSector)));

  // Marks disks whose sector count needs more than 32 bits, that is 2^32 sectors or more, 2 TiB at
  // 512 bytes each.
  if (uint32_t(total >> 32) != 0) slot.itemState = ui::ItemMarked;
}

}  // namespace

void ResetDriveTable() {
  for (DriveSlot& slot : DriveTable) slot = DriveSlot{};
  DriveCount = 0;
  CurrentDrive = 0;
  // Lets InitDriveTable run again, which it must before the next scan because the list line
  // pointers are now null.
  InitCount = 0;
}

int16_t InitDriveTable() {
  if (InitCount != 0) common::InternalErrorExit("DevScan: multiple call");
  for (DriveSlot& slot : DriveTable) {
    slot.driveNumber = kNoDrive;
    slot.itemState = 0;
    slot.formatFlags = 0;
    slot.listLine = static_cast<char*>(pc::HeapAllocate(kListLineSize));
    if (slot.listLine == nullptr) common::InternalErrorExit("DevScan: malloc()");
    slot.listLine[0] = '\0';
  }
  ++InitCount;
  return 0;
}

int16_t ScanDrives() {
  for (int k = 0; k < kDriveSlots; ++k) ScanSlot(k);

  DriveCount = 0;
  // The last usable slot decides, not the number of usable ones: with only 80h and 82h usable the
  // result is 3, and callers have to skip slot 1 themselves.
  for (int k = 0; k < kDriveSlots; ++k)
    if (DriveTable[k].driveNumber != kNoDrive) DriveCount = int16_t(k + 1);
  for (DriveSlot& slot : DriveTable)
    if (slot.driveNumber == kNoDrive) slot.itemState = ui::ItemUnavailable;
  return DriveCount;
}

disk::DriveNumber DriveNumberAt(int16_t slot) {
  if (slot < 0 || slot >= kDriveSlots) return kNoDrive;
  return DriveTable[slot].driveNumber;
}

uint16_t FormatFlagsOf(disk::DriveNumber drive) {
  // FFFFh keeps a number outside the table apart from a slot that was not classified, which gives
  // 0.
  if (drive < kFirstDrive || drive >= kFirstDrive + kDriveSlots) return 0xFFFF;
  return DriveTable[drive - kFirstDrive].formatFlags;
}

int16_t OpenDrive(disk::DriveNumber drive) {
  // Wider than the table: 8Ch to 8Fh can be opened although FormatFlagsOf answers FFFFh for them.
  if (drive < kFirstDrive || drive >= kOpenDriveEnd) return common::kResultDriveNotUsable;
  // Set before the query, so a failed open still changes CurrentDrive, while a number out of range
  // leaves it alone.
  CurrentDrive = drive;
  if (disk::GetDriveParameters(drive, disk::DriveParameters) != 0) {
    ui::ShowDriveError(drive);
    return common::kResultDeviceError;
  }
  // Sectors too large for the SectorBuffer are refused as a wrong sector size, unread.
  if (FitsSectorBuffer(kOpenSectors) &&
      disk::ReadSectorsFromStart(disk::SectorBuffer, drive, kOpenSectors) != 0) {
    ui::ShowDriveError(drive);
    return common::kResultDeviceError;
  }
  if (disk::DriveParameters.bytesPerSector != kUsableSectorSize) {
    common::PutErrorLine(common::Catalogue.MsgSectorNot512);
    return common::kResultDriveNotUsable;
  }
  return 0;
}

}  // namespace survey
