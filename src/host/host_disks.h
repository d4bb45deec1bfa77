// Putting disks on the emulated machine from the host options: --disk paths (image files or
// block devices), the demo disks, or the machine's own whole disks; --geometry, --read-only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "host/disk_layer.h"
#include "host/file_disk.h"
#include "host/image_metadata.h"
#include "host/options.h"
#include "pc/disk.h"

namespace host {

// Opens a path as a block device, a raw image file, an emulator image (qcow2, VHD, VHDX,
// VMDK, VDI; served by qemu-nbd) or an NBD URI (sectorSize 0: 512). Null with error.
std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, uint16_t sectorSize, std::string& error);

// The legacy geometry --geometry-from asks of a disk (with where it came from in source),
// or nullopt for the partition table's.
std::optional<pc::LegacyGeometry> GeometryFromSource(const pc::Disk& disk, GeometryFrom from,
                                                   pc::GeometrySource& source);
// The format of a disk's image: "raw" for raw images, block devices and NBD exports, else
// "qcow2", "vpc", "vhdx", "vmdk" or "vdi".
std::string FormatOf(const pc::Disk& disk);

// The heads and sectors the run's chosen change writes (255 x 63 for the all-LBA form), or
// nullopt before a change has been chosen.
std::optional<std::pair<uint16_t, uint16_t>> OperationTarget();

// At the end of the run: ends the image servers and brings the metadata geometry of each
// image whose sector 0 was rewritten in step with it (the target of the operation chosen).
// notes receives the lines to show (what was set, what failed); false when it failed for a disk.
bool FinishDisks(std::vector<std::string>& notes);
// Detaches every disk (ending their servers); for endings that do not finish them.
void ReleaseDisks();

// The names (as in /dev) of the whole disks under sysBlock, in the order a BIOS numbers them
// (sda, sdb, ..., sdz, sdaa; nvme0n1 before nvme1n1), without loop devices that have no
// backing file, RAM disks, device-mapper, software RAID, optical and empty devices.
std::vector<std::string> ListHostDisks(const std::string& sysBlock = "/sys/block");
// The order of ListHostDisks: true when a comes before b.
bool HostDiskBefore(const std::string& a, const std::string& b);

// A disk that refuses every write with status 03h.
class ReadOnlyDisk : public pc::Disk, public DiskLayer {
 public:
  explicit ReadOnlyDisk(std::unique_ptr<pc::Disk> inner) : inner_(std::move(inner)) {}
  pc::Disk* Below() const override { return inner_.get(); }
  uint64_t TotalSectors() const override { return inner_->TotalSectors(); }
  uint16_t BytesPerSector() const override { return inner_->BytesPerSector(); }
  pc::DiskOutcome QueryExtended() override { return inner_->QueryExtended(); }
  pc::DiskOutcome QueryLegacy() override { return inner_->QueryLegacy(); }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override {
    return inner_->Read(lba, count, out);
  }
  pc::DiskOutcome Write(uint64_t, uint32_t, const uint8_t*) override {
    return pc::DiskFailure(pc::kStatusWriteProtected);
  }

 private:
  std::unique_ptr<pc::Disk> inner_;
};

// What an attached drive stands for on the host, for the host's own reports.
enum class DriveKind { None, ImageFile, BlockDevice, Demo, NbdExport };
struct DriveOrigin {
  DriveKind kind = DriveKind::None;
  std::string path;    // empty for demo disks; the URI of an NBD export
  std::string format;  // FormatOf() the disk; empty for demo disks
  // The geometry the image's own metadata records (VHD footer, VMDK descriptor, VDI header),
  // as it was when the disk was attached; where it is kept ("VHD footer", ...).
  std::optional<MetadataGeometry> imageGeometry;
  std::string imageGeometryPlace;
};
// The origin of a disk about to be attached from path: its kind, format and image geometry.
DriveOrigin OriginOfDisk(const std::string& path, const pc::Disk& disk);
// The origin of drive 80h + slot as AttachDisks left it (None for a slot out of range).
const DriveOrigin& OriginOf(int slot);
// "image file", "block device", "demo", "NBD export" or "none".
const char* DriveKindName(DriveKind kind);

// Attaches the disks the options ask for. False with error when a --disk cannot be opened
// or a --geometry names a drive that has no disk.
bool AttachDisks(const Options& options, std::string& error);
// The machine's own whole disks (ListHostDisks of sysBlock, opened in devices) from 80h on, in
// order; one that cannot be opened leaves its drive without a disk, after the line
// "pivlorn: cannot open 'PATH': REASON; skipped".
void AttachMachineDisks(const Options& options, const std::string& sysBlock = "/sys/block",
                        const std::string& devices = "/dev");

// "drive 80h 'PATH': wrote sectors 0, 2048, 2054": the sectors in the order written, the
// first eight, then "and N more".
std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas);
// That line (without "pivlorn: ") for every drive attached by AttachDisks whose image file or
// device was written, in drive order; suffix (when given) adds what it returns for the drive.
std::vector<std::string> WrittenSectorsLines(const std::function<std::string(uint8_t drive)>& suffix = {});

}  // namespace host
