// Lines on the DOS standard streams: the string-output service and the 79-column error line.
#pragma once
#include <cstddef>

namespace common {

// The line PutErrorLine writes: 79 columns, CR, LF and the NUL.
constexpr size_t kErrorLineSize = 82;

// Writes text through the DOS string-output service: the text is ended with '$' for the call
// and restored afterwards.
void DosPrint(char* text);
// Writes text on standard error as one line of 79 columns (padded with blanks) and CR LF; a
// text longer than 80 characters is cut after a "DEBUG: Too long String" line.
void PutErrorLine(const char* text);

// The state of a new run (the unit keeps a scratch line).
void ResetConsole();

}  // namespace common
