// The roads of one run of pivlorn, as main takes them in order: the command line (--help and
// --version end there), the hand-over to pivlorn-nbd, --restore, the reports that run instead
// of the program, and the program's own run with its end.
#pragma once
#include <string>

#include "host/cli/options.h"

namespace host {

// "pivlorn: " what on standard error, after the streams' bytes and with the disks released;
// exit code 2.
[[noreturn]] void HostError(const std::string& what);

// The options; --help and --version end the run here, a bad option with exit code 2.
Options ReadCommandLine(int argc, char** argv);

// A run whose disks need the NBD client that this build leaves to pivlorn-nbd becomes a run of
// pivlorn-nbd (execv), before anything is attached or shown. When it cannot, nbdMissing says
// why, for the line that refuses such a disk.
void HandOverWhenNeeded(bool needed, std::string& nbdMissing);

// "pivlorn: 'WORD' is not a switch or option; ignored" for each such word of the command line:
// once, in the program that runs (not again after a hand-over).
void NameIgnoredWords(const Options& options);

// What the run's reads keep, before the disks are attached: no digests of the sectors read in
// a run that cannot write (the reports and the advisor, a read-only run, and the status
// report, /s, known once the program has read its switches; a dry run keeps them, as it
// rehearses the check before the first write), and no image check for --list-disks, which
// reads sector 0 at most.
void PlanReads(const Options& options);
// Once the disks are attached: before the run shows anything, a damaged image (its check ran
// meanwhile) ends it as if it had been refused when attached.
void GateOutputOnImageChecks();

// What every run that attaches disks sets up first: SIGPIPE ignored, the interrupt handler,
// the query of the change's target for the NBD disks.
void StartRun();

// --restore FILE: the backup read, the disk it names probed (and handed over), the restore.
[[noreturn]] void RestoreRoad(const Options& options);

// --advise, --json, --check and --list-disks, instead of the program; the exit code.
int ReportRoad(const Options& options);

// The refusals of --change and of the write layers, once the disks are attached (exit 2).
void CheckChange(const Options& options);
// The emulated machine as the options set it: keys, DOS/V, streams, the command tail.
void SetUpMachine(const Options& options);
// Where the keys come from: the terminal front end, --keys, the keys of --change, or none
// (every key answers ESC, which the run says first).
void SetUpKeys(const Options& options);
// The end of the program's run (DOS function 4Ch with code): the logical partitions and the
// image metadata follow the sectors, the terminal is given back, and what the run wrote (or
// would have) is said last.
[[noreturn]] void EndRun(int code);

}  // namespace host
