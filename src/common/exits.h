// The endings of the run: by result code, and the internal-error exit.
#pragma once
#include "common/results.h"

namespace common {

// Writes the message of a result code (Japanese under DOS/V) as an error line and ends the
// process with the code's low 8 bits; codes without a message of their own get
// " Unexpected error code.".
[[noreturn]] void ExitWithResult(ResultCode code);
// "Internal Error." and the message as two error lines, exit code 127.
[[noreturn]] void InternalErrorExit(const char* message);

}  // namespace common
