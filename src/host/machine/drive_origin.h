// What each attached drive stands for on the host, for the host's own reports and lines: an
// image file, a block device, a demo disk or an NBD export, its path and format.
#pragma once
#include <optional>
#include <string>

#include "host/disks/qemu_locks.h"
#include "host/images/image_metadata.h"
#include "pc/disk.h"

namespace host {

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
// The origin of drive 80h + slot as the attach left it (None for a slot out of range).
const DriveOrigin& OriginOf(int slot);
// Kept by the attach: the origin of drive 80h + slot (out of range: ignored), or none at all.
void SetOrigin(int slot, DriveOrigin origin);
void ClearOrigins();
// "image file", "block device", "demo", "NBD export" or "none".
const char* DriveKindName(DriveKind kind);

}  // namespace host
