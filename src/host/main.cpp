// pivlorn on Linux: the host command line, the disks, keys and streams of the emulated PC,
// the terminal front end, then the program's own main sequence; the run in order, its roads
// in run/roads.
#include <string>

#include "control/main_sequence.h"
#include "host/cli/options.h"
#include "host/machine/attach.h"
#include "host/machine/open_disk.h"
#include "host/process/nbd_handover.h"
#include "host/run/operation_target.h"
#include "host/run/roads.h"
#include "host/undo/write_session.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  host::SetProgramArguments(argv);
  pc::ResetMachine();
  const host::Options options = host::ReadCommandLine(argc, argv);
  if (!options.restoreFile.empty()) host::RestoreRoad(options);
  // Which disks the run opens, and whether that takes pivlorn-nbd: before anything is attached.
  host::DiskProbes probes = host::ProbeDiskPaths(options);
  host::HandOverWhenNeeded(host::NeedsNbdClient(probes), probes.nbdMissing);
  host::NameIgnoredWords(options);
  host::StartRun();
  // The reports only read: their disks get no write layers.
  const bool report = options.json || options.check || options.listDisks || options.advise;
  const host::DiskLayers layers =
      report ? host::DiskLayers{} : host::WriteLayers(options, host::OperationTarget);
  host::PlanReads(options);
  std::string error;
  if (!host::AttachDisks(options, probes, layers, error)) host::HostError(error);
  host::GateOutputOnImageChecks();
  if (report) return host::ReportRoad(options);
  host::CheckChange(options);
  host::SetUpMachine(options);
  host::SetUpKeys(options);
  pc::M().exitHandler = host::EndRun;
  control::MainSequence();
}
