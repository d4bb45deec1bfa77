// Opening a --disk path: first a probe of what it is (a block device, an image file and its
// format, an NBD URI), made before anything is attached, so that the run can tell whether it
// needs the NBD client; then the disk itself; the geometry and format its metadata tells.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/options.h"
#include "host/disks/file_disk.h"
#include "host/images/image_metadata.h"
#include "pc/disk.h"
#include "pc/machine.h"

namespace host {

// nbd://, nbd+unix://, nbds:// or nbds+unix://.
bool IsNbdUri(const std::string& path);

// What a path is. Nothing is kept open.
struct PathProbe {
  enum class Kind { NbdUri, BlockDevice, File };
  Kind kind = Kind::File;
  // A file: its format and metadata (raw when it is no emulator image, or cannot be read);
  // error says why a file that claims a format cannot be used (truncated, corrupt).
  ImageMetadata metadata;
  std::string error;
};
PathProbe ProbeDiskPath(const std::string& path);
// True when the path is served through the NBD client: an NBD URI or an emulator image.
bool NeedsNbdClient(const PathProbe& probe);

// The probes of the --disk paths, by slot; nbdMissing says why this build cannot serve a disk
// that needs the NBD client (unused in a build that has one).
struct DiskProbes {
  std::array<std::optional<PathProbe>, pc::kDriveSlots> slots;
  std::string nbdMissing;
};
DiskProbes ProbeDiskPaths(const Options& options);
bool NeedsNbdClient(const DiskProbes& probes);
// Why this build alone cannot serve such a disk ("this build has no NBD client ...").
std::string NoNbdClient();

// Opens a probed path as a block device, a raw image file, an emulator image (qcow2, VHD, VHDX,
// VMDK, VDI; served by qemu-nbd) or an NBD URI (sectorSize 0: 512). Null with error.
std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, const PathProbe& probe,
                                       uint16_t sectorSize, const std::string& nbdMissing,
                                       std::string& error);
// The same, probing the path first.
std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, uint16_t sectorSize, std::string& error);

// The legacy geometry --geometry-from asks of a disk (with where it came from in source),
// or nullopt for the partition table's.
std::optional<pc::LegacyGeometry> GeometryFromSource(const pc::Disk& disk, GeometryFrom from,
                                                   pc::GeometrySource& source);
// The format of a disk's image: "raw" for raw images, block devices and NBD exports, else
// "qcow2", "vpc", "vhdx", "vmdk" or "vdi".
std::string FormatOf(const pc::Disk& disk);

}  // namespace host
