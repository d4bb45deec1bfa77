// The host's JSON documents on standard output: the status report's facts (--json) and the
// geometry check (--check --json), written as they are made (host/report/json_writer).
#pragma once
#include <vector>

#include "host/report/drive_facts.h"
#include "host/report/geometry_check.h"
#include "host/report/json_writer.h"
#include "host/report/report_output.h"

namespace host {

// The status report's document, with a final new line.
void WriteStatusJson(const std::vector<DriveFacts>& drives, ReportOutput& out);

// The check's document drive by drive, as each is checked.
class CheckJsonDocument {
 public:
  explicit CheckJsonDocument(ReportOutput& out);
  void Drive(const DriveCheck& drive);
  void End(int exitCode);

 private:
  JsonWriter w_;
};

}  // namespace host
