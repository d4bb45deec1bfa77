// The host's own reports, run instead of the program: --json and --check.
#pragma once

#include "host/cli/options.h"

namespace host {

// Writes the report on standard output and returns the exit code.
int RunReports(const Options& options);

}  // namespace host
