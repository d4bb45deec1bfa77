/*
 * Chooses between the geometry check and the status report, and writes the finished text to
 * standard output. The JSON test comes first, so a build without it returns 2 before any drive is
 * examined. The check's exit code comes from the same results that were printed.
 */
#include "host/report/report_run.h"

#include <cstdio>
#include <string>

#include "host/report/drive_facts.h"
#include "host/report/geometry_check.h"
#include "host/report/json_documents.h"

namespace host {

namespace {

void Put(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int RunReports(const Options& options) {
  if (options.json && !JsonAvailable()) {
    Put(stderr, "pivlorn: --json is not available: this build was made without nlohmann-json "
                "(Debian: nlohmann-json3-dev)\n");
    return 2;
  }
  if (options.check) {
    const std::vector<DriveCheck> checks = CheckAllDrives();
    Put(stdout, options.json ? CheckJson(checks) : CheckText(checks));
    return CheckExitCode(checks);
  }
  Put(stdout, StatusJson(GatherDriveFacts()));
  return 0;
}

}  // namespace host
