#include "geometry/chs_recompute.h"

#include "disk/geometry_math.h"
#include "partition/partition_table.h"

namespace geometry {

namespace {

// 1024 x 255 x 63: a start at or beyond it keeps the beyond-CHS form.
constexpr uint32_t kChsStartLimit = 16450560;
constexpr uint32_t kFirstBeyondCylinder = 1023;
// The beyond-CHS form when no geometry can be divided by: 1023/254/63.
constexpr uint8_t kBeyondHead = 254;
constexpr uint16_t kBeyondCylSec = 0xFFFF;

// Writes head and packed cylinder/sector of lba when its cylinder is below 1023; otherwise
// leaves the fields alone and returns false.
bool ComputeTriple(uint32_t lba, uint16_t hs, uint16_t sectors, uint8_t& head, uint16_t& cylSec) {
  const uint32_t cylinder = lba / hs;
  if (cylinder >= kFirstBeyondCylinder) return false;
  const uint32_t rem = lba % hs;
  head = uint8_t(rem / sectors);
  cylSec = disk::PackCylinderSector(uint16_t(cylinder), uint16_t(rem % sectors));
  return true;
}

// The CHS or LBA variant of a type, by whether the end could be written in CHS.
uint8_t TypeVariant(uint8_t type, bool endComputed) {
  if (endComputed) {
    switch (type) {
      case 0x0C: return 0x0B;
      case 0x0E: return 0x06;
      case 0x0F: return 0x05;
      default: return type;
    }
  }
  switch (type) {
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x06: return 0x0E;
    case 0x0B: return 0x0C;
    case 0x05: return 0x0F;
    default: return type;
  }
}

}  // namespace

void RecomputeEntryChs(int slot, uint16_t heads, uint16_t sectors) {
  partition::PartitionEntry* entry = partition::EntryView[slot];
  const uint16_t hs = uint16_t(heads * sectors);

  uint8_t startHead = kBeyondHead, endHead = kBeyondHead;
  uint16_t startCylSec = kBeyondCylSec, endCylSec = kBeyondCylSec;
  bool endComputed = false;

  // A zero geometry cannot be divided by; both triples then keep 1023/254/63.
  if (hs != 0 && sectors != 0) {
    // Beyond cylinder 1022 a triple names the last CHS address of the geometry, so that a BIOS
    // reading heads and sectors from an end triple finds heads x sectors there.
    startHead = endHead = uint8_t(heads - 1);
    startCylSec = endCylSec = disk::PackCylinderSector(kFirstBeyondCylinder, uint16_t(sectors - 1));
    const uint32_t start = entry->startLba;
    if (start < kChsStartLimit) ComputeTriple(start, hs, sectors, startHead, startCylSec);
    // An end past sector 2^32 - 1 has no 32-bit LBA, let alone a CHS address.
    const uint64_t last = uint64_t(start) + entry->sectorCount - 1;
    if (last <= 0xFFFFFFFFu)
      endComputed = ComputeTriple(uint32_t(last), hs, sectors, endHead, endCylSec);
  }

  entry->startHead = startHead;
  entry->startCylSec = startCylSec;
  entry->endHead = endHead;
  entry->endCylSec = endCylSec;
  entry->type = TypeVariant(entry->type, endComputed);
}

}  // namespace geometry
