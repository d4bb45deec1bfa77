// The geometry that each layer of a disk claims, side by side: the BIOS's legacy C/H/S, the
// geometry an emulator image's own metadata records, the
// geometry the CHS triples of the MBR and of every EBR imply (and whether each triple names
// its LBA under the BIOS geometry), and the heads, sectors per track and hidden sectors of
// every FAT and NTFS boot sector and of its backup. Reads only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/machine/drive_origin.h"
#include "pc/disk.h"

namespace host {

struct CheckTriple {
  uint16_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;  // as stored, 1-based
  bool matches = false;  // names its LBA under the BIOS geometry (or is the expected triple)
  // The triple that names the LBA: its own address, or past cylinder 1022 the geometry's last
  // address 1023 / heads - 1 / sectors.
  uint16_t expectedCylinder = 0;
  uint8_t expectedHead = 0, expectedSector = 0;
  bool expectedBeyond = false;  // the LBA lies past cylinder 1022
};

// One layer's claim. Heads and sectors are what the layer says (implied, for a table entry).
struct CheckLayer {
  enum class Kind { Bios, ImageMetadata, TableEntry, BootSector, BackupBootSector, OtherSector };
  Kind kind = Kind::Bios;
  std::string name;     // "MBR slot 0", "EBR at 69632 entry 0", "slot 0 FAT16 boot sector"
  std::string system;   // "FAT12", "FAT16", "FAT32", "NTFS", "exFAT", or the table entry's type
  uint64_t lba = 0;     // the sector the layer was read from
  uint64_t partitionStart = 0;  // table entries and boot sectors: the partition's first LBA
  uint64_t partitionSectors = 0;
  std::optional<uint16_t> heads, sectors;
  std::optional<uint32_t> hidden;
  std::optional<CheckTriple> start, end;  // table entries
  std::string note;
};

struct DriveCheck {
  uint8_t drive = 0;
  DriveOrigin origin;
  uint64_t totalSectors = 0;
  uint16_t bytesPerSector = 0;
  pc::LegacyGeometry bios;
  pc::GeometrySource biosSource = pc::GeometrySource::Size;
  std::vector<CheckLayer> layers;
  std::vector<std::string> disagreements;  // each a sentence without the drive
  std::vector<std::string> errors;         // sectors that could not be read
  std::vector<std::string> notes;          // what else a reader should know, each a sentence
};

// Checks every attached drive.
std::vector<DriveCheck> CheckAllDrives();
// The side-by-side text, every line beginning "pivlorn: ".
std::string CheckText(const std::vector<DriveCheck>& drives);
// 0 when every layer of every drive agrees, 1 when something disagrees, 2 on a read error.
int CheckExitCode(const std::vector<DriveCheck>& drives);

}  // namespace host
