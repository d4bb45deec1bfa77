#include "host/machine/open_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/disks/block_device.h"
#include "host/disks/disk_layer.h"
#include "host/disks/image_disk.h"
#include "host/images/image_metadata.h"
#include "host/process/file_io.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif

namespace host {

bool IsNbdUri(const std::string& path) {
  for (const char* scheme : {"nbd://", "nbd+unix://", "nbds://", "nbds+unix://"})
    if (path.rfind(scheme, 0) == 0) return true;
  return false;
}

std::string NoNbdClient() {
#ifdef PIVLORN_HAVE_NBD
  return "";
#elif defined(PIVLORN_NBD_COMPANION)
  return "the NBD client is in pivlorn-nbd, which this run cannot start";
#else
  return "this build has no NBD client (libnbd was missing)";
#endif
}

PathProbe ProbeDiskPath(const std::string& path) {
  PathProbe probe;
  if (IsNbdUri(path)) {
    probe.kind = PathProbe::Kind::NbdUri;
    return probe;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    probe.kind = PathProbe::Kind::BlockDevice;
    return probe;
  }
  // An image file: its first and last bytes tell its format. Opened without blocking, so that
  // a FIFO is refused as it is (by the open that follows).
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const ByteReader read = [fd](uint64_t offset, uint8_t* out, size_t length) {
      return ReadFully(fd, out, length, offset);
    };
    std::string why;
    if (!ProbeImage(read, uint64_t(st.st_size), probe.metadata, why))
      probe.error = "cannot use '" + path + "': " + why;
  }
  if (fd >= 0) close(fd);
  return probe;
}

bool NeedsNbdClient(const PathProbe& probe) {
  return probe.kind == PathProbe::Kind::NbdUri ||
         (probe.kind == PathProbe::Kind::File && probe.error.empty() &&
          probe.metadata.format != ImageFormat::Raw);
}

DiskProbes ProbeDiskPaths(const Options& options) {
  DiskProbes probes;
  probes.nbdMissing = NoNbdClient();
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    const std::string& path = options.diskPaths[size_t(slot)];
    if (!path.empty()) probes.slots[size_t(slot)] = ProbeDiskPath(path);
  }
  return probes;
}

bool NeedsNbdClient(const DiskProbes& probes) {
  for (const std::optional<PathProbe>& probe : probes.slots)
    if (probe && NeedsNbdClient(*probe)) return true;
  return false;
}

std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, const PathProbe& probe,
                                       uint16_t sectorSize, const std::string& nbdMissing,
                                       std::string& error) {
  const uint16_t bytesPerSector = sectorSize != 0 ? sectorSize : kDefaultSectorSize;
  if (probe.kind == PathProbe::Kind::NbdUri) {
#ifdef PIVLORN_HAVE_NBD
    (void)nbdMissing;
    std::string why;
    std::unique_ptr<FileDisk> disk = NbdDisk::OpenUri(path, bytesPerSector, why);
    if (!disk) error = "cannot attach '" + path + "': " + why;
    return disk;
#else
    error = "cannot attach '" + path + "': " + nbdMissing;
    return nullptr;
#endif
  }
  if (probe.kind == PathProbe::Kind::BlockDevice) {
    if (sectorSize != 0) {
      error = "--sector-size does not apply to the block device '" + path +
              "' (its sector size comes from the kernel)";
      return nullptr;
    }
    return BlockDevice::Open(path, error);
  }
  if (!probe.error.empty()) {
    error = probe.error;
    return nullptr;
  }
  const ImageMetadata& metadata = probe.metadata;
  if (metadata.format == ImageFormat::Raw) return ImageDisk::Open(path, bytesPerSector, error);
#ifdef PIVLORN_HAVE_NBD
  std::string why;
  std::unique_ptr<FileDisk> disk = NbdDisk::OpenImage(path, metadata, bytesPerSector, why);
  if (!disk) error = "cannot open '" + path + "' (" + FormatName(metadata.format) + " image): " + why;
  return disk;
#else
  error = "cannot open '" + path + "': it is a " + std::string(FormatName(metadata.format)) +
          " image, and " + nbdMissing;
  return nullptr;
#endif
}

std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, uint16_t sectorSize,
                                       std::string& error) {
  return OpenDiskPath(path, ProbeDiskPath(path), sectorSize, NoNbdClient(), error);
}

std::optional<pc::LegacyGeometry> GeometryFromSource(const pc::Disk& disk, GeometryFrom from,
                                                   pc::GeometrySource& source) {
  if (from == GeometryFrom::Size) {
    source = pc::GeometrySource::Size;
    return pc::DeriveLegacyGeometry(nullptr, disk.TotalSectors());
  }
  if (from == GeometryFrom::Table) return std::nullopt;
#ifdef PIVLORN_HAVE_NBD
  const auto* image = dynamic_cast<const NbdDisk*>(&disk);
  if (image == nullptr || !image->Metadata().geometry) return std::nullopt;
  const ImageFormat format = image->Metadata().format;
  if (from == GeometryFrom::Default && format != ImageFormat::Vpc && format != ImageFormat::Vmdk &&
      format != ImageFormat::Vdi)
    return std::nullopt;
  // A BIOS reports at most 1024 cylinders, 256 heads and 63 sectors; metadata beyond that
  // leaves the table to decide.
  const MetadataGeometry& g = *image->Metadata().geometry;
  if (g.heads < 1 || g.heads > 256 || g.sectors < 1 || g.sectors > 63) return std::nullopt;
  source = pc::GeometrySource::Metadata;
  return pc::LegacyGeometry{uint16_t(std::clamp<uint32_t>(g.cylinders, 1, 1024)), uint16_t(g.heads),
                            uint16_t(g.sectors)};
#else
  return std::nullopt;
#endif
}

std::string FormatOf(const pc::Disk& disk) {
#ifdef PIVLORN_HAVE_NBD
  if (const auto* image = FindDisk<const NbdDisk>(const_cast<pc::Disk*>(&disk))) return FormatName(image->Metadata().format);
#endif
  (void)disk;
  return "raw";
}

}  // namespace host
