#include "host/report/report_run.h"

#include <algorithm>
#include <vector>

#include "host/report/drive_facts.h"
#include "host/report/geometry_check.h"
#include "host/report/json_documents.h"
#include "host/report/report_output.h"

namespace host {

int RunReports(const Options& options) {
  ReportOutput out(1);
  if (options.check) {
    // Drive by drive: each drive's layers are written and let go before the next is read.
    int code = 0;
    if (options.json) {
      CheckJsonDocument document(out);
      CheckEachDrive([&](const DriveCheck& drive) {
        document.Drive(drive);
        code = std::max(code, CheckExitCode(drive));
      });
      document.End(code);
      return code;
    }
    bool any = false;
    CheckEachDrive([&](const DriveCheck& drive) {
      any = true;
      WriteCheckText(drive, out);
      code = std::max(code, CheckExitCode(drive));
    });
    if (!any) out.Append("pivlorn: no disk is attached\n");
    return code;
  }
  WriteStatusJson(GatherDriveFacts(), out);
  return 0;
}

}  // namespace host
