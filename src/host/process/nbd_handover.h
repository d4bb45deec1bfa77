// The program comes in two builds when libnbd is there: pivlorn itself, one static file with
// no loader work at start (raw images, block devices, the demo disks), and pivlorn-nbd, the
// same program linked with the C library the NBD client needs. main hands a run of pivlorn
// whose disks (probed before any is attached) need the NBD client over to pivlorn-nbd.
#pragma once
#include <string>

namespace host {

// The command line of this run, for the hand-over (argv as main receives it).
void SetProgramArguments(char** argv);

// Replaces this process with pivlorn-nbd, given the same command line: next to this program,
// or in ../libexec/pivlorn/ from it. Returns only when that cannot be done, with why (a
// clause: "the NBD client is in ...").
std::string HandOverToNbdProgram();

}  // namespace host
