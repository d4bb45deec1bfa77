#include "host/machine/open_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/disks/block_device.h"
#include "host/disks/disk_layer.h"
#include "host/disks/image_disk.h"
#include "host/images/image_metadata.h"
#include "host/images/nbd_disk.h"
#include "host/process/nbd_handover.h"

namespace host {

bool IsNbdUri(const std::string& path) {
  for (const char* scheme : {"nbd://", "nbd+unix://", "nbds://", "nbds+unix://"})
    if (path.rfind(scheme, 0) == 0) return true;
  return false;
}

std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, uint16_t sectorSize, std::string& error) {
  const uint16_t bytesPerSector = sectorSize != 0 ? sectorSize : kDefaultSectorSize;
  if (IsNbdUri(path)) {
#if defined(PIVLORN_NBD_COMPANION)
    // The client of NBD exports is in the build with the shared C library.
    error = "cannot attach '" + path + "': " + HandOverToNbdProgram();
    return nullptr;
#else
    std::string why;
    std::unique_ptr<FileDisk> disk = NbdDisk::OpenUri(path, bytesPerSector, why);
    if (!disk) error = "cannot attach '" + path + "': " + why;
    return disk;
#endif
  }
  // Opened once, without blocking (a FIFO is refused as it is); the disk keeps the descriptor.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) st.st_mode = 0;
  if (S_ISBLK(st.st_mode)) {
    if (sectorSize != 0) {
      close(fd);
      error = "--sector-size does not apply to the block device '" + path +
              "' (its sector size comes from the kernel)";
      return nullptr;
    }
    return BlockDevice::Adopt(path, fd, st, error);
  }
  if (!S_ISREG(st.st_mode)) return ImageDisk::Adopt(path, fd, st, bytesPerSector, error);
  // An image file: its first and last bytes tell its format. The first bytes stay with a raw
  // image's disk, which serves the program's reads of them.
  ImageMetadata metadata;
  uint8_t head[FileDisk::kHeadBytes];
  size_t headLength = 0;
  const ByteReader read = [fd, &head, &headLength](uint64_t offset, uint8_t* out, size_t length) {
    if (!ReadFully(fd, out, length, offset)) return false;
    if (offset == 0 && headLength == 0) {
      headLength = std::min(length, sizeof head);
      std::memcpy(head, out, headLength);
    }
    return true;
  };
  std::string why;
  if (!ProbeImage(read, uint64_t(st.st_size), metadata, why)) {
    close(fd);
    error = "cannot use '" + path + "': " + why;
    return nullptr;
  }
  if (metadata.format == ImageFormat::Raw) {
    std::unique_ptr<ImageDisk> disk = ImageDisk::Adopt(path, fd, st, bytesPerSector, error);
    if (disk) disk->KeepHead(head, headLength);
    return disk;
  }
  close(fd);
  std::unique_ptr<FileDisk> disk = NbdDisk::OpenImage(path, metadata, bytesPerSector, why);
  if (!disk) error = "cannot open '" + path + "' (" + FormatName(metadata.format) + " image): " + why;
  return disk;
}

std::optional<pc::LegacyGeometry> GeometryFromSource(const pc::Disk& disk, GeometryFrom from,
                                                   pc::GeometrySource& source) {
  if (from == GeometryFrom::Size) {
    source = pc::GeometrySource::Size;
    return pc::DeriveLegacyGeometry(nullptr, disk.TotalSectors());
  }
  if (from == GeometryFrom::Table) return std::nullopt;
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
}

std::string FormatOf(const pc::Disk& disk) {
  if (const auto* image = FindDisk<const NbdDisk>(const_cast<pc::Disk*>(&disk))) return FormatName(image->Metadata().format);
  return "raw";
}

}  // namespace host
