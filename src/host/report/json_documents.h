// The host's JSON documents on standard output: the status report's facts (--json) and the
// geometry check (--check --json). Built with nlohmann-json where the build found it.
#pragma once
#include <string>
#include <vector>

#include "host/report/drive_facts.h"
#include "host/report/geometry_check.h"

namespace host {

// False when this build has no JSON support.
bool JsonAvailable();

// One JSON document (with a final newline); empty without JSON support.
std::string StatusJson(const std::vector<DriveFacts>& drives);
std::string CheckJson(const std::vector<DriveCheck>& drives);

}  // namespace host
