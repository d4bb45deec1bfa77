// The program's main sequence as a call: runs it on the emulated machine as it is set up
// (disks, keys, command tail, DOS/V answers), with every part's state as at start, and
// returns the exit code that DOS function 4Ch received instead of ending the process. Tests
// and fuzz targets run the program this way many times in one process.
#pragma once
#include <functional>

namespace host {

// The exit code of the run (0..255). The machine's own exit handler is kept and put back.
// afterReset, when given, runs once every part's state is put back, before the program
// starts (to give a menu operation another geometry, which the reset would undo).
int RunProgram(const std::function<void()>& afterReset = nullptr);

}  // namespace host
