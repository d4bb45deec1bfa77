// Opening a --disk path: first a probe of what it is (a block device, an image file and its
// format, an NBD URI), made before anything is attached, so that the run can tell whether it
// needs the client of NBD exports; then the disk itself, over the probe's descriptor; the
// geometry and format its metadata tells.
#pragma once
#include <sys/stat.h>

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

// What a path is, and the descriptor the probe opened it with (kept for the opening, so that
// the path is opened once; closed with the probe when it is not taken).
struct PathProbe {
  enum class Kind { NbdUri, BlockDevice, File };
  Kind kind = Kind::File;
  // A file: its format and metadata (raw when it is no emulator image, or cannot be read);
  // error says why a file that claims a format cannot be used (truncated, corrupt).
  ImageMetadata metadata;
  std::string error;
  // The open descriptor (-1: the open failed with openErrno), what fstat told of it, and a
  // file's first bytes as the probe read them (up to kHeadKept).
  int fd = -1;
  int openErrno = 0;
  struct stat st {};
  std::unique_ptr<uint8_t[]> head;
  size_t headLength = 0;
  static constexpr size_t kHeadKept = FileDisk::kHeadSectors * 512;

  PathProbe() = default;
  PathProbe(PathProbe&& other) noexcept;
  PathProbe& operator=(PathProbe&& other) noexcept;
  ~PathProbe();
  // The descriptor, now the caller's.
  int TakeFd();
};
PathProbe ProbeDiskPath(const std::string& path);
// True when the path is served through the client of NBD exports (libnbd): an NBD URI.
// Emulator images are served by the program's own client.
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

// Opens a probed path (taking the probe's descriptor) as a block device, a raw image file, an
// emulator image (qcow2, VHD, VHDX, VMDK, VDI; served by qemu-nbd) or an NBD URI
// (sectorSize 0: 512). Null with error.
std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, PathProbe probe, uint16_t sectorSize,
                                       const std::string& nbdMissing, std::string& error);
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
