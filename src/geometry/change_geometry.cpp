#include "geometry/change_geometry.h"

#include <cstring>

#include "common/console.h"
#include "pc/little_endian.h"
#include "common/messages.h"
#include "common/results.h"
#include "common/switches.h"
#include "disk/bios_disk.h"
#include "disk/boot_sector_layout.h"
#include "geometry/chs_recompute.h"
#include "partition/partition_table.h"
#include "pc/format.h"
#include "pc/streams.h"
#include "ui/message_box.h"

namespace geometry {

namespace {

// "DISK BIOS head number will be changed from %d to %d."
const char kConfirmEnglish[] = "DISK BIOS head number will be changed from %d to %d.";
// "BIOSのhead数は%dです. これを%dになるよう変更します." (Shift-JIS)
const char kConfirmJapanese[] =
    "BIOS\x82\xCChead\x90\x94\x82\xCD%d\x82\xC5\x82\xB7. \x82\xB1\x82\xEA\x82\xF0%d\x82\xC9\x82"
    "\xC8\x82\xE9\x82\xE6\x82\xA4\x95\xCF\x8DX\x82\xB5\x82\xDC\x82\xB7.";
const char kNoticeEnglish[] = "BIOS head number will be changed after restarting the system.";
// "BIOSヘッド数はシステム再起動後に変更になります." (Shift-JIS)
const char kNoticeJapanese[] =
    "BIOS\x83w\x83" "b\x83h\x90\x94\x82\xCD\x83V\x83X\x83" "e\x83\x80\x8D\xC4\x8BN\x93\xAE\x8C\xE3"
    "\x82\xC9\x95\xCF\x8DX\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7.";

constexpr uint16_t kSectorSize = 512;

// Each rewritten entry as it was on disk: where its boot sector lies and what type it had.
struct RememberedEntry {
  uint32_t startLba;
  uint32_t sectorCount;
  uint8_t type;
};
RememberedEntry Remembered[4];

// The backup copy of a boot sector is read next to it, into the second sector of the buffer.
uint8_t* const BackupBuffer = disk::SectorBuffer + kSectorSize;

void PrintReportHead(int slot, const RememberedEntry& entry) {
  pc::StreamPrintf(pc::Stream::Out, "Partition[%d] (FSID:%2.2X) PBR at %8.8lX ", slot,
                   (unsigned)entry.type, (unsigned long)entry.startLba);
}

void PrintNotPatched(int slot, const RememberedEntry& entry) {
  PrintReportHead(slot, entry);
  pc::StreamWrite(pc::Stream::Out, "is not FAT(int13ex)/NTFS.\n");
}

}  // namespace

bool IsPatchedType(uint8_t type) { return disk::ReceivesGeometry(type); }

bool BackupLocation(const uint8_t* bootSector, uint32_t startLba, uint32_t sectorCount, uint32_t& lba) {
  return disk::BackupBootSectorLba(bootSector, startLba, sectorCount, disk::DriveParameters.totalSectors, lba);
}

void PatchGeometry(uint8_t* bootSector, uint16_t heads, uint16_t sectors) {
  disk::PutBootGeometry(bootSector, heads, sectors);
}

void MakeAllLba(partition::PartitionEntry* entry) {
  entry->startHead = 254;
  entry->startCylSec = 0xFFFF;
  entry->endHead = 254;
  entry->endCylSec = 0xFFFF;
  switch (entry->type) {
    case 0x0B: entry->type = 0x0C; break;
    case 0x06: entry->type = 0x0E; break;
    case 0x05: entry->type = 0x0F; break;
    default: break;
  }
}

void ResetGeometryChange() { std::memset(Remembered, 0, sizeof Remembered); }

namespace {

// Sector 0 into the SectorBuffer and the drive parameters, as the change begins; the BIOS
// failure value (shown in the drive error box), or 0.
uint16_t ReadTableAndParameters(disk::DriveNumber drive) {
  uint16_t status = disk::ReadSectorsFromStart(disk::SectorBuffer, drive, 1);
  if (status == 0) status = disk::GetDriveParameters(drive, disk::DriveParameters);
  if (status != 0) ui::ShowDriveError(drive);
  return status;
}

// Both questions: the head count from the BIOS's to heads (also on standard error), then
// MsgModifyingDisk. True when both are answered yes.
bool Confirm(const char* confirmFormat, uint16_t heads) {
  pc::FormatText(common::LineBuffer, common::kLineBufferSize, confirmFormat,
                 (int)disk::DriveParameters.legacyHeads, (int)heads);
  common::PutErrorLine(common::LineBuffer);
  return ui::MessageBox(15, common::LineBuffer, ui::kBoxYesNo) == 1 &&
         ui::MessageBox(10, common::Catalogue.MsgModifyingDisk, ui::kBoxYesNo) == 1;
}

// The four entries of the sector-0 image rewritten for heads x sectors (or the all-LBA
// form), each remembered as it was.
void RecomputeTable(uint16_t heads, uint16_t sectors, bool allLba) {
  partition::SetEntryView(disk::SectorBuffer);
  for (int slot = 0; slot < 4; ++slot) {
    partition::PartitionEntry* entry = partition::EntryView[slot];
    if (entry->startLba == 0 || entry->sectorCount == 0) continue;
    Remembered[slot] = {entry->startLba, entry->sectorCount, entry->type};
    if (allLba) {
      MakeAllLba(entry);
    } else {
      RecomputeEntryChs(slot, heads, sectors);
    }
  }
}

// The boot sectors' pass so far: how many were changed, and the first failed write.
struct BootSectorPass {
  int patched;
  uint16_t firstWriteFailure;
};

bool NoteWrite(BootSectorPass& pass, uint16_t result) {
  if (result != 0 && pass.firstWriteFailure == 0) pass.firstWriteFailure = result;
  return result == 0;
}

// The boot sector of the entry remembered in slot, reported on standard output, and its
// backup copy when it was an exact copy; the BIOS failure value of a read (shown; the change
// stops), or 0.
uint16_t ChangeBootSector(disk::DriveNumber drive, int slot, uint16_t heads, uint16_t sectors,
                          BootSectorPass& pass) {
  const RememberedEntry& entry = Remembered[slot];
  if (entry.startLba == 0 || entry.type == 0) return 0;

  // A boot sector outside the disk cannot be read: the later slots must still be handled.
  if (entry.startLba >= disk::DriveParameters.totalSectors) {
    PrintNotPatched(slot, entry);
    return 0;
  }

  uint8_t* bootSector = disk::SectorBuffer;
  uint16_t status = disk::ReadSectorsAt(bootSector, drive, entry.startLba, 1);
  if (status != 0) {
    ui::ShowDriveError(drive);
    return status;
  }

  // exFAT keeps its geometry fields elsewhere and checksums its boot region: never written.
  if (disk::HasOemName(bootSector, "EXFAT   ")) {
    PrintNotPatched(slot, entry);
    return 0;
  }

  if (!IsPatchedType(entry.type)) {
    PrintNotPatched(slot, entry);
    NoteWrite(pass, disk::WriteSectorsAt(bootSector, drive, entry.startLba, 1));
    return 0;
  }

  // A FAT or NTFS type over a sector that is no boot sector: left as it is.
  if (!disk::IsBootSector(bootSector)) {
    PrintNotPatched(slot, entry);
    return 0;
  }

  // The backup copy follows the boot sector only when it was an exact copy of it.
  uint32_t backupLba = 0;
  bool backupMatches = false;
  if (BackupLocation(bootSector, entry.startLba, entry.sectorCount, backupLba)) {
    status = disk::ReadSectorsAt(BackupBuffer, drive, backupLba, 1);
    if (status != 0) {
      ui::ShowDriveError(drive);
      return status;
    }
    backupMatches = std::memcmp(BackupBuffer, bootSector, kSectorSize) == 0;
  }

  PatchGeometry(bootSector, heads, sectors);
  PrintReportHead(slot, entry);
  pc::StreamPrintf(pc::Stream::Out, " changed to %d heads, %d sectors.\n", (int)heads,
                   (int)sectors);
  ++pass.patched;
  if (NoteWrite(pass, disk::WriteSectorsAt(bootSector, drive, entry.startLba, 1)) && backupMatches) {
    PatchGeometry(BackupBuffer, heads, sectors);
    NoteWrite(pass, disk::WriteSectorsAt(BackupBuffer, drive, backupLba, 1));
  }
  return 0;
}

}  // namespace

int16_t ChangeGeometry(disk::DriveNumber drive, uint16_t heads, uint16_t sectors) {
  const bool japanese = common::DetectDosV();
  const char* confirmFormat = japanese ? kConfirmJapanese : kConfirmEnglish;
  const char* notice = japanese ? kNoticeJapanese : kNoticeEnglish;
  std::memset(Remembered, 0, sizeof Remembered);

  uint16_t status = ReadTableAndParameters(drive);
  if (status != 0) return int16_t(status);
  common::DosPrint(common::Catalogue.MsgNewLine);

  const bool allLba = heads == 0 || sectors == 0;
  if (allLba) {
    heads = 255;
    sectors = 63;
  }
  if (!Confirm(confirmFormat, heads)) return common::kResultCanceledByKey;
  RecomputeTable(heads, sectors, allLba);

  // Without the new table on disk the boot sectors must keep the geometry they agree with.
  status = disk::WriteSectorsFromStart(disk::SectorBuffer, drive, 1);
  if (status != 0) return int16_t(status);

  BootSectorPass pass = {0, 0};
  for (int slot = 0; slot < 4; ++slot) {
    status = ChangeBootSector(drive, slot, heads, sectors, pass);
    if (status != 0) return int16_t(status);
  }
  if (pass.firstWriteFailure != 0) return int16_t(pass.firstWriteFailure);
  if (pass.patched == 0) return common::kResultCanceled;
  common::PutErrorLine(common::Catalogue.MsgConfigured);
  common::PutErrorLine(notice);
  return 0;
}

}  // namespace geometry
