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
#include "host/run/change_keys.h"
#include "host/report/disk_list.h"
#include "host/machine/attach.h"
#include "host/run/operation_target.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif
#include "host/process/interrupt.h"
#include "host/process/nbd_handover.h"
#include "host/cli/options.h"
#include "host/report/reports.h"
#include "host/undo/restore.h"
#include "host/process/streams.h"
#include "host/terminal/terminal.h"
#include "host/undo/write_session.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/streams.h"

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
  const std::string line = "pivlorn: " + host::EscapeControls(what) + "\n";
  WriteText(2, line.c_str());
  _exit(2);
}

host::ChangeKeySource* changeKeys = nullptr;

// A signal ends the run: what the streams hold goes out, then the terminal is put back.
void EndAfterSignal() {
  host::FlushStreamsAfterSignal();
  host::RestoreTerminalAfterSignal();
}

}  // namespace

int main(int argc, char** argv) {
  host::SetProgramArguments(argv);
  pc::ResetMachine();
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, options, error)) HostError(error);
  if (options.help) {
    WriteText(1, host::UsageText());
    return 0;
  }
  if (options.version) {
    WriteText(1, "pivlorn 1.12\n");
    return 0;
  }
  // A closed output pipe must not end a run that may be writing a disk.
  signal(SIGPIPE, SIG_IGN);
  // From here on a signal also ends the image servers that attaching the disks starts.
  host::InstallInterruptHandler(EndAfterSignal);
#ifdef PIVLORN_HAVE_NBD
  host::NbdDisk::SetChangeTargetQuery(host::OperationTarget);
#endif
  if (!options.restoreFile.empty()) _exit(host::RunRestore(options));
  if (!host::AttachDisks(options, error)) HostError(error);
  if (options.json || options.check) {
    const int code = host::RunReports(options);
    host::ReleaseDisks();  // their image servers end here, not in the static destructors
    return code;
  }
  if (options.listDisks) {
    for (const std::string& line : host::DiskListLines()) WriteText(1, (line + "\n").c_str());
    host::ReleaseDisks();
    return 0;
  }
  // Errors once the disks are attached: their image servers end first.
  const auto refuse = [](const std::string& what) {
    host::ReleaseDisks();
    HostError(what);
  };
  char drive[8];
  std::snprintf(drive, sizeof drive, "%02xh", unsigned(pc::kFirstDrive + (options.changeSlot & 0x0F)));
  if (options.changeSlot >= 0 && !pc::M().disks[size_t(options.changeSlot)].disk)
    refuse("--change: drive " + std::string(drive) + " has no disk");
  if (!host::PrepareWrites(options, host::OperationTarget, error)) refuse(error);
  if (options.changeSlot >= 0 && options.changeOperation != 0 && !host::WriteRefusal(options.changeSlot).empty())
    refuse("--change: drive " + std::string(drive) + ": " + host::WriteRefusal(options.changeSlot));

  pc::Machine& m = pc::M();
  m.keys.assign(options.keys.begin(), options.keys.end());
  if (options.dosv) {
    m.biosType = pc::BiosTypeAnswer::Japanese;
    m.leadBytes = pc::LeadByteAnswer::Table;
  }
  host::ConnectStreams(options.text, options.dosv);
  for (pc::StreamState& stream : m.streams) stream.capture = false;
  pc::SetCommandTail(options.commandTail.c_str());

  // A scripted change that answers for itself needs no terminal, as a run with --keys.
  const bool scripted = options.keysGiven || (options.changeSlot >= 0 && options.yes);
  if (!scripted && host::TerminalAvailable()) {
    host::InstallTerminal(options.dosv);
    // Which file or device each drive is, on the rows below the screen.
    host::SetTerminalFooter(host::DiskListLines());
  } else if (!scripted && options.changeSlot < 0) {
    // Every key read answers ESC: say why before the run takes that for a key.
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
  m.exitHandler = [](int code) {
    int final = host::FinalExitCode(code);
    sigset_t signals;
    sigfillset(&signals);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    pc::FlushStreams();
    // Image metadata follows the sectors; a failure there turns a success into exit code 2.
    std::vector<std::string> metadataLines;
    if (!host::FinishDisks(host::OperationTarget(), metadataLines) && final == 0) final = 2;
    host::ShutdownTerminal();
    host::SetTerminalStreamsHeld(false);
    // What the run wrote (or would have), after everything else it printed.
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
  };
  control::MainSequence();
}
