// pivlorn on Linux: the host command line, the disks, keys and streams of the emulated PC,
// the terminal front end, then the program's own main sequence.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/main_sequence.h"
#include "host/cli/options.h"
#include "host/machine/attach.h"
#include "host/machine/detach.h"
#include "host/machine/open_disk.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif
#include "host/process/drive_name.h"
#include "host/process/interrupt.h"
#include "host/process/nbd_handover.h"
#include "host/process/streams.h"
#include "host/report/disk_list.h"
#include "host/report/report_run.h"
#include "host/run/change_keys.h"
#include "host/run/operation_target.h"
#include "host/terminal/terminal.h"
#include "host/undo/restore.h"
#include "host/undo/write_session.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/streams.h"
#include "pivlorn_version.h"

namespace {

void WriteText(int fd, const char* text) {
  size_t count = std::strlen(text);
  while (count > 0) {
    const ssize_t n = write(fd, text, count);
    if (n <= 0) return;
    text += n;
    count -= size_t(n);
  }
}

[[noreturn]] void HostError(const std::string& what) {
  host::ReleaseDisks();
  pc::FlushStreams();
  const std::string line = "pivlorn: " + what + "\n";
  WriteText(2, line.c_str());
  _exit(2);
}

host::ChangeKeySource* changeKeys = nullptr;

// A signal ends the run: what the streams hold goes out, then the terminal is put back.
void EndAfterSignal() {
  host::FlushStreamsAfterSignal();
  host::RestoreTerminalAfterSignal();
}

// The options; --help and --version end the run here, a bad option with exit code 2.
host::Options ReadCommandLine(int argc, char** argv) {
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, options, error)) HostError(error);
  if (options.help) {
    WriteText(1, host::UsageText());
    std::exit(0);
  }
  if (options.version) {
    WriteText(1, "pivlorn " PIVLORN_VERSION "\n");
    std::exit(0);
  }
  return options;
}

// A run whose disks need the NBD client that this build leaves to pivlorn-nbd becomes a run of
// pivlorn-nbd (execv), before anything is attached or shown. When it cannot, nbdMissing says
// why, for the line that refuses such a disk.
void HandOverWhenNeeded(bool needed, std::string& nbdMissing) {
#ifdef PIVLORN_NBD_COMPANION
  if (needed) nbdMissing = host::HandOverToNbdProgram();
#else
  (void)needed;
  (void)nbdMissing;
#endif
}

// What every run that attaches disks sets up first.
void StartRun() {
  // A closed output pipe must not end a run that may be writing a disk.
  signal(SIGPIPE, SIG_IGN);
  // From here on a signal also ends the image servers that attaching the disks starts.
  host::InstallInterruptHandler(EndAfterSignal);
#ifdef PIVLORN_HAVE_NBD
  host::NbdDisk::SetChangeTargetQuery(host::OperationTarget);
#endif
}

// --restore FILE: the backup read, the disk it names probed, then the restore.
[[noreturn]] void RunRestore(const host::Options& options) {
  host::RestoreSource source;
  if (!host::LoadRestoreSource(options, source)) _exit(2);
  std::string nbdMissing = host::NoNbdClient();
  HandOverWhenNeeded(source.metadata || host::NeedsNbdClient(host::ProbeDiskPath(source.path)),
                     nbdMissing);
  StartRun();
  _exit(host::RunRestore(options, source, nbdMissing));
}

// --json, --check and --list-disks, instead of the program.
int RunReport(const host::Options& options) {
  int code = 0;
  if (options.json || options.check) code = host::RunReports(options);
  else
    for (const std::string& line : host::DiskListLines()) WriteText(1, (line + "\n").c_str());
  host::ReleaseDisks();  // their image servers end here, not in the static destructors
  return code;
}

// The refusals of --change and of the write layers, once the disks are attached.
void CheckChange(const host::Options& options) {
  std::string error;
  const std::string drive = host::DriveName(uint8_t(pc::kFirstDrive + (options.changeSlot & 0x0F)));
  if (options.changeSlot >= 0 && !pc::M().disks[size_t(options.changeSlot)].disk)
    HostError("--change: drive " + drive + " has no disk");
  if (!host::PrepareWrites(options, error)) HostError(error);
  if (options.changeSlot >= 0 && options.changeOperation != 0 && !host::WriteRefusal(options.changeSlot).empty())
    HostError("--change: drive " + drive + ": " + host::WriteRefusal(options.changeSlot));
}

// The emulated machine as the options set it: keys, DOS/V, streams, the command tail.
void SetUpMachine(const host::Options& options) {
  pc::Machine& m = pc::M();
  m.keys.assign(options.keys.begin(), options.keys.end());
  if (options.dosv) {
    m.biosType = pc::BiosTypeAnswer::Japanese;
    m.leadBytes = pc::LeadByteAnswer::Table;
  }
  host::ConnectStreams(options.text, options.dosv);
  for (pc::StreamState& stream : m.streams) stream.capture = false;
  pc::SetCommandTail(options.commandTail.c_str());
}

// Where the keys come from: the terminal front end, --keys, the keys of --change, or none (every
// key answers ESC, which the run says first).
void SetUpKeys(const host::Options& options) {
  pc::Machine& m = pc::M();
  // A scripted change that answers for itself needs no terminal, as a run with --keys.
  const bool scripted = options.keysGiven || (options.changeSlot >= 0 && options.yes);
  if (!scripted && host::TerminalAvailable()) {
    host::InstallTerminal(options.dosv);
    // Which file or device each drive is, on the rows below the screen.
    host::SetTerminalFooter(host::DiskListLines());
  } else if (!scripted && options.changeSlot < 0) {
    m.beforeKeyRead = [] {
      static bool said = false;
      if (said) return;
      said = true;
      host::HostDiagnostic("no terminal to read keys from; give --keys, or /s for the status report");
    };
  }
  if (options.changeSlot >= 0) {
    changeKeys = new host::ChangeKeySource(options.changeSlot, options.changeOperation, options.yes, m.keySource);
    m.keySource = changeKeys;
  }
}

// The end of the program's run (DOS function 4Ch): the image metadata follows the sectors,
// the terminal is given back, and what the run wrote (or would have) is said last.
[[noreturn]] void EndRun(int code) {
  int final = host::FinalExitCode(code);
  sigset_t signals;
  sigfillset(&signals);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  pc::FlushStreams();
  // A failure of the metadata turns a success into exit code 2.
  std::vector<std::string> metadataLines;
  if (!host::FinishDisks(host::OperationTarget(), metadataLines) && final == 0) final = 2;
  host::ShutdownTerminal();
  host::SetTerminalStreamsHeld(false);
  host::FinishWrites();
  for (const std::string& line : metadataLines) host::HostDiagnostic(line);
  int result = final;
  if (changeKeys != nullptr && !changeKeys->Started()) {
    host::HostDiagnostic("--change was not carried out: the program ended before its menu");
    result = 2;
  }
  pc::FlushStreams();
  host::RestorePreviousHandlers();
  _exit(result);
}

}  // namespace

int main(int argc, char** argv) {
  host::SetProgramArguments(argv);
  pc::ResetMachine();
  const host::Options options = ReadCommandLine(argc, argv);
  if (!options.restoreFile.empty()) RunRestore(options);
  host::DiskProbes probes = host::ProbeDiskPaths(options);
  HandOverWhenNeeded(host::NeedsNbdClient(probes), probes.nbdMissing);
  StartRun();
  const bool report = options.json || options.check || options.listDisks;
  const host::DiskLayers layers =
      report ? host::DiskLayers{} : host::WriteLayers(options, host::OperationTarget);
  std::string error;
  if (!host::AttachDisks(options, probes, layers, error)) HostError(error);
  if (report) return RunReport(options);
  CheckChange(options);
  SetUpMachine(options);
  SetUpKeys(options);
  pc::M().exitHandler = EndRun;
  control::MainSequence();
}
