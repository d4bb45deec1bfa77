#include "control/main_sequence.h"

#include "control/command_line.h"
#include "control/messages.h"
#include "geometry/change_geometry.h"
#include "partition/partition_listing.h"
#include "pc/dos.h"
#include "pc/streams.h"
#include "survey/DevScan.h"
#include "survey/classify.h"
#include "survey/status_listing.h"
#include "ui/message_box.h"
#include "ui/pulldown2.h"
#include "ui/screen.h"

namespace control {

int16_t Operation = 0;
const OperationGeometry OperationTable[8] = {{0, 0},   {255, 63}, {16, 63}, {64, 63},
                                             {128, 63}, {240, 63}, {64, 32}, {0, 0}};
uint16_t MenuStates[8] = {0, 0, 0, 0, 0, 0, 0, ui::ItemUnavailable};

// Tried in order by operations 1 to 7; the first test that holds refuses the disk.
const RefusalTest RefusalTable[6] = {
    {true, survey::FmtForeign, &Catalogue.MsgNonIbmMbr, &Catalogue.MsgNonIbmMbr},
    {true, survey::FmtUnformatted, &Catalogue.MsgUnformatted, &Catalogue.MsgUnformatted},
    {false, survey::FmtSuperFloppy, &Catalogue.MsgSuperFloppy, &Catalogue.MsgNonIbmMbr},
    {true, survey::FmtPc98, &Catalogue.MsgPc98Disk, &Catalogue.MsgNonIbmMbr},
    {false, survey::FmtGpt, &Catalogue.MsgGptDisk, &Catalogue.MsgNonIbmMbr},
    {false, survey::FmtApple, &Catalogue.MsgNonIbmMbr, &Catalogue.MsgNonIbmMbr},
};

namespace {

constexpr int16_t kCanceled = -1;
constexpr int16_t kCanceledByKey = -2;
constexpr int16_t kDeviceError = -259;
constexpr int16_t kDriveNotUsable = -260;
constexpr int16_t kUnableToSelect = -262;

constexpr uint8_t kExitInternalError = 127;
constexpr uint8_t kExitEscAfterListing = 27;

constexpr char kStatusHeader[] =
    "Pivlorn /stat               (GByte) LBA      MBR  Signature   C/H/S    SectL\n";
constexpr char kMenuLegend[] = "______Go:[ENTER]_____Quit:[ESC]";

// Exit messages (Japanese in Shift-JIS).
constexpr char kEnFinished[] = "Finished.";
constexpr char kEnCanceled[] = "Canceled.";
constexpr char kEnDeviceError[] = "Aborted: Device Error.";
constexpr char kEnUnableToSelect[] = "Aborted: Unable to select.";
constexpr char kUnexpectedCode[] = " Unexpected error code.";
// "終了します．"
constexpr char kJaFinished[] = "\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x81\x44";
static_assert(sizeof kJaFinished - 1 == 12);
// "中止します．"
constexpr char kJaCanceled[] = "\x92\x86\x8E\x7E\x82\xB5\x82\xDC\x82\xB7\x81\x44";
static_assert(sizeof kJaCanceled - 1 == 12);
// "中止：デバイスエラー."
constexpr char kJaDeviceError[] =
    "\x92\x86\x8E\x7E\x81\x46\x83\x66\x83\x6F\x83\x43\x83\x58\x83\x47\x83\x89\x81\x5B.";
static_assert(sizeof kJaDeviceError - 1 == 21);
// "中止: 選択できません."
constexpr char kJaUnableToSelect[] =
    "\x92\x86\x8E\x7E: \x91\x49\x91\xF0\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
static_assert(sizeof kJaUnableToSelect - 1 == 21);

const char* ExitMessage(int16_t code, bool japanese) {
  switch (code) {
    case 0: return japanese ? kJaFinished : kEnFinished;
    case kCanceled: return japanese ? kJaCanceled : kEnCanceled;
    case kCanceledByKey: return Catalogue.MsgCanceledByKey;
    case kDeviceError: return japanese ? kJaDeviceError : kEnDeviceError;
    case kDriveNotUsable: return japanese ? kJaFinished : kEnFinished;
    case kUnableToSelect: return japanese ? kJaUnableToSelect : kEnUnableToSelect;
    default: return kUnexpectedCode;
  }
}

// A negative list result: -1 is ESC; any other (nothing selectable) ends with its own code.
[[noreturn]] void EndListChoice(int16_t result) {
  ExitWithResult(result == -1 ? kCanceledByKey : result);
}

}  // namespace

const RefusalTest* FindRefusal(uint16_t flags) {
  for (const RefusalTest& test : RefusalTable) {
    const bool holds = test.equals ? flags == test.flags : (flags & test.flags) != 0;
    if (holds) return &test;
  }
  return nullptr;
}

void MainSequence() {
  if (DetectDosV()) MsgTitle = JapaneseTitle;
  ui::DosPrint(MsgTitle);
  ui::DosPrint(Catalogue.MsgNewLine);

  if (ParseCommandLine() != 0) InternalErrorExit(Catalogue.MsgNoMemory);

  survey::InitDriveTable();
  const int16_t driveCount = survey::ScanDrives();
  if (driveCount == 0) {
    ui::PutErrorLine(Catalogue.MsgNoDrives);
    ExitWithResult(kCanceled);
  }

  if (StatusMode) {
    pc::StreamWrite(pc::Stream::Out, kStatusHeader);
    ExitWithResult(survey::PrintDriveStatus());
  }

  ui::ShowTitle();
  ui::SetPullDownColours(0x0F, 0x09, 0x70, 0x0A);
  Operation = ui::PullDown(10, 2, Catalogue.MsgFunction, MenuStates,
                           Catalogue.MsgSelectOperation, kMenuLegend, 8, Operation);
  ui::DosPrint(Catalogue.MsgNewLine);
  if (Operation < 0) EndListChoice(Operation);

  for (;;) {
    ui::ShowTitle();
    ui::SetCursor(0, 0);
    const int16_t slot = ui::SelectDrive(driveCount);
    if (slot < 0) EndListChoice(slot);
    const int16_t drive = survey::DriveNumberAt(slot);

    if (Operation != 0) {
      const RefusalTest* refusal = FindRefusal(survey::FormatFlagsOf(uint16_t(drive)));
      if (refusal != nullptr) {
        ui::MessageBox(10, *refusal->boxText, 1);
        ui::PutErrorLine(*refusal->errorLineText);
        ExitWithResult(kCanceled);
      }
    }

    // The open has reported its failure itself: end with the code's low 8 bits, no message.
    const int16_t opened = survey::OpenDrive(uint16_t(drive));
    if (opened != 0) pc::DosExit(uint8_t(opened & 0xFF));

    if (Operation == 0) {
      partition::ShowDrivePartitions(uint16_t(drive), 0);
      WaitAfterListing();
      continue;
    }
    const OperationGeometry& geometry = OperationTable[Operation];
    ExitWithResult(geometry::ChangeGeometry(uint16_t(drive), geometry.heads, geometry.sectors));
  }
}

void ExitWithResult(int16_t code) {
  ui::PutErrorLine(ExitMessage(code, DetectDosV()));
  pc::DosExit(uint8_t(code & 0xFF));
}

void InternalErrorExit(const char* message) {
  ui::PutErrorLine("Internal Error.");
  ui::PutErrorLine(message);
  pc::DosExit(kExitInternalError);
}

uint16_t WaitAfterListing() {
  pc::StreamPrintf(pc::Stream::Err, "\r%s", Catalogue.MsgHitAnyKey);
  const uint16_t key = uint16_t(ui::ReadKey() & 0xFF);
  if (key == ui::KeyEsc) {
    pc::StreamWrite(pc::Stream::Err, " Aborted by [ESC] key.\r\n");
    pc::DosExit(kExitEscAfterListing);
  }
  return key;
}

}  // namespace control
