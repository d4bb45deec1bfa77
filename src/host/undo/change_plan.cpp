/*
 * Walks the primary partitions in slot order and simulates the boot sector patch of each, reading
 * the disk but writing nothing to it. Reads ask the plan first and the disk second, so a later
 * slot sees what an earlier one would have left there. MostChangeSectors works from the partition
 * table alone and gives an upper bound without touching the disk.
 */
#include "host/undo/change_plan.h"

#include <cstring>
#include <map>

#include "disk/boot_sector_layout.h"
#include "disk/mbr_layout.h"
#include "pc/little_endian.h"

namespace host {

int MostChangeSectors(const std::vector<uint8_t>& sector0) {
  int most = 1;
  // Two used entries give 1 + 2 + 2 = 5. A sector0 shorter than 512 bytes is not indexed at all
  // and gives 1.
  for (int slot = 0; sector0.size() >= 512 && slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* entry = sector0.data() + disk::EntryOffset(slot);
    if (pc::Le32(entry + disk::kEntryStartLba) != 0 && pc::Le32(entry + disk::kEntrySectorCount) != 0) most += 2;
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
      // The first before stays, as it is what the disk really holds; only the resulting bytes are
      // replaced.
      plan[at->second].after = after;
      return;
    }
    // An index, not a pointer: push_back may move the elements of plan.
    planned[lba] = plan.size();
    plan.push_back({lba, before, after});
  };
  for (int slot = 0; slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* entry = sector0.data() + disk::EntryOffset(slot);
    const uint32_t start = pc::Le32(entry + disk::kEntryStartLba), count = pc::Le32(entry + disk::kEntrySectorCount);
    const uint8_t type = entry[disk::kEntryType];
    if (start == 0 || count == 0 || type == 0 || start >= total) continue;
    std::vector<uint8_t> boot;
    if (!read(start, boot)) break;  // the change ends at a boot sector it cannot read
    if (disk::HasOemName(boot.data(), "EXFAT   ") || !disk::ReceivesGeometry(type) || !disk::IsBootSector(boot.data()))
      continue;
    std::vector<uint8_t> copy;
    bool copyMatches = false;
    uint32_t copyLba = 0;
    if (disk::BackupBootSectorLba(boot.data(), start, count, total, copyLba)) {
      // Both reads come before either write is planned, so an unreadable copy leaves this
      // partition out whole and ends the plan with the earlier slots.
      if (!read(copyLba, copy)) break;
      copyMatches = copy == boot;
    }
    std::vector<uint8_t> patched = boot;
    disk::PutBootGeometry(patched.data(), heads, sectors);
    write(start, boot, patched);
    if (copyMatches) write(copyLba, copy, patched);
  }
  return plan;
}

}  // namespace host
