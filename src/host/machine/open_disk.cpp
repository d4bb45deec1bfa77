/*
 * Opens a disk path in two steps that may lie apart in time. ProbeDiskPath opens a file or device
 * once, sorts it by kind and reads an image's metadata; OpenDiskPath later builds the matching
 * disk from that same descriptor, or connects to an NBD URI, which has none. PathProbe owns the
 * descriptor until TakeFd hands it on, and errors found while probing wait in it until the disk is
 * opened. GeometryFromSource and FormatOf then ask the finished disk about its image.
 */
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
#include "host/process/file_io.h"

namespace host {

bool IsNbdUri(const std::string& path) {
  for (const char* scheme : {"nbd://", "nbd+unix://", "nbds://", "nbds+unix://"})
    if (path.rfind(scheme, 0) == 0) return true;
  return false;
}

std::string NoNbdClient() {
#ifdef PIVLORN_HAVE_LIBNBD
  return "";
#elif defined(PIVLORN_NBD_COMPANION)
  return "the NBD client is in pivlorn-nbd, which this run cannot start";
#else
  return "this build has no NBD client (libnbd was missing)";
#endif
}

// The assignment closes any descriptor it finds in this object, so fd needs a negative default
// before it runs.
PathProbe::PathProbe(PathProbe&& other) noexcept { *this = std::move(other); }

PathProbe& PathProbe::operator=(PathProbe&& other) noexcept {
  if (this == &other) return *this;
  // Closes the descriptor held so far before it is overwritten; the test above keeps a self-move
  // from closing its own.
  if (fd >= 0) close(fd);
  kind = other.kind;
  metadata = std::move(other.metadata);
  error = std::move(other.error);
  // TakeFd leaves -1 in other, so its destructor does not close the descriptor that now belongs
  // here.
  fd = other.TakeFd();
  openErrno = other.openErrno;
  st = other.st;
  head = std::move(other.head);
  headLength = other.headLength;
  return *this;
}

PathProbe::~PathProbe() {
  if (fd >= 0) close(fd);
}

int PathProbe::TakeFd() {
  const int taken = fd;
  fd = -1;
  return taken;
}

PathProbe ProbeDiskPath(const std::string& path) {
  PathProbe probe;
  if (IsNbdUri(path)) {
    probe.kind = PathProbe::Kind::NbdUri;
    return probe;
  }
  // Opened once, without blocking (a FIFO is refused as it is, when it is opened as a disk).
  probe.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (probe.fd < 0) {
    // Saved at once, because later calls may change errno before OpenDiskPath makes the message
    // from it.
    probe.openErrno = errno;
    return probe;
  }
  // Mode 0 is neither a block device nor a regular file, so after a failed fstat nothing is read.
  if (fstat(probe.fd, &probe.st) != 0) probe.st.st_mode = 0;
  if (S_ISBLK(probe.st.st_mode)) {
    probe.kind = PathProbe::Kind::BlockDevice;
    return probe;
  }
  if (!S_ISREG(probe.st.st_mode)) return probe;
  // An image file: its first and last bytes tell its format. The first bytes stay for a raw
  // image's disk, which serves the program's reads of them.
  const int fd = probe.fd;
  const ByteReader read = [fd, &probe](uint64_t offset, uint8_t* out, size_t length) {
    if (!ReadFully(fd, out, length, offset)) return false;
    // Just the first successful read at offset 0 is kept. It may be shorter than kHeadKept, so
    // headLength has to travel with the buffer.
    if (offset == 0 && !probe.head) {
      probe.headLength = std::min(length, PathProbe::kHeadKept);
      probe.head.reset(new uint8_t[probe.headLength]);
      std::memcpy(probe.head.get(), out, probe.headLength);
    }
    return true;
  };
  std::string why;
  // An unusable image still gives a probe; OpenDiskPath reports this text and returns null.
  if (!ProbeImage(read, uint64_t(probe.st.st_size), probe.metadata, why))
    probe.error = "cannot use '" + path + "': " + why;
  return probe;
}

bool NeedsNbdClient(const PathProbe& probe) { return probe.kind == PathProbe::Kind::NbdUri; }

DiskProbes ProbeDiskPaths(const Options& options) {
  DiskProbes probes;
  probes.nbdMissing = NoNbdClient();
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    const std::string& path = options.diskPaths[size_t(slot)];
    // A slot without a path stays empty, which NeedsNbdClient and the attach both allow for.
    if (!path.empty()) probes.slots[size_t(slot)] = ProbeDiskPath(path);
  }
  return probes;
}

bool NeedsNbdClient(const DiskProbes& probes) {
  for (const std::optional<PathProbe>& probe : probes.slots)
    if (probe && NeedsNbdClient(*probe)) return true;
  return false;
}

std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, PathProbe probe,
                                       uint16_t sectorSize, const std::string& nbdMissing,
                                       std::string& error) {
  // 0 means that no size was asked for.
  const uint16_t bytesPerSector = sectorSize != 0 ? sectorSize : kDefaultSectorSize;
  if (probe.kind == PathProbe::Kind::NbdUri) {
#ifdef PIVLORN_HAVE_LIBNBD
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
  // An NBD URI has no descriptor either, so its case must be settled before this test.
  if (probe.fd < 0) {
    error = "cannot open '" + path + "': " + std::strerror(probe.openErrno);
    return nullptr;
  }
  if (probe.kind == PathProbe::Kind::BlockDevice) {
    // Tests sectorSize, as bytesPerSector no longer tells whether a size was given.
    if (sectorSize != 0) {
      error = "--sector-size does not apply to the block device '" + path +
              "' (its sector size comes from the kernel)";
      return nullptr;
    }
    return BlockDevice::Adopt(path, probe.TakeFd(), probe.st, error);
  }
  if (!probe.error.empty()) {
    error = probe.error;
    return nullptr;
  }
  // Stays valid through the calls below, since TakeFd takes the descriptor and leaves the metadata
  // in probe.
  const ImageMetadata& metadata = probe.metadata;
  if (metadata.format == ImageFormat::Raw) {
    std::unique_ptr<ImageDisk> disk = ImageDisk::Adopt(path, probe.TakeFd(), probe.st, bytesPerSector, error);
    // Passes on the bytes read while probing, once there is a disk to hold them.
    if (disk) disk->KeepHead(std::move(probe.head), probe.headLength);
    return disk;
  }
  std::string why;
  std::unique_ptr<FileDisk> disk = NbdDisk::OpenImage(path, probe.TakeFd(), probe.st, metadata, bytesPerSector, why);
  if (!disk) error = "cannot open '" + path + "' (" + FormatName(metadata.format) + " image): " + why;
  return disk;
}

std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, uint16_t sectorSize,
                                       std::string& error) {
  return OpenDiskPath(path, ProbeDiskPath(path), sectorSize, NoNbdClient(), error);
}

std::optional<pc::LegacyGeometry> GeometryFromSource(const pc::Disk& disk, GeometryFrom from,
                                                   pc::GeometrySource& source) {
  // Size works for disks of every kind, as it needs just the sector count. The choices after Table
  // need an NBD-backed image that records a geometry; no result leaves the decision to the table.
  if (from == GeometryFrom::Size) {
    source = pc::GeometrySource::Size;
    return pc::DeriveLegacyGeometry(nullptr, disk.TotalSectors());
  }
  if (from == GeometryFrom::Table) return std::nullopt;
  const NbdDisk* image = NbdDisk::Of(&disk);
  if (image == nullptr || !image->Metadata().geometry) return std::nullopt;
  const ImageFormat format = image->Metadata().format;
  // Default accepts the recorded geometry of these three formats alone, while a more explicit
  // choice goes on with whatever format records one.
  if (from == GeometryFrom::Default && format != ImageFormat::Vpc && format != ImageFormat::Vmdk &&
      format != ImageFormat::Vdi)
    return std::nullopt;
  // A BIOS reports at most 1024 cylinders, 256 heads and 63 sectors; metadata beyond that
  // leaves the table to decide.
  const MetadataGeometry& g = *image->Metadata().geometry;
  // Heads and sectors out of range reject the whole geometry, because changing them would map
  // sectors to other addresses. Cylinders are clamped instead: 2080 x 16 x 63 becomes 1024 x 16 x
  // 63, and 0 cylinders become 1, but 257 heads give no result.
  if (g.heads < 1 || g.heads > 256 || g.sectors < 1 || g.sectors > 63) return std::nullopt;
  source = pc::GeometrySource::Metadata;
  return pc::LegacyGeometry{uint16_t(std::clamp<uint32_t>(g.cylinders, 1, 1024)), uint16_t(g.heads),
                            uint16_t(g.sectors)};
}

std::string FormatOf(const pc::Disk& disk) {
  if (NbdDisk::All().empty()) return "raw";  // (the search below goes through every layer)
  // Searches below the layers, so the answer is the same before and after the attach. A disk with
  // no NbdDisk in it, such as a block device, is "raw".
  if (const auto* image = FindDisk<const NbdDisk>(const_cast<pc::Disk*>(&disk))) return FormatName(image->Metadata().format);
  return "raw";
}

}  // namespace host
