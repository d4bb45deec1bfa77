/*
 * Finds, opens and attaches the emulated machine's disks, and reports on them afterwards.
 * AttachDisks takes one source, the given paths, the demo disks or the host's own disks, then goes
 * over the slots again for forced geometries and the read-only layer. OpenDiskPath picks the disk
 * class from the kind of path and the probed image format. Slot i is drive kFirstDrive + i
 * throughout, and the origins table, filled while attaching, keeps what each slot stands for.
 */
#include "host/host_disks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control/main_sequence.h"
#include "host/block_device.h"
#include "host/demo_disks.h"
#include "host/file_disk.h"
#include "host/image_disk.h"
#include "host/image_metadata.h"
#include "host/nbd_handover.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/nbd_disk.h"
#endif
#include "host/streams.h"
#include "pc/machine.h"

namespace host {

namespace {

// With a start of 0, rfind can match only at the beginning, so the rest of the text is not
// searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsNbdUri(const std::string& path) {
  return StartsWith(path, "nbd://") || StartsWith(path, "nbd+unix://") || StartsWith(path, "nbds://") ||
         StartsWith(path, "nbds+unix://");
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A size that cannot be opened or parsed counts as 0, which makes IsDisk leave the device out.
uint64_t SysSize(const std::string& entry) {
  FILE* file = std::fopen((entry + "/size").c_str(), "re");
  if (file == nullptr) return 0;
  unsigned long long sectors = 0;
  if (std::fscanf(file, "%llu", &sectors) != 1) sectors = 0;
  std::fclose(file);
  return sectors;
}

bool IsDisk(const std::string& sysBlock, const std::string& name) {
  // Matched as prefixes, so "md" drops md0 and md127 alike.
  static const char* const kSkipped[] = {"ram", "zram", "dm-", "md", "sr", "fd", "nbd", "zd"};
  for (const char* prefix : kSkipped)
    if (StartsWith(name, prefix)) return false;
  const std::string entry = sysBlock + "/" + name;
  // An unbound loop device is still listed in sysfs, but has no backing_file entry.
  if (StartsWith(name, "loop") && !Exists(entry + "/loop/backing_file")) return false;
  return SysSize(entry) > 0;
}

// Runs of letters, of digits, and single other characters.
std::vector<std::string> Runs(const std::string& name) {
  // "nvme0n1" becomes "nvme", "0", "n", "1". No run is empty, which lets HostDiskBefore look at
  // the first character of each.
  std::vector<std::string> runs;
  for (size_t i = 0; i < name.size();) {
    size_t j = i + 1;
    // The casts keep a character with its high bit set from reaching isalpha or isdigit as a
    // negative value, which is undefined.
    const auto kind = [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) ? 1 : std::isdigit(static_cast<unsigned char>(c)) ? 2 : 3;
    };
    if (kind(name[i]) != 3)
      while (j < name.size() && kind(name[j]) == kind(name[i])) ++j;
    runs.push_back(name.substr(i, j - i));
    i = j;
  }
  return runs;
}

}  // namespace

// The first run that differs decides. When one name's runs all match the start of the other's, the
// shorter name comes first: sda before sda1.
bool HostDiskBefore(const std::string& a, const std::string& b) {
  const std::vector<std::string> ra = Runs(a), rb = Runs(b);
  for (size_t i = 0; i < ra.size() && i < rb.size(); ++i) {
    const std::string &x = ra[i], &y = rb[i];
    if (x == y) continue;
    const bool digits = std::isdigit(static_cast<unsigned char>(x[0])) && std::isdigit(static_cast<unsigned char>(y[0]));
    // Numbers by value; the letters of one kind of disk (sdz, sdaa) by length first.
    const bool sameKind = i == 0 && x.size() >= 2 && y.size() >= 2 && x.compare(0, 2, y, 0, 2) == 0;
    if (digits) {
      // Drops leading zeros but keeps the last digit, so "000" becomes "0". Comparing length and
      // then text orders numbers too long for an integer type: "9" comes before "10" because it is
      // shorter.
      const std::string xs = x.substr(std::min(x.find_first_not_of('0'), x.size() - 1));
      const std::string ys = y.substr(std::min(y.find_first_not_of('0'), y.size() - 1));
      if (xs.size() != ys.size()) return xs.size() < ys.size();
      if (xs != ys) return xs < ys;
      // Equal values with different zeros, such as "1" and "01", still need an order, or std::sort
      // would take two different names as equivalent.
      return x.size() < y.size();
    }
    // sdz and sdaa share "sd", so the three-letter run comes first; plain text order would put
    // sdaa ahead. sda and vda differ in their first two letters and fall through to text order.
    if (sameKind && x.size() != y.size()) return x.size() < y.size();
    return x < y;
  }
  return ra.size() < rb.size();
}

std::vector<std::string> ListHostDisks(const std::string& sysBlock) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(sysBlock.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      if (IsDisk(sysBlock, name)) names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order, and the position in this list becomes the drive number.
  std::sort(names.begin(), names.end(), HostDiskBefore);
  return names;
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
    // Tests the argument, not bytesPerSector, which no longer tells an explicit size from the
    // default.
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
  // This fstat refills st from the opened file, so the size given to the probe belongs to the file
  // being read, even if the path has changed since the stat above.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string why;
    // The reader borrows fd, so it must not be used after the close below; the disk classes are
    // given the path, not this descriptor.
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
  // A path that could not be opened, or is not a regular file, was not probed and arrives here
  // with metadata as constructed.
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

// Whenever source is left untouched the result is nullopt, so callers read source only when they
// got a geometry.
std::optional<pc::LegacyGeometry> GeometryFromSource(const pc::Disk& disk, GeometryFrom from,
                                                   pc::GeometrySource& source) {
  if (from == GeometryFrom::Size) {
    source = pc::GeometrySource::Size;
    // The null first argument leaves the sector count as the only input.
    return pc::DeriveLegacyGeometry(nullptr, disk.TotalSectors());
  }
  if (from == GeometryFrom::Table) return std::nullopt;
#ifdef PIVLORN_HAVE_NBD
  const auto* image = dynamic_cast<const NbdDisk*>(&disk);
  if (image == nullptr || !image->Metadata().geometry) return std::nullopt;
  const ImageFormat format = image->Metadata().format;
  // By default only these three formats have their recorded geometry used; an explicit request for
  // metadata takes it from whichever format recorded one.
  if (from == GeometryFrom::Default && format != ImageFormat::Vpc && format != ImageFormat::Vmdk &&
      format != ImageFormat::Vdi)
    return std::nullopt;
  // A BIOS reports at most 1024 cylinders, 256 heads and 63 sectors; metadata beyond that
  // leaves the table to decide.
  const MetadataGeometry& g = *image->Metadata().geometry;
  if (g.heads < 1 || g.heads > 256 || g.sectors < 1 || g.sectors > 63) return std::nullopt;
  // Heads and sectors out of range were refused above, but cylinders are clamped: 16383 x 16 x 63
  // is reported as 1024 x 16 x 63, and 0 cylinders become 1.
  source = pc::GeometrySource::Metadata;
  return pc::LegacyGeometry{uint16_t(std::clamp<uint32_t>(g.cylinders, 1, 1024)), uint16_t(g.heads),
                            uint16_t(g.sectors)};
#else
  return std::nullopt;
#endif
}

std::optional<std::pair<uint16_t, uint16_t>> OperationTarget() {
  // Keeps the table index below within 1 to 7.
  if (control::Operation < 1 || control::Operation > 7) return std::nullopt;
  const control::OperationGeometry& g = control::OperationTable[control::Operation];
  if (g.heads == 0 || g.sectors == 0) return std::make_pair(uint16_t(255), uint16_t(63));
  return std::make_pair(g.heads, g.sectors);
}

// A failure on one image does not stop the loop, so the images after it are finished too. Its
// error joins the notes and only the result turns false.
bool FinishDisks(std::vector<std::string>& notes) {
  bool ok = true;
#ifdef PIVLORN_HAVE_NBD
  const std::optional<std::pair<uint16_t, uint16_t>> target = OperationTarget();
  for (pc::AttachedDisk& attached : pc::M().disks) {
    // AttachDisks may have put a ReadOnlyDisk around the image, so a cast of the outer object
    // would miss it.
    auto* image = FindDisk<NbdDisk>(attached.disk.get());
    if (image == nullptr) continue;
    std::string note, error;
    if (!image->Finish(target, note, error)) {
      notes.push_back(error);
      ok = false;
    } else if (!note.empty()) {
      notes.push_back(note);
    }
  }
#else
  (void)notes;
#endif
  return ok;
}

// Only the disk objects are destroyed; the rest of each slot and the origins table stay as they
// were.
void ReleaseDisks() {
  for (pc::AttachedDisk& attached : pc::M().disks) attached.disk.reset();
}

namespace {
std::array<DriveOrigin, pc::kDriveSlots> origins;

// Tests for a URI before calling stat, as OpenDiskPath does. A path that stat cannot reach counts
// as an image file.
DriveKind KindOfPath(const std::string& path) {
  if (IsNbdUri(path)) return DriveKind::NbdExport;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? DriveKind::BlockDevice
                                                             : DriveKind::ImageFile;
}
}  // namespace

// The result refers into the origins table, so a later AttachDisks changes what it shows. A slot
// out of range gets a static empty entry, which keeps the reference valid.
const DriveOrigin& OriginOf(int slot) {
  static const DriveOrigin none;
  return slot >= 0 && slot < pc::kDriveSlots ? origins[size_t(slot)] : none;
}

const char* DriveKindName(DriveKind kind) {
  switch (kind) {
    case DriveKind::ImageFile: return "image file";
    case DriveKind::BlockDevice: return "block device";
    case DriveKind::Demo: return "demo";
    case DriveKind::NbdExport: return "NBD export";
    case DriveKind::None: break;
  }
  return "none";
}

std::string FormatOf(const pc::Disk& disk) {
#ifdef PIVLORN_HAVE_NBD
  // The const_cast only fits FindDisk's parameter; the disk found is read through a const pointer.
  if (const auto* image = FindDisk<const NbdDisk>(const_cast<pc::Disk*>(&disk))) return FormatName(image->Metadata().format);
#endif
  (void)disk;
  return "raw";
}

DriveOrigin OriginOfDisk(const std::string& path, const pc::Disk& disk) {
  DriveOrigin origin{KindOfPath(path), path, FormatOf(disk), std::nullopt, ""};
#ifdef PIVLORN_HAVE_NBD
  // A direct cast is enough for AttachDisks, which calls this before any read-only layer is put
  // on.
  if (const auto* image = dynamic_cast<const NbdDisk*>(&disk)) {
    origin.imageGeometry = image->Metadata().geometry;
    switch (image->Metadata().format) {
      case ImageFormat::Vpc: origin.imageGeometryPlace = "VHD footer"; break;
      case ImageFormat::Vmdk: origin.imageGeometryPlace = "VMDK descriptor"; break;
      case ImageFormat::Vdi: origin.imageGeometryPlace = "VDI header"; break;
      default: break;
    }
  }
#endif
  return origin;
}

void AttachMachineDisks(const Options& options, const std::string& sysBlock, const std::string& devices) {
  const std::vector<std::string> names = ListHostDisks(sysBlock);
  // The index counts names, not disks opened: if sdb fails among sda, sdb and sdc, sdc still gets
  // kFirstDrive + 2 and the slot between stays empty.
  for (size_t i = 0; i < names.size() && i < size_t(pc::kDriveSlots); ++i) {
    const std::string path = devices + "/" + names[i];
    std::string error, reason;
    std::unique_ptr<BlockDevice> disk = BlockDevice::Open(path, error, &reason);
    if (!disk) {
      HostDiagnostic("cannot open '" + path + "': " + reason + "; skipped");
      continue;
    }
    // The drive number and the geometry must be settled before the move into AttachDisk, which
    // leaves disk null.
    disk->SetDrive(uint8_t(pc::kFirstDrive + i));
    std::optional<pc::LegacyGeometry> chosen;
    pc::GeometrySource source = pc::GeometrySource::Option;
    if (!options.geometry[i]) chosen = GeometryFromSource(*disk, options.geometryFrom, source);
    pc::AttachDisk(uint8_t(pc::kFirstDrive + i), std::move(disk), options.geometry[i] ? options.geometry[i] : chosen);
    // Marks only a geometry chosen here; AttachDisks marks one forced by --geometry in its last
    // loop.
    if (chosen) pc::M().disks[i].legacySource = source;
    origins[i] = DriveOrigin{DriveKind::BlockDevice, path, "raw", std::nullopt, ""};
  }
}

bool AttachDisks(const Options& options, std::string& error) {
  pc::Machine& m = pc::M();
  // Clears what an earlier call recorded, so slots left empty this time report no origin.
  origins = {};
  if (options.diskCount > 0) {
    for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
      const std::string& path = options.diskPaths[size_t(slot)];
      // Slots may be given with gaps; a path's slot, not its rank among the paths, sets its drive
      // number.
      if (path.empty()) continue;
      std::unique_ptr<FileDisk> disk = OpenDiskPath(path, options.sectorSize[size_t(slot)], error);
      // Disks attached in earlier slots stay attached when this returns.
      if (!disk) return false;
      std::optional<pc::LegacyGeometry> chosen;
      pc::GeometrySource source = pc::GeometrySource::Option;
      if (!options.geometry[size_t(slot)]) chosen = GeometryFromSource(*disk, options.geometryFrom, source);
      disk->SetDrive(uint8_t(pc::kFirstDrive + slot));
      // Taken while disk is still owned here, since the move below empties the pointer.
      DriveOrigin origin = OriginOfDisk(path, *disk);
      pc::AttachDisk(uint8_t(pc::kFirstDrive + slot), std::move(disk),
                     options.geometry[size_t(slot)] ? options.geometry[size_t(slot)] : chosen);
      if (chosen) m.disks[size_t(slot)].legacySource = source;
      origins[size_t(slot)] = origin;
    }
  } else if (options.demo) {
    AttachDemoDisks();
    for (int slot = 0; slot < pc::kDriveSlots; ++slot)
      if (m.disks[size_t(slot)].disk) origins[size_t(slot)].kind = DriveKind::Demo;
  } else if (!options.noDisks) {
    AttachMachineDisks(options);
  }
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    pc::AttachedDisk& attached = m.disks[size_t(slot)];
    const auto& forced = options.geometry[size_t(slot)];
    // Also reached when one of the host's own disks was skipped because it could not be opened, so
    // a forced geometry for that drive ends in this error.
    if (forced && !attached.disk) {
      char text[80];
      std::snprintf(text, sizeof text, "--geometry names drive %02x, which has no disk",
                    unsigned(pc::kFirstDrive + slot));
      error = text;
      return false;
    }
    // Covers the demo disks too, which were attached without seeing the options.
    if (forced) {
      attached.legacy = *forced;
      attached.legacySource = pc::GeometrySource::Option;
    } else if (options.demo && options.geometryFrom == GeometryFrom::Size && attached.disk) {
      attached.legacy = pc::DeriveLegacyGeometry(nullptr, attached.disk->TotalSectors());
      attached.legacySource = pc::GeometrySource::Size;
    }
    // The layer goes on last, once the origin and geometry have been taken from the bare disk.
    if (options.readOnly && attached.disk)
      attached.disk = std::make_unique<ReadOnlyDisk>(std::move(attached.disk));
  }
  return true;
}

// With ten sectors, the first eight are listed and the line ends in " and 2 more".
std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas) {
  char label[16];
  std::snprintf(label, sizeof label, "drive %02xh", unsigned(drive));
  std::string line = std::string(label) + " '" + path + "': wrote sectors ";
  constexpr size_t kShown = 8;
  for (size_t i = 0; i < lbas.size() && i < kShown; ++i) line += (i > 0 ? ", " : "") + std::to_string(lbas[i]);
  if (lbas.size() > kShown) line += " and " + std::to_string(lbas.size() - kShown) + " more";
  return line;
}

std::vector<std::string> WrittenSectorsLines(const std::function<std::string(uint8_t drive)>& suffix) {
  std::vector<const FileDisk*> written;
  for (const FileDisk* disk : FileDisk::All())
    if (disk->Drive() != 0 && !disk->Written().empty()) written.push_back(disk);
  // Orders the lines by drive number, whatever order All() yields.
  std::sort(written.begin(), written.end(),
            [](const FileDisk* a, const FileDisk* b) { return a->Drive() < b->Drive(); });
  std::vector<std::string> lines;
  for (const FileDisk* disk : written)
    lines.push_back(WrittenSectorsLine(disk->Drive(), disk->Path(), disk->Written()) +
                    (suffix ? suffix(disk->Drive()) : std::string()));
  return lines;
}

}  // namespace host
