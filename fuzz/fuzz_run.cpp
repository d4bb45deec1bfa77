/*
 * Returns the emulated machine to a fresh state for a run and, when a rule is broken, prints the
 * captured streams and aborts, which libFuzzer treats as a crash.
 */
#include "fuzz_run.h"

#include <cstdio>
#include <cstdlib>

#include "pc/machine.h"

namespace fuzzing {

void FreshMachine() { pc::ResetMachine(); }

void Broken(const std::string& what) {
  std::fprintf(stderr, "broken rule: %s\n--- standard output:\n%s\n--- standard error:\n%s\n",
               what.c_str(), pc::StreamOf(pc::Stream::Out).captured.c_str(),
               pc::StreamOf(pc::Stream::Err).captured.c_str());
  std::abort();
}

}  // namespace fuzzing
