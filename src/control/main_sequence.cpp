/*
 * Runs the program from title to exit code. MainSequence parses the command line and scans the
 * drives, then either prints the status report and ends, or lets the user choose an operation once
 * and a disk in a loop. The operation number indexes OperationTable for the geometry to write, and
 * FindRefusal checks the chosen disk's format flags before a change. Operation 0 lists partitions
 * and returns to the disk list; a change ends the process with its result. ResetRunState restores
 * the shared state so that the sequence can start over.
 */
#include "control/main_sequence.h"

#include "common/console.h"
#include "common/exits.h"
#include "common/messages.h"
#include "common/results.h"
#include "common/switches.h"
#include "control/command_line.h"
#include "control/status_listing.h"
#include "disk/bios_disk.h"
#include "geometry/change_geometry.h"
#include "partition/partition_listing.h"
#include "partition/partition_table.h"
#include "pc/dos.h"
#include "pc/streams.h"
#include "survey/classify.h"
#include "survey/drive_list.h"
#include "survey/drive_table.h"
#include "ui/message_box.h"
#include "ui/pull_down.h"
#include "ui/screen.h"

namespace control {

int16_t Operation = 0;
namespace {
// ResetRunState restores from this copy; it must equal OperationTable's initializer, or a second
// run would use other geometries than the first.
const OperationGeometry kOperationGeometries[8] = {{0, 0},   {255, 63}, {16, 63}, {64, 63},
                                                   {128, 63}, {240, 63}, {64, 32}, {0, 0}};
}  // namespace
OperationGeometry OperationTable[8] = {{0, 0},   {255, 63}, {16, 63}, {64, 63},
                                       {128, 63}, {240, 63}, {64, 32}, {0, 0}};
uint16_t MenuStates[8] = {0, 0, 0, 0, 0, 0, 0, ui::ItemUnavailable};

void ResetRunState() {
  Operation = 0;
  for (int i = 0; i < 8; ++i) OperationTable[i] = kOperationGeometries[i];
  for (uint16_t& state : MenuStates) state = 0;
  MenuStates[7] = ui::ItemUnavailable;
  common::ResetCatalogue();
  common::ResetSwitches();
  common::ResetConsole();
  disk::ResetDiskAccess();
  survey::ResetDriveTable();
  partition::ResetPartitionTable();
  partition::ResetPartitionListing();
  geometry::ResetGeometryChange();
  ui::ResetMessageBox();
  ui::ResetPullDown();
}

// Tried in order by operations 1 to 7; the first test that holds refuses the disk.
const RefusalTest RefusalTable[6] = {
    {true, survey::FmtForeign, &common::Catalogue.MsgNonIbmMbr, &common::Catalogue.MsgNonIbmMbr},
    {true, survey::FmtUnformatted, &common::Catalogue.MsgUnformatted,
     &common::Catalogue.MsgUnformatted},
    {false, survey::FmtSuperFloppy, &common::Catalogue.MsgSuperFloppy,
     &common::Catalogue.MsgNonIbmMbr},
    {true, survey::FmtPc98, &common::Catalogue.MsgPc98Disk, &common::Catalogue.MsgNonIbmMbr},
    {false, survey::FmtGpt, &common::Catalogue.MsgGptDisk, &common::Catalogue.MsgNonIbmMbr},
    {false, survey::FmtApple, &common::Catalogue.MsgNonIbmMbr, &common::Catalogue.MsgNonIbmMbr},
};

namespace {

// ESC after a listing ends with 27, its ASCII code, not with 254 as ESC in a list does.
constexpr uint8_t kExitEscAfterListing = 27;

constexpr char kStatusHeader[] =
    "Pivlorn /stat               (GByte) LBA      MBR  Signature   C/H/S    SectL\n";
constexpr char kMenuLegend[] = "______Go:[ENTER]_____Quit:[ESC]";

// A negative list result: ESC, or nothing selectable, which ends with its own code.
[[noreturn]] void EndListChoice(int16_t result) {
  // Other negative results pass through unchanged: -262 ends with exit code 250, its low 8 bits.
  common::ExitWithResult(result == ui::kPullDownEsc ? common::kResultCanceledByKey : result);
}

}  // namespace

const RefusalTest* FindRefusal(uint16_t flags) {
  for (const RefusalTest& test : RefusalTable) {
    // An equality test misses a word with further bits set, which then goes on to the later rows;
    // a bit test ignores the other bits.
    const bool holds = test.equals ? flags == test.flags : (flags & test.flags) != 0;
    if (holds) return &test;
  }
  return nullptr;
}

void MainSequence() {
  if (common::DetectDosV()) common::MsgTitle = common::JapaneseTitle;
  common::DosPrint(common::MsgTitle);
  common::DosPrint(common::Catalogue.MsgNewLine);

  if (ParseCommandLine() != 0) common::InternalErrorExit(common::Catalogue.MsgNoMemory);

  survey::InitDriveTable();
  const int16_t driveCount = survey::ScanDrives();
  if (driveCount == 0) {
    common::PutErrorLine(common::Catalogue.MsgNoDrives);
    common::ExitWithResult(common::kResultCanceled);
  }

  if (common::StatusMode) {
    pc::StreamWrite(pc::Stream::Out, kStatusHeader);
    common::ExitWithResult(PrintDriveStatus());
  }

  ui::ShowTitle();
  ui::SetPullDownColours(0x0F, 0x09, 0x70, 0x0A);
  // A negative result lands in Operation too, so it is tested below before Operation serves as an
  // index.
  Operation = ui::PullDown(10, 2, common::Catalogue.MsgFunction, MenuStates,
                           common::Catalogue.MsgSelectOperation, kMenuLegend, 8, Operation);
  common::DosPrint(common::Catalogue.MsgNewLine);
  if (Operation < 0) EndListChoice(Operation);

  // Only operation 0 comes round again; driveCount stays that of the one scan above.
  for (;;) {
    ui::ShowTitle();
    ui::SetCursor(0, 0);
    const int16_t slot = survey::SelectDrive(driveCount, Operation);
    if (slot < 0) EndListChoice(slot);
    const disk::DriveNumber drive = survey::DriveNumberAt(slot);

    // The listing skips the refusal tests, so a disk that a change would refuse still goes on to
    // OpenDrive.
    if (Operation != 0) {
      const RefusalTest* refusal = FindRefusal(survey::FormatFlagsOf(drive));
      if (refusal != nullptr) {
        ui::MessageBox(10, *refusal->boxText, ui::kBoxWaitKey);
        common::PutErrorLine(*refusal->errorLineText);
        common::ExitWithResult(common::kResultCanceled);
      }
    }

    // The open has reported its failure itself: end with the code's low 8 bits, no message.
    const int16_t opened = survey::OpenDrive(drive);
    // A code of -259 gives -259 & 0xFF = 253.
    if (opened != 0) pc::DosExit(uint8_t(opened & 0xFF));

    if (Operation == 0) {
      partition::ShowDrivePartitions(drive, 0);
      WaitAfterListing();
      continue;
    }
    const OperationGeometry& geometry = OperationTable[Operation];
    common::ExitWithResult(geometry::ChangeGeometry(drive, geometry.heads, geometry.sectors));
  }
}

uint16_t WaitAfterListing() {
  pc::StreamPrintf(pc::Stream::Err, "\r%s", common::Catalogue.MsgHitAnyKey);
  // Keys that differ only in the high byte count as the same key here.
  const uint16_t key = uint16_t(ui::ReadKey() & 0xFF);
  if (key == ui::KeyEsc) {
    pc::StreamWrite(pc::Stream::Err, " Aborted by [ESC] key.\r\n");
    pc::DosExit(kExitEscAfterListing);
  }
  return key;
}

}  // namespace control
