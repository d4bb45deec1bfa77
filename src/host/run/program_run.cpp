#include "host/run/program_run.h"

#include <utility>

#include "control/main_sequence.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

namespace {

// Carries the exit code from DOS function 4Ch back to RunProgram. The parts neither throw
// nor catch: this is the one exception, and it only unwinds their frames.
struct RunEnded {
  int code;
};

}  // namespace

int RunProgram(const std::function<void()>& afterReset) {
  pc::Machine& m = pc::M();
  std::function<void(int)> previous = std::move(m.exitHandler);
  m.exitHandler = [](int code) { throw RunEnded{code}; };
  control::ResetRunState();
  pc::FreeHeap();
  if (afterReset) afterReset();
  int code = -1;
  try {
    control::MainSequence();
  } catch (const RunEnded& ended) {
    code = ended.code;
  }
  m.exitHandler = std::move(previous);
  return code;
}

}  // namespace host
