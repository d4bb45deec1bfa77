/*
 * Ends the run by writing to standard error and then passing an exit code to DOS. The normal
 * ending picks its message by result code and language, while the internal error writes a fixed
 * heading and the caller's text.
 */
#include "common/exits.h"

#include "common/console.h"
#include "common/messages.h"
#include "pc/dos.h"

namespace common {

namespace {

constexpr uint8_t kExitInternalError = 127;

// Exit messages (Japanese in Shift-JIS).
constexpr char kEnFinished[] = "Finished.";
constexpr char kEnCanceled[] = "Canceled.";
constexpr char kEnDeviceError[] = "Aborted: Device Error.";
constexpr char kEnUnableToSelect[] = "Aborted: Unable to select.";
constexpr char kUnexpectedCode[] = " Unexpected error code.";
// "終了します．"
constexpr char kJaFinished[] = "\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x81\x44";
// Six two-byte characters make 12 bytes; the subtraction leaves out the NUL.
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

const char* ExitMessage(ResultCode code, bool japanese) {
  switch (code) {
    case kResultSuccess: return japanese ? kJaFinished : kEnFinished;
    case kResultCanceled: return japanese ? kJaCanceled : kEnCanceled;
    // This text follows the catalogue in force, not the japanese argument.
    case kResultCanceledByKey: return Catalogue.MsgCanceledByKey;
    case kResultDeviceError: return japanese ? kJaDeviceError : kEnDeviceError;
    // Shares the success text, so the message alone does not tell that the drive was not usable.
    case kResultDriveNotUsable: return japanese ? kJaFinished : kEnFinished;
    case kResultUnableToSelect: return japanese ? kJaUnableToSelect : kEnUnableToSelect;
    default: return kUnexpectedCode;
  }
}

}  // namespace

void ExitWithResult(ResultCode code) {
  // DOS/V is tested again here, so the language of the texts defined above does not depend on
  // whether the catalogue was switched.
  PutErrorLine(ExitMessage(code, DetectDosV()));
  // A DOS exit code is one byte; a result of -1, for example, would leave as 255.
  pc::DosExit(uint8_t(code & 0xFF));
}

void InternalErrorExit(const char* message) {
  PutErrorLine("Internal Error.");
  PutErrorLine(message);
  pc::DosExit(kExitInternalError);
}

}  // namespace common
