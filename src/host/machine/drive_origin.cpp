/*
 * Keeps one record per drive slot of where its disk came from, in a single array behind OriginOf,
 * SetOrigin and ClearOrigins. OriginOfDisk builds a record from the path and the newly opened
 * disk, and the attach stores it. OriginOf returns a reference into the array, so a later
 * SetOrigin or ClearOrigins changes what its holder sees.
 */
#include "host/machine/drive_origin.h"

#include <sys/stat.h>

#include <array>

#include "host/disks/file_disk.h"
#include "host/machine/open_disk.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif
#include "pc/machine.h"

namespace host {

namespace {
std::array<DriveOrigin, pc::kDriveSlots> origins;

DriveKind KindOfPath(const std::string& path) {
  if (IsNbdUri(path)) return DriveKind::NbdExport;
  struct stat st {};
  // stat follows links, so a link to a block device counts as one. A path that stat fails on
  // counts as an image file.
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? DriveKind::BlockDevice
                                                             : DriveKind::ImageFile;
}
}  // namespace

const DriveOrigin& OriginOf(int slot) {
  static const DriveOrigin none;
  return slot >= 0 && slot < pc::kDriveSlots ? origins[size_t(slot)] : none;
}

void SetOrigin(int slot, DriveOrigin origin) {
  if (slot >= 0 && slot < pc::kDriveSlots) origins[size_t(slot)] = std::move(origin);
}

void ClearOrigins() { origins = {}; }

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

DriveOrigin OriginOfDisk(const std::string& path, const pc::Disk& disk) {
  DriveOrigin origin{KindOfPath(path), path, FormatOf(disk), std::nullopt, "", {}};
  // These casts see the outermost object only, so disk has to come without layers over it.
  if (const auto* file = dynamic_cast<const FileDisk*>(&disk)) origin.qemuUse = file->QemuUseAtOpen();
#ifdef PIVLORN_HAVE_NBD
  if (const auto* image = dynamic_cast<const NbdDisk*>(&disk)) {
    origin.imageGeometry = image->Metadata().geometry;
    switch (image->Metadata().format) {
      case ImageFormat::Vpc: origin.imageGeometryPlace = "VHD footer"; break;
      case ImageFormat::Vmdk: origin.imageGeometryPlace = "VMDK descriptor"; break;
      case ImageFormat::Vdi: origin.imageGeometryPlace = "VDI header"; break;
      // Another format may still have set imageGeometry; its place then stays empty.
      default: break;
    }
  }
#endif
  return origin;
}

}  // namespace host
