// The host's own reports, run instead of the program: --json and --check.
#pragma once

#include "host/cli/options.h"

namespace host {

// Writes the report on standard output and returns the exit code (2 with a "pivlorn: " line
// on standard error when this build cannot make JSON).
int RunReports(const Options& options);

}  // namespace host
