/*
 * Turns the options into attached disks from one of three sources, tried in this order: --disk
 * paths, demo disks, the host's own disks. Whichever source applies opens or builds its disks and
 * hands each with its origin to AttachSlot, where the geometry is picked and the disk wrapped and
 * attached. AttachDisks forgets the old origins first and checks --geometry last, once the machine
 * shows which drives have a disk.
 */
#include "host/machine/attach.h"

#include "host/disks/block_device.h"
#include "host/disks/disk_layer.h"
#include "host/images/nbd_disk.h"
#include "host/disks/read_only_disk.h"
#include "host/machine/demo_disks.h"
#include "host/machine/own_disks.h"
#include "host/process/drive_name.h"
#include "host/process/streams.h"
#include "pc/machine.h"

namespace host {

namespace {

// The geometry a slot is given before it is attached: --geometry's, else what --geometry-from
// asks of the disk (read before any layer covers it), else none (the table's, at the attach).
std::optional<pc::ChosenGeometry> ChooseGeometry(const Options& options, int slot,
                                                 const pc::Disk& disk) {
  if (const auto& forced = options.geometry[size_t(slot)]) return pc::ChosenGeometry{*forced};
  // This starting value is not used: GeometryFromSource sets source whenever it returns a
  // geometry.
  pc::GeometrySource source = pc::GeometrySource::Option;
  if (const auto chosen = GeometryFromSource(disk, options.geometryFrom, source))
    return pc::ChosenGeometry{*chosen, source};
  return std::nullopt;
}

// Puts the decided disk of a slot on the machine: the read-only wrapper, then the run's layers.
void AttachSlot(const Options& options, const DiskLayers& layers, int slot,
                std::unique_ptr<pc::Disk> disk, DriveOrigin origin) {
  const std::optional<pc::ChosenGeometry> geometry = ChooseGeometry(options, slot, *disk);
  if (options.readOnly) disk = std::make_unique<ReadOnlyDisk>(std::move(disk));
  // The layers go outside the read-only wrapper, so a write meets them first. They also read
  // origin, which must therefore not be moved away until the next line.
  if (layers) disk = layers(slot, origin, std::move(disk));
  SetOrigin(slot, std::move(origin));
  pc::AttachDisk(uint8_t(pc::kFirstDrive + slot), std::move(disk), geometry);
}

bool AttachPaths(const Options& options, DiskProbes& probes, const DiskLayers& layers,
                 std::string& error) {
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    const std::string& path = options.diskPaths[size_t(slot)];
    if (path.empty()) continue;
    std::optional<PathProbe>& probed = probes.slots[size_t(slot)];
    std::unique_ptr<FileDisk> disk =
        OpenDiskPath(path, probed ? std::move(*probed) : ProbeDiskPath(path),
                     options.sectorSize[size_t(slot)], probes.nbdMissing, error);
    // The moved-from probe no longer holds a descriptor. Dropping it makes another attach with the
    // same probes look at the path afresh.
    probed.reset();
    // Slots attached before the failure stay attached.
    if (!disk) return false;
    disk->SetDrive(uint8_t(pc::kFirstDrive + slot));
    // Taken while the disk is still bare, since OriginOfDisk casts the outermost object and a
    // wrapper would hide its type.
    DriveOrigin origin = OriginOfDisk(path, *disk);
    AttachSlot(options, layers, slot, std::move(disk), std::move(origin));
  }
  return true;
}

void AttachDemo(const Options& options, const DiskLayers& layers) {
  for (int slot = 0; slot < pc::kDriveSlots; ++slot)
    if (std::unique_ptr<pc::Disk> disk = DemoDisk(slot))
      AttachSlot(options, layers, slot, std::move(disk),
                 DriveOrigin{DriveKind::Demo, "", "", std::nullopt, "", {}});
}

}  // namespace

void AttachMachineDisks(const Options& options, const DiskLayers& layers,
                        const std::string& sysBlock, const std::string& devices) {
  const std::vector<std::string> names = ListHostDisks(sysBlock);
  // Host disks beyond the last drive slot are left out without a message.
  for (size_t i = 0; i < names.size() && i < size_t(pc::kDriveSlots); ++i) {
    const std::string path = devices + "/" + names[i];
    std::string error, reason;
    std::unique_ptr<BlockDevice> disk = BlockDevice::Open(path, error, &reason);
    if (!disk) {
      HostDiagnostic("cannot open '" + path + "': " + reason + "; skipped");
      // The drive number follows the place in the list, so the disks after a skipped one do not
      // move up: when the second of three fails, the others are 80h and 82h.
      continue;
    }
    disk->SetDrive(uint8_t(pc::kFirstDrive + i));
    AttachSlot(options, layers, int(i), std::move(disk),
               DriveOrigin{DriveKind::BlockDevice, path, "raw", std::nullopt, "", {}});
  }
}

bool AttachDisks(const Options& options, DiskProbes& probes, const DiskLayers& layers,
                 std::string& error) {
  ClearOrigins();
  if (options.diskCount > 0) {
    if (!AttachPaths(options, probes, layers, error)) return false;
  } else if (options.demo) {
    AttachDemo(options, layers);
  } else if (!options.noDisks) {
    AttachMachineDisks(options, layers);
  }
  // Waits until the attaches are done because a drive can lack a disk in several ways. With
  // --demo, a geometry for slot 5 fails here, as DemoDisk(5) is null.
  for (int slot = 0; slot < pc::kDriveSlots; ++slot)
    if (options.geometry[size_t(slot)] && !pc::M().disks[size_t(slot)].disk) {
      error = "--geometry names drive " + DriveDigits(uint8_t(pc::kFirstDrive + slot)) +
              ", which has no disk";
      return false;
    }
  return true;
}

bool AttachDisks(const Options& options, std::string& error) {
  DiskProbes probes = ProbeDiskPaths(options);
  return AttachDisks(options, probes, {}, error);
}

bool AwaitImageChecks(std::string& error) {
  // The first failure ends the loop, so error holds one image's message and later images are not
  // asked.
  for (NbdDisk* image : NbdDisk::All())
    if (!image->AwaitCheck(error)) return false;
  return true;
}

}  // namespace host
