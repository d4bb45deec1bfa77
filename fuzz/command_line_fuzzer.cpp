// The host command line with words from the input (one per line), on the demo disks only: a
// --disk is parsed but its path never opened, and without --no-disks the demo disks stand in
// for the machine's own, so no file or device is touched. The run must end on a known road;
// --json, --check and --advise run the host's reports instead (their standard output goes
// nowhere).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/main_sequence.h"
#include "fuzz_run.h"
#include "host/machine/attach.h"
#include "host/undo/closing_lines.h"
#include "host/cli/options.h"
#include "host/run/advice_run.h"
#include "host/run/program_run.h"
#include "host/report/report_run.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr size_t kMaxWords = 48;

std::vector<std::string> Words(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1, "pivlorn");
  std::string word;
  for (size_t i = 0; i < size && words.size() < kMaxWords; ++i) {
    if (data[i] == '\n' || data[i] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(char(data[i]));
    }
  }
  if (!word.empty() && words.size() < kMaxWords) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> words = Words(data, size);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  fuzzing::FreshMachine();
  host::Options options;
  std::string error;
  if (!host::ParseOptions(int(words.size()), argv.data(), options, error)) {
    if (error.empty()) fuzzing::Broken("an option error without a text");
    return 0;
  }
  if (options.help) {
    if (host::UsageText()[0] == '\0') fuzzing::Broken("empty help");
    return 0;
  }
  if (options.version) return 0;
  // Never a real file or disk: the demo disks wherever a disk would come from the host.
  if (options.diskCount > 0 || !options.noDisks) {
    for (std::string& path : options.diskPaths) path.clear();
    options.diskCount = 0;
    options.demo = true;
  }
  if (!host::AttachDisks(options, error)) {
    if (error.empty()) fuzzing::Broken("a disk error without a text");
    return 0;
  }
  if (options.json || options.check || options.advise) {
    // The reports survey the disks with the parts, as a run of the program would.
    control::ResetRunState();
    pc::FreeHeap();
    pc::M().exitHandler = [](int code) {
      fuzzing::Broken("a report ended the process with " + std::to_string(code));
    };
    const int code = options.advise ? host::RunAdvice(options) : host::RunReports(options);
    if (code != 0 && code != 1 && code != 2) fuzzing::Broken("report exit code " + std::to_string(code));
    return 0;
  }
  pc::Machine& m = pc::M();
  m.keys.assign(options.keys.begin(), options.keys.end());
  if (options.dosv) {
    m.biosType = pc::BiosTypeAnswer::Japanese;
    m.leadBytes = pc::LeadByteAnswer::Table;
  }
  pc::SetCommandTail(options.commandTail.c_str());
  const int code = host::RunProgram();
  host::WrittenSectorsLines();
  switch (code) {
    case 0: case 4: case 27: case 250: case 252: case 253: case 254: case 255: break;
    default:
      // A BIOS status from a change on a demo disk that refuses writes (--read-only).
      if (!(options.readOnly && code == 3)) fuzzing::Broken("exit code " + std::to_string(code));
  }
  return 0;
}
