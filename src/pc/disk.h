// A disk as the emulated BIOS disk service sees it. Backends (memory, image file, block
// device) live in host/; the service in disk_service.h checks ranges and reports status bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pc/disk_status.h"

namespace pc {

class Disk {
 public:
  virtual ~Disk() = default;
  virtual uint64_t TotalSectors() const = 0;
  virtual uint16_t BytesPerSector() const = 0;
  // Function 48h and 08h may be made to fail by a backend (memory disks in tests).
  virtual DiskOutcome QueryExtended() { return kDiskOk; }
  virtual DiskOutcome QueryLegacy() { return kDiskOk; }
  // Transfers of whole sectors; the service has already checked that they lie inside the disk.
  virtual DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) = 0;
  virtual DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) = 0;
};

// The geometry that function 08h reports: cylinders 1..1024, heads 1..256, sectors 0..63.
struct LegacyGeometry {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors = 0;
  bool operator==(const LegacyGeometry&) const = default;
};

// Where a drive's legacy geometry came from: --geometry, the partition table, the size, or
// the image's own metadata.
enum class GeometrySource : uint8_t { Option, Table, Size, Metadata };

// The translation geometry a BIOS derives from sector 0 when the disk is attached: the
// geometry a primary entry's two CHS triples imply, else the end head/sector of a primary
// entry, else LBA-assisted translation by size; cylinders from the total, 1..1024.
// sector0 holds at least 512 bytes, or is null when sector 0 could not be read.
LegacyGeometry DeriveLegacyGeometry(const uint8_t* sector0, uint64_t totalSectors,
                                    GeometrySource* source = nullptr);

// The heads and sectors per track that one 16-byte partition entry's start and end triples
// imply together with its LBA fields; false when they imply none.
bool SolveEntryGeometry(const uint8_t* entry, uint16_t& heads, uint16_t& sectors);

}  // namespace pc
