#include "host/machine/drive_origin.h"

#include <array>

#include "host/disks/block_device.h"
#include "host/disks/file_disk.h"
#include "host/machine/open_disk.h"
#include "host/images/nbd_disk.h"
#include "pc/machine.h"

namespace host {

namespace {
std::array<DriveOrigin, pc::kDriveSlots> origins;

DriveKind KindOfDisk(const std::string& path, const pc::Disk& disk) {
  if (IsNbdUri(path)) return DriveKind::NbdExport;
  return dynamic_cast<const BlockDevice*>(&disk) != nullptr ? DriveKind::BlockDevice : DriveKind::ImageFile;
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
  DriveOrigin origin{KindOfDisk(path, disk), path, FormatOf(disk), std::nullopt, "", {}};
  if (const auto* file = dynamic_cast<const FileDisk*>(&disk)) origin.qemuUse = file->QemuUseAtOpen();
  if (const NbdDisk* image = NbdDisk::Of(&disk)) {
    origin.imageGeometry = image->Metadata().geometry;
    switch (image->Metadata().format) {
      case ImageFormat::Vpc: origin.imageGeometryPlace = "VHD footer"; break;
      case ImageFormat::Vmdk: origin.imageGeometryPlace = "VMDK descriptor"; break;
      case ImageFormat::Vdi: origin.imageGeometryPlace = "VDI header"; break;
      default: break;
    }
  }
  return origin;
}

}  // namespace host
