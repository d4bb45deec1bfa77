/*
 * Reads one attached disk into a DiskState and offers the result as a DiskInput. ReadDiskState
 * takes the size and sector 0 first and ends early, with the reason in layout, when a later step
 * would have nothing to work on. After that it treats sector 0 either as one whole-disk volume or
 * as a table of slots, and hands an extended slot to the chain walk. Reader refers to the disk and
 * the state together, so its helpers add errors, notes and partitions directly. The chain walk
 * borrows the global partition::LogicalPartitionList, so nothing else may use that list meanwhile.
 */
#include "host/report/disk_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disk/boot_sector_layout.h"
#include "disk/mbr_layout.h"
#include "partition/partition_table.h"
#include "pc/little_endian.h"
#include "pc/machine.h"

namespace host::report {

namespace {

constexpr size_t kSector = 512;

struct Reader {
  pc::Disk& disk;
  DiskState& state;

  // An LBA past the end gives false without an entry in errors; a read that the disk itself fails
  // is recorded. On a disk of 65536 sectors, 65535 is the last LBA tried.
  bool Read(uint64_t lba, uint8_t* out) {
    if (lba >= disk.TotalSectors()) return false;
    const pc::DiskOutcome outcome = disk.Read(lba, 1, out);
    if (!outcome.carry) return true;
    char text[96];
    std::snprintf(text, sizeof text, "sector %llu cannot be read (status %02Xh)", (unsigned long long)lba,
                  unsigned(outcome.status));
    state.errors.push_back(text);
    return false;
  }

  // Gives nothing both for a sector that cannot be read and for one that is no boot sector. FAT is
  // the fallback name for whatever lacks the NTFS OEM name.
  std::optional<BootFields> Boot(uint64_t lba) {
    uint8_t b[kSector];
    if (!Read(lba, b) || !disk::IsBootSector(b)) return std::nullopt;
    BootFields f;
    f.system = disk::HasOemName(b, "NTFS    ") ? "NTFS" : "FAT";
    f.heads = pc::Le16(b + disk::kBpbHeads);
    f.sectors = pc::Le16(b + disk::kBpbSectorsPerTrack);
    f.hidden = pc::Le32(b + disk::kBpbHiddenSectors);
    return f;
  }

  // The logical partitions of the extended entry at slot, by the program's walk (its list
  // of logical partitions is left as it was).
  void Chain(uint8_t drive, int slot, uint32_t extendedStart, int& counted) {
    const partition::LogicalPartitionListRecord saved = partition::LogicalPartitionList;
    partition::LogicalPartitionListRecord& list = partition::LogicalPartitionList;
    list.count = 0;
    list.extendedBase = extendedStart;
    const bool ended = partition::WalkExtendedChain(disk::DriveNumber(drive), extendedStart) == 0;
    // The count is capped before it serves as the end of the copied range, and the copy must be
    // made before the saved list is put back over these records.
    const int count = std::min<int>(list.count, partition::kMaxLogicalPartitions);
    std::vector<partition::LogicalPartition> records(list.records, list.records + count);
    partition::LogicalPartitionList = saved;
    if (!ended)
      state.notes.push_back("the EBR chain of slot " + std::to_string(slot) + " cannot be followed to its end: " +
                            std::to_string(count) + " logical partitions are checked");
    for (const partition::LogicalPartition& r : records) {
      uint8_t ebr[kSector];
      // A skipped record does not advance the counter, so the names number the records kept.
      if (!Read(r.ebrLba, ebr)) continue;
      PartitionBytes p;
      p.name = "logical " + std::to_string(++counted);
      p.logical = true;
      std::memcpy(p.entry.data(), ebr + disk::EntryOffset(0), p.entry.size());
      // On disk this field counts from the EBR: with the EBR at 2048 and a stored 63, the copy
      // holds 2111.
      pc::PutLe32(p.entry.data() + disk::kEntryStartLba, r.startLba);
      p.start = r.startLba;
      p.sectors = r.endLba - r.startLba;
      p.ebr = r.ebrLba;
      if (!partition::IsExtendedType(uint8_t(r.type)) && p.sectors != 0) p.boot = Boot(p.start);
      state.partitions.push_back(p);
    }
  }
};

}  // namespace

DiskState ReadDiskState(uint8_t drive) {
  DiskState state;
  pc::Disk* disk = pc::AttachedDiskAt(drive);
  if (disk == nullptr) {
    state.layout = "no disk is attached";
    return state;
  }
  state.totalSectors = disk->TotalSectors();
  state.bytesPerSector = disk->BytesPerSector();
  // Tested before the first read, because the sector buffers here hold 512 bytes.
  if (state.bytesPerSector != kSector) {
    state.layout = "its sectors are " + std::to_string(state.bytesPerSector) + " bytes long";
    return state;
  }
  Reader reader{*disk, state};
  if (!reader.Read(0, state.sector0.data())) {
    state.layout = "sector 0 cannot be read";
    return state;
  }
  state.sector0Read = true;
  const uint8_t* s0 = state.sector0.data();
  if (!disk::HasBootSignature(s0)) {
    state.layout = "sector 0 holds no partition table";
    return state;
  }
  // A volume boot sector in sector 0, with no table: the whole disk is its partition.
  if (disk::IsBootSector(s0)) {
    PartitionBytes p;
    p.name = "sector 0";
    p.inTable = false;
    p.sectors = state.totalSectors;
    p.boot = reader.Boot(0);
    state.partitions.push_back(p);
    return state;
  }
  bool gpt = false;
  int logicals = 0;
  for (int slot = 0; slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* e = s0 + disk::EntryOffset(slot);
    const uint32_t start = pc::Le32(e + disk::kEntryStartLba), count = pc::Le32(e + disk::kEntrySectorCount);
    // A start of 0 would name the table's own sector, so such a slot is passed over like an empty
    // one.
    if (count == 0 || start == 0) continue;
    if (e[disk::kEntryType] == 0xEE) {
      gpt = true;
      continue;
    }
    if (partition::IsExtendedType(e[disk::kEntryType])) {
      // The counter is shared by all slots, so logical numbers run on from one extended entry to
      // the next.
      reader.Chain(drive, slot, start, logicals);
      continue;
    }
    PartitionBytes p;
    p.name = "slot " + std::to_string(slot);
    p.slot = slot;
    std::memcpy(p.entry.data(), e, p.entry.size());
    p.start = start;
    p.sectors = count;
    p.active = e[0] == 0x80;
    p.boot = reader.Boot(start);
    state.partitions.push_back(p);
  }
  // Decided after the loop, since a later slot can still add a partition.
  if (gpt && state.partitions.empty()) state.layout = "a GPT disk: its protective MBR holds no partition for DOS";
  else if (gpt) state.notes.push_back("a hybrid GPT disk: only the partitions of its MBR are checked");
  return state;
}

DiskInput InputOf(const DiskState& state) {
  DiskInput input;
  input.totalSectors = state.totalSectors;
  // The pointer leads into state, so the state must outlive the returned input.
  input.sector0 = state.sector0Read ? state.sector0.data() : nullptr;
  input.container = state.container;
  input.imagePchs = state.imagePchs;
  input.storedLchs = state.storedLchs;
  return input;
}

}  // namespace host::report
