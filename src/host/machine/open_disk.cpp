#include "host/machine/open_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/disks/block_device.h"
#include "host/disks/disk_layer.h"
#include "host/disks/image_disk.h"
#include "host/images/image_metadata.h"
#include "host/process/nbd_handover.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif

namespace host {

bool IsNbdUri(const std::string& path) {
  for (const char* scheme : {"nbd://", "nbd+unix://", "nbds://", "nbds+unix://"})
    if (path.rfind(scheme, 0) == 0) return true;
  return false;
}

#ifndef PIVLORN_HAVE_NBD
namespace {
// Why a disk that needs the NBD client cannot be used, after the hand-over to the build that
// has one, where there is such a build, has failed.
std::string NoNbdClient() {
#ifdef PIVLORN_NBD_COMPANION
  return HandOverToNbdProgram();
#else
  return "this build has no NBD client (libnbd was missing)";
#endif
}
}  // namespace
#endif

std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, uint16_t sectorSize, std::string& error) {
  const uint16_t bytesPerSector = sectorSize != 0 ? sectorSize : kDefaultSectorSize;
  if (IsNbdUri(path)) {
#ifdef PIVLORN_HAVE_NBD
    std::string why;
    std::unique_ptr<FileDisk> disk = NbdDisk::OpenUri(path, bytesPerSector, why);
    if (!disk) error = "cannot attach '" + path + "': " + why;
    return disk;
#else
    error = "cannot attach '" + path + "': " + NoNbdClient();
    return nullptr;
#endif
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    if (sectorSize != 0) {
      error = "--sector-size does not apply to the block device '" + path +
              "' (its sector size comes from the kernel)";
      return nullptr;
    }
    return BlockDevice::Open(path, error);
  }
  // An image file: its first and last bytes tell its format. Opened without blocking, so that
  // a FIFO is refused as it is.
  ImageMetadata metadata;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string why;
    const ByteReader read = [fd](uint64_t offset, uint8_t* out, size_t length) {
      return ReadFully(fd, out, length, offset);
    };
    const bool probed = ProbeImage(read, uint64_t(st.st_size), metadata, why);
    close(fd);
    if (!probed) {
      error = "cannot use '" + path + "': " + why;
      return nullptr;
    }
  } else if (fd >= 0) {
    close(fd);
  }
  if (metadata.format == ImageFormat::Raw) return ImageDisk::Open(path, bytesPerSector, error);
#ifdef PIVLORN_HAVE_NBD
  std::string why;
  std::unique_ptr<FileDisk> disk = NbdDisk::OpenImage(path, metadata, bytesPerSector, why);
  if (!disk) error = "cannot open '" + path + "' (" + FormatName(metadata.format) + " image): " + why;
  return disk;
#else
  error = "cannot open '" + path + "': it is a " + std::string(FormatName(metadata.format)) + " image, and " +
          NoNbdClient();
  return nullptr;
#endif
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
