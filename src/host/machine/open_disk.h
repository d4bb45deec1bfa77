// Opening a --disk path: a block device, a raw image file, an emulator image or an NBD URI;
// the geometry and format its metadata tells.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/options.h"
#include "host/disks/file_disk.h"
#include "pc/disk.h"

namespace host {

// nbd://, nbd+unix://, nbds:// or nbds+unix://.
bool IsNbdUri(const std::string& path);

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

}  // namespace host
