// The facts the status report shows, per drive and partition, as numbers and texts for the
// host's machine-readable reports. Gathered through the program's own read-only functions
// (scan, classification, partition table model) on the attached disks; nothing is written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/mbr_layout.h"
#include "host/machine/drive_origin.h"
#include "pc/disk.h"

namespace host {

// A CHS triple as stored (the sector field 1..63, 0 when the field holds 0).
using ChsTriple = disk::ChsTriple;

// The cylinder-boundary tests of the /c mode for a primary entry.
struct PrimaryCylinderTests {
  bool startOnCylinder = false;  // "OK" / "NG"
  bool endOnCylinder = false;
  uint32_t startCylinder = 0;
  uint32_t endCylinder = 0;
};

struct LogicalFacts {
  int index = 0;  // in the chain, as listed
  uint8_t type = 0;
  uint32_t ebrLba = 0;
  uint32_t startLba = 0;
  uint32_t endLba = 0;  // one past the last sector
  uint32_t megabytes = 0;
  // The /c tests: "CylOK", "TrkOK" (start only) or "CylNG"; empty without a BIOS geometry.
  std::string ebrTest, startTest, endTest;
};

struct PrimaryFacts {
  int index = 0;  // Partition[index] of the listing (entries in start order)
  int slot = 0;   // the slot 0..3 in sector 0
  uint8_t type = 0;
  std::string typeName;  // the listing's name without its trailing blanks
  uint8_t bootIndicator = 0;
  bool active = false;
  bool extended = false;
  char marker = ' ';  // 'A', 'X' or ' '
  uint32_t startLba = 0;
  uint32_t sectorCount = 0;
  uint32_t megabytes = 0;
  ChsTriple startChs, endChs;
  bool beyondChs = false;  // the start field is FFFF: /c shows the cylinder tests
  std::optional<PrimaryCylinderTests> cylinderTests;  // none without a BIOS geometry
  std::vector<LogicalFacts> logical;
};

struct DriveFacts {
  uint8_t drive = 0;
  DriveOrigin origin;
  bool usable = false;
  std::string problem;  // "Inaccessible" or "MBR I/O error" when not usable
  uint64_t totalSectors = 0;
  uint16_t bytesPerSector = 0;
  uint32_t megabytes = 0, gigabytes = 0;
  pc::LegacyGeometry legacy;
  pc::GeometrySource legacySource = pc::GeometrySource::Size;
  uint16_t formatFlags = 0;
  std::string kindLabel;      // four characters, as the report shows it
  std::string signatureText;  // eight characters, as the report shows it
  uint32_t signature = 0;     // bytes 440-443 of sector 0, little-endian
  bool listsPartitions = false;
  std::string reason;  // why no partitions are listed, as the report words it
  std::vector<PrimaryFacts> primary;
};

// The facts of every attached drive, in drive order. Runs the drive scan: call once per run.
std::vector<DriveFacts> GatherDriveFacts();

// "option", "partition table", "size" or "image metadata".
const char* GeometrySourceName(pc::GeometrySource source);

}  // namespace host
