// Putting disks on the emulated machine from the host options: --disk paths (image files or
// block devices), the demo disks, or the machine's own whole disks; --geometry, --read-only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/disks/change_target.h"
#include "host/disks/qemu_locks.h"
#include "host/images/image_metadata.h"
#include "pc/disk.h"

namespace host {

// At the end of the run: ends the image servers and brings the metadata geometry of each
// image whose sector 0 was rewritten in step with it (target: the geometry the change wrote).
// notes receives the lines to show (what was set, what failed); false when it failed for a disk.
bool FinishDisks(const std::optional<ChangeTarget>& target, std::vector<std::string>& notes);
// Detaches every disk (ending their servers); for endings that do not finish them.
void ReleaseDisks();

// What an attached drive stands for on the host, for the host's own reports.
enum class DriveKind { None, ImageFile, BlockDevice, Demo, NbdExport };
struct DriveOrigin {
  DriveKind kind = DriveKind::None;
  std::string path;    // empty for demo disks; the URI of an NBD export
  std::string format;  // FormatOf() the disk; empty for demo disks
  // The geometry the image's own metadata records (VHD footer, VMDK descriptor, VDI header),
  // as it was when the disk was attached; where it is kept ("VHD footer", ...).
  std::optional<MetadataGeometry> imageGeometry;
  std::string imageGeometryPlace;
  // The QEMU locks that other programs held on the image file when it was opened.
  QemuLockUse qemuUse;
};
// The origin of a disk about to be attached from path: its kind, format and image geometry.
DriveOrigin OriginOfDisk(const std::string& path, const pc::Disk& disk);
// The origin of drive 80h + slot as AttachDisks left it (None for a slot out of range).
const DriveOrigin& OriginOf(int slot);
// "image file", "block device", "demo", "NBD export" or "none".
const char* DriveKindName(DriveKind kind);

// Attaches the disks the options ask for. False with error when a --disk cannot be opened
// or a --geometry names a drive that has no disk.
bool AttachDisks(const Options& options, std::string& error);
// The machine's own whole disks (ListHostDisks of sysBlock, opened in devices) from 80h on, in
// order; one that cannot be opened leaves its drive without a disk, after the line
// "pivlorn: cannot open 'PATH': REASON; skipped".
void AttachMachineDisks(const Options& options, const std::string& sysBlock = "/sys/block",
                        const std::string& devices = "/dev");

}  // namespace host
