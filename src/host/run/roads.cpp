#include "host/run/roads.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/switches.h"
#include "host/disks/file_disk.h"
#include "host/machine/attach.h"
#include "host/machine/detach.h"
#include "host/machine/open_disk.h"
#include "host/images/nbd_disk.h"
#include "host/process/drive_name.h"
#include "host/process/interrupt.h"
#include "host/process/nbd_handover.h"
#include "host/process/streams.h"
#include "host/report/disk_list.h"
#include "host/report/report_run.h"
#include "host/run/advice_run.h"
#include "host/run/change_keys.h"
#include "host/run/logical_chain.h"
#include "host/run/operation_target.h"
#include "host/terminal/terminal.h"
#include "host/undo/restore.h"
#include "host/undo/write_session.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/streams.h"
#include "pivlorn_version.h"

namespace host {

namespace {

void WriteText(int fd, const char* text) {
  PassOutputGate();
  size_t count = std::strlen(text);
  while (count > 0) {
    const ssize_t n = write(fd, text, count);
    if (n <= 0) return;
    text += n;
    count -= size_t(n);
  }
}

ChangeKeySource* changeKeys = nullptr;

void EndAfterSignal() {
  FlushStreamsAfterSignal();
  RestoreTerminalAfterSignal();
}

}  // namespace

[[noreturn]] void HostError(const std::string& what) {
  ReleaseDisks();
  pc::FlushStreams();
  const std::string line = "pivlorn: " + EscapeControls(what) + "\n";
  WriteText(2, line.c_str());
  _exit(2);
}

Options ReadCommandLine(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) HostError(error);
  if (options.help) {
    WriteText(1, UsageText());
    std::exit(0);
  }
  if (options.version) {
    WriteText(1, "pivlorn " PIVLORN_VERSION "\n");
    std::exit(0);
  }
  std::vector<report::FamilyChoice> families;
  if (options.advise && !AdviceFamilies(options, families, error)) HostError(error);
  // The questions of a change need someone to answer them.
  if (options.changeSlot >= 0 && !options.yes && !TerminalAvailable())
    HostError("--change needs --yes, or a terminal to answer the questions");
  // --change NN=H/S: a menu operation carries the geometry.
  if (options.changeHeads != 0)
    options.changeOperation = OperationFor(options.changeHeads, options.changeSectors);
  return options;
}

void HandOverWhenNeeded(bool needed, std::string& nbdMissing) {
#ifdef PIVLORN_NBD_COMPANION
  if (needed) nbdMissing = HandOverToNbdProgram();
#else
  (void)needed;
  (void)nbdMissing;
#endif
}

void NameIgnoredWords(const Options& options) {
  for (const std::string& word : options.ignoredWords)
    WriteText(2, ("pivlorn: '" + word + "' is not a switch or option; ignored\n").c_str());
}

void PlanReads(const Options& options) {
  if (options.json || options.check || options.listDisks || options.advise || options.readOnly)
    FileDisk::SetWritesPossible([] { return false; });
  else
    FileDisk::SetWritesPossible([] { return !common::StatusMode; });
  NbdDisk::SetChecks(!options.listDisks);
}

void GateOutputOnImageChecks() {
  SetOutputGate([] {
    std::string error;
    if (AwaitImageChecks(error)) return;
    DiscardStreams();
    HostError(error);
  });
}

void StartRun() {
  // A closed output pipe must not end a run that may be writing a disk.
  signal(SIGPIPE, SIG_IGN);
  // From here on a signal also ends the image servers that attaching the disks starts.
  InstallInterruptHandler(EndAfterSignal);
  NbdDisk::SetChangeTargetQuery(OperationTarget);
}

[[noreturn]] void RestoreRoad(const Options& options) {
  RestoreSource source;
  if (!LoadRestoreSource(options, source)) _exit(2);
  std::string nbdMissing = NoNbdClient();
  HandOverWhenNeeded(NeedsNbdClient(ProbeDiskPath(source.path)), nbdMissing);
  StartRun();
  _exit(RunRestore(options, source, nbdMissing));
}

int ReportRoad(const Options& options) {
  int code = 0;
  if (options.advise) code = RunAdvice(options);
  else if (options.json || options.check) code = RunReports(options);
  else
    for (const std::string& line : DiskListLines()) WriteText(1, (line + "\n").c_str());
  ReleaseDisks();  // their image servers end here, not in the static destructors
  return code;
}

void CheckChange(const Options& options) {
  std::string error;
  const std::string drive = DriveName(uint8_t(pc::kFirstDrive + (options.changeSlot & 0x0F)));
  if (options.changeSlot >= 0 && !pc::M().disks[size_t(options.changeSlot)].disk)
    HostError("--change: drive " + drive + " has no disk");
  if (!PrepareWrites(options, error)) HostError(error);
  if (options.changeSlot >= 0 && options.changeOperation != 0 && !WriteRefusal(options.changeSlot).empty())
    HostError("--change: drive " + drive + ": " + WriteRefusal(options.changeSlot));
  // A chain that --logical cannot rewrite keeps the whole disk from being written.
  if (options.logical && options.changeSlot >= 0 && options.changeOperation != 0) {
    const std::string problem = WalkChains(uint8_t(pc::kFirstDrive + options.changeSlot)).problem;
    if (!problem.empty())
      HostError("--change: drive " + drive + ": " + problem +
                ", so --logical cannot rewrite it; nothing is written");
  }
  InstallChainLayers(options.logical);
}

void SetUpMachine(const Options& options) {
  pc::Machine& m = pc::M();
  m.keys.assign(options.keys.begin(), options.keys.end());
  if (options.dosv) {
    m.biosType = pc::BiosTypeAnswer::Japanese;
    m.leadBytes = pc::LeadByteAnswer::Table;
  }
  ConnectStreams(options.text, options.dosv);
  for (pc::StreamState& stream : m.streams) stream.capture = false;
  pc::SetCommandTail(options.commandTail.c_str());
}

void SetUpKeys(const Options& options) {
  pc::Machine& m = pc::M();
  // A scripted change that answers for itself needs no terminal, as a run with --keys.
  const bool scripted = options.keysGiven || (options.changeSlot >= 0 && options.yes);
  if (!scripted && TerminalAvailable()) {
    PassOutputGate();  // (the front end writes to the terminal itself)
    InstallTerminal(options.dosv);
    // Which file or device each drive is, on the rows below the screen.
    SetTerminalFooter(DiskListLines());
  } else if (!scripted && options.changeSlot < 0) {
    // Every key read answers ESC: say why before the run takes that for a key.
    m.beforeKeyRead = [] {
      static bool said = false;
      if (said) return;
      said = true;
      HostDiagnostic("no terminal to read keys from; give --keys, or /s for the status report");
    };
  }
  if (options.changeSlot >= 0) {
    changeKeys = new ChangeKeySource(options.changeSlot, options.changeOperation, options.yes, m.keySource);
    m.keySource = changeKeys;
  }
}

[[noreturn]] void EndRun(int code) {
  int final = FinalExitCode(code);
  sigset_t signals;
  sigfillset(&signals);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  pc::FlushStreams();
  // The logical partitions follow the change; a failure there turns a success into exit
  // code 2, as does one of the image metadata, which follows the sectors.
  std::vector<std::string> chainLines;
  if (!FinishChains(code, chainLines) && final == 0) final = 2;
  std::vector<std::string> metadataLines;
  if (!FinishDisks(OperationTarget(), metadataLines) && final == 0) final = 2;
  ShutdownTerminal();
  SetTerminalStreamsHeld(false);
  // What the run wrote (or would have), after everything else it printed.
  FinishWrites(code);
  for (const std::string& line : chainLines) HostDiagnostic(line);
  for (const std::string& line : metadataLines) HostDiagnostic(line);
  for (const std::string& line : LogicalsLeftLines()) HostDiagnostic(line);
  int result = final;
  if (changeKeys != nullptr && !changeKeys->Started()) {
    HostDiagnostic("--change was not carried out: the program ended before its menu");
    result = 2;
  }
  pc::FlushStreams();
  RestorePreviousHandlers();
  _exit(result);
}

}  // namespace host
