// Putting disks on the emulated machine from the host options: --disk paths (image files or
// block devices), the demo disks, or the machine's own whole disks. Each slot is decided
// first (its disk, the geometry --geometry or --geometry-from gives with its source, the
// read-only wrapper of --read-only, the run's write layers), then attached once.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "host/cli/options.h"
#include "host/machine/drive_origin.h"
#include "host/machine/open_disk.h"
#include "pc/disk.h"

namespace host {

// The layers a run puts over each disk before it is attached (undo/: the dry run's overlay,
// the backup); returns the disk to attach. Empty: none.
using DiskLayers = std::function<std::unique_ptr<pc::Disk>(int slot, const DriveOrigin& origin,
                                                           std::unique_ptr<pc::Disk> disk)>;

// Attaches the disks the options ask for, the --disk paths as probes found them (each disk
// takes its probe's descriptor). False with error when a --disk cannot be opened or a
// --geometry names a drive that has no disk.
bool AttachDisks(const Options& options, DiskProbes& probes, const DiskLayers& layers,
                 std::string& error);
// The same without layers, probing the --disk paths first.
bool AttachDisks(const Options& options, std::string& error);
// The machine's own whole disks (ListHostDisks of sysBlock, opened in devices) from 80h on, in
// order; one that cannot be opened leaves its drive without a disk, after the line
// "pivlorn: cannot open 'PATH': REASON; skipped".
void AttachMachineDisks(const Options& options, const DiskLayers& layers,
                        const std::string& sysBlock = "/sys/block",
                        const std::string& devices = "/dev");

// The verdicts of the attached images' checks (see NbdDisk::AwaitCheck), in drive order:
// false with the first damaged image's error.
bool AwaitImageChecks(std::string& error);

}  // namespace host
