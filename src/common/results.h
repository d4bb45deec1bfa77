// The result codes that operations return and ExitWithResult ends the run with. 0 is success,
// the negative codes below are refusals and cancellations, and a positive value is a failure
// of the BIOS disk service handed on as it came (a status byte, or a status byte in the high
// byte with 0xFF in the low byte).
#pragma once
#include <cstdint>

namespace common {

using ResultCode = int16_t;

constexpr ResultCode kResultSuccess = 0;  // "Finished.", exit code 0
// No usable disk, a refused disk, a geometry change that updated no boot sector.
constexpr ResultCode kResultCanceled = -1;  // "Canceled.", exit code 255
// ESC in a list, N or ESC at a confirmation.
constexpr ResultCode kResultCanceledByKey = -2;  // MsgCanceledByKey, exit code 254
// OpenDrive: the parameter query or the read of the first sectors failed.
constexpr ResultCode kResultDeviceError = -259;  // exit code 253
// OpenDrive: a drive number out of range, or sectors that are not 512 bytes.
constexpr ResultCode kResultDriveNotUsable = -260;  // "Finished.", exit code 252
// PullDown: a list of one item that is unavailable.
constexpr ResultCode kResultUnableToSelect = -262;  // exit code 250

}  // namespace common
