// What every fuzz target does around one run of the program: a fresh machine whose streams
// are only captured, and a report that ends the fuzzer when a rule is broken.
#pragma once
#include <string>

namespace fuzzing {

// Resets the emulated machine for the next run.
void FreshMachine();
// Ends the process with the broken rule and what the run wrote (libFuzzer keeps the input).
[[noreturn]] void Broken(const std::string& what);

}  // namespace fuzzing
