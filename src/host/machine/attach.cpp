#include "host/machine/attach.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "host/disks/block_device.h"
#include "host/disks/read_only_disk.h"
#include "host/machine/demo_disks.h"
#include "host/machine/open_disk.h"
#include "host/machine/own_disks.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif
#include "host/process/streams.h"
#include "pc/machine.h"

namespace host {

bool FinishDisks(const std::optional<ChangeTarget>& target, std::vector<std::string>& notes) {
  bool ok = true;
#ifdef PIVLORN_HAVE_NBD
  for (pc::AttachedDisk& attached : pc::M().disks) {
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
  (void)target;
  (void)notes;
#endif
  return ok;
}

void ReleaseDisks() {
  for (pc::AttachedDisk& attached : pc::M().disks) attached.disk.reset();
}

namespace {
std::array<DriveOrigin, pc::kDriveSlots> origins;

DriveKind KindOfPath(const std::string& path) {
  if (IsNbdUri(path)) return DriveKind::NbdExport;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? DriveKind::BlockDevice
                                                             : DriveKind::ImageFile;
}
}  // namespace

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

DriveOrigin OriginOfDisk(const std::string& path, const pc::Disk& disk) {
  DriveOrigin origin{KindOfPath(path), path, FormatOf(disk), std::nullopt, "", {}};
  if (const auto* file = dynamic_cast<const FileDisk*>(&disk)) origin.qemuUse = file->QemuUseAtOpen();
#ifdef PIVLORN_HAVE_NBD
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
  for (size_t i = 0; i < names.size() && i < size_t(pc::kDriveSlots); ++i) {
    const std::string path = devices + "/" + names[i];
    std::string error, reason;
    std::unique_ptr<BlockDevice> disk = BlockDevice::Open(path, error, &reason);
    if (!disk) {
      HostDiagnostic("cannot open '" + path + "': " + reason + "; skipped");
      continue;
    }
    disk->SetDrive(uint8_t(pc::kFirstDrive + i));
    std::optional<pc::LegacyGeometry> chosen;
    pc::GeometrySource source = pc::GeometrySource::Option;
    if (!options.geometry[i]) chosen = GeometryFromSource(*disk, options.geometryFrom, source);
    pc::AttachDisk(uint8_t(pc::kFirstDrive + i), std::move(disk), options.geometry[i] ? options.geometry[i] : chosen);
    if (chosen) pc::M().disks[i].legacySource = source;
    origins[i] = DriveOrigin{DriveKind::BlockDevice, path, "raw", std::nullopt, "", {}};
  }
}

bool AttachDisks(const Options& options, std::string& error) {
  pc::Machine& m = pc::M();
  origins = {};
  if (options.diskCount > 0) {
    for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
      const std::string& path = options.diskPaths[size_t(slot)];
      if (path.empty()) continue;
      std::unique_ptr<FileDisk> disk = OpenDiskPath(path, options.sectorSize[size_t(slot)], error);
      if (!disk) return false;
      std::optional<pc::LegacyGeometry> chosen;
      pc::GeometrySource source = pc::GeometrySource::Option;
      if (!options.geometry[size_t(slot)]) chosen = GeometryFromSource(*disk, options.geometryFrom, source);
      disk->SetDrive(uint8_t(pc::kFirstDrive + slot));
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
    if (forced && !attached.disk) {
      char text[80];
      std::snprintf(text, sizeof text, "--geometry names drive %02x, which has no disk",
                    unsigned(pc::kFirstDrive + slot));
      error = text;
      return false;
    }
    if (forced) {
      attached.legacy = *forced;
      attached.legacySource = pc::GeometrySource::Option;
    } else if (options.demo && options.geometryFrom == GeometryFrom::Size && attached.disk) {
      attached.legacy = pc::DeriveLegacyGeometry(nullptr, attached.disk->TotalSectors());
      attached.legacySource = pc::GeometrySource::Size;
    }
    if (options.readOnly && attached.disk)
      attached.disk = std::make_unique<ReadOnlyDisk>(std::move(attached.disk));
  }
  return true;
}

}  // namespace host
