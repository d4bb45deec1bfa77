#include "host/undo/change_plan.h"

#include <cstring>
#include <map>

#include "disk/mbr_layout.h"

namespace host {

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

bool OemName(const uint8_t* sector, const char* name) { return std::memcmp(sector + 3, name, 8) == 0; }

// The types whose boot sector the change patches.
bool PatchedType(uint8_t type) {
  switch (type) {
    case 0x07: case 0x0B: case 0x0C: case 0x01: case 0x1C: case 0x0E: case 0x06: return true;
    default: return false;
  }
}

// A sector that holds the geometry fields: the boot signature and a bytes-per-sector field
// that is a power of two from 512 to 4096.
bool BootSector(const uint8_t* sector) {
  if (!disk::HasBootSignature(sector)) return false;
  const uint16_t bytes = Le16(sector + 0x0B);
  return bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0;
}

// Where the file system keeps its copy of the boot sector, as an offset in the partition.
bool CopyOffset(const uint8_t* boot, uint64_t partitionSectors, uint64_t& offset) {
  if (OemName(boot, "NTFS    ")) {
    offset = Le64(boot + 0x28);
    return offset != 0 && offset < partitionSectors;
  }
  const uint16_t sectorsPerFat16 = Le16(boot + 0x16), reserved = Le16(boot + 0x0E), copy = Le16(boot + 0x32);
  if (sectorsPerFat16 != 0 || copy == 0 || copy == 0xFFFF || copy >= reserved) return false;
  offset = copy;
  return true;
}

void Patch(std::vector<uint8_t>& sector, uint16_t heads, uint16_t sectors) {
  sector[0x18] = uint8_t(sectors);
  sector[0x19] = uint8_t(sectors >> 8);
  sector[0x1A] = uint8_t(heads);
  sector[0x1B] = uint8_t(heads >> 8);
}

}  // namespace

int MostChangeSectors(const std::vector<uint8_t>& sector0) {
  int most = 1;
  for (int slot = 0; sector0.size() >= 512 && slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* entry = sector0.data() + disk::EntryOffset(slot);
    if (Le32(entry + disk::kEntryStartLba) != 0 && Le32(entry + disk::kEntrySectorCount) != 0) most += 2;
  }
  return most;
}

std::vector<PlannedSector> PlanBootSectorWrites(pc::Disk& disk, const std::vector<uint8_t>& sector0, uint16_t heads,
                                                uint16_t sectors) {
  std::vector<PlannedSector> plan;
  const size_t size = disk.BytesPerSector();
  if (sector0.size() < 512 || size != 512) return plan;
  const uint64_t total = disk.TotalSectors();
  // What the disk holds as the change goes on: its own bytes, or those planned before.
  std::map<uint64_t, size_t> planned;
  const auto read = [&](uint64_t lba, std::vector<uint8_t>& out) {
    const auto at = planned.find(lba);
    if (at != planned.end()) {
      out = plan[at->second].after;
      return true;
    }
    out.resize(size);
    return !disk.Read(lba, 1, out.data()).carry;
  };
  const auto write = [&](uint64_t lba, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    if (before == after) return;
    const auto at = planned.find(lba);
    if (at != planned.end()) {
      plan[at->second].after = after;
      return;
    }
    planned[lba] = plan.size();
    plan.push_back({lba, before, after});
  };
  for (int slot = 0; slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* entry = sector0.data() + disk::EntryOffset(slot);
    const uint32_t start = Le32(entry + disk::kEntryStartLba), count = Le32(entry + disk::kEntrySectorCount);
    const uint8_t type = entry[disk::kEntryType];
    if (start == 0 || count == 0 || type == 0 || start >= total) continue;
    std::vector<uint8_t> boot;
    if (!read(start, boot)) break;  // the change ends at a boot sector it cannot read
    if (OemName(boot.data(), "EXFAT   ") || !PatchedType(type) || !BootSector(boot.data())) continue;
    uint64_t offset = 0;
    std::vector<uint8_t> copy;
    bool copyMatches = false;
    const uint64_t copyLba = uint64_t(start) + (CopyOffset(boot.data(), count, offset) ? offset : 0);
    if (copyLba != start && copyLba <= 0xFFFFFFFFu && copyLba < total) {
      if (!read(copyLba, copy)) break;
      copyMatches = copy == boot;
    }
    std::vector<uint8_t> patched = boot;
    Patch(patched, heads, sectors);
    write(start, boot, patched);
    if (copyMatches) write(copyLba, copy, patched);
  }
  return plan;
}

}  // namespace host
