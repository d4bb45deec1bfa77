// What a geometry change may do to a disk, decided from the disk before the change and the
// operation alone: which sectors may change, which of their fields, to which values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/disks/memory_disk.h"
#include "input_disk.h"

namespace fuzzing {

struct ChangeCase {
  int operation = 1;    // menu operation 1..7
  bool confirmed = true;  // Y at both questions
};

// Checks the disk after a run of the change against the disk before it and the exit code.
// Returns an empty string when the outcome is allowed, else what is wrong.
std::string CheckChange(const ChangeCase& change, const InputDisk& before,
                        const host::MemoryDisk& after, int exitCode);

}  // namespace fuzzing
