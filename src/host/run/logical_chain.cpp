/*
 * Carries a changed CHS geometry into the EBRs and boot sectors of logical partitions, in two
 * phases. While the program runs, a ChainLayer on each disk passes writes on, walks the chains
 * before a change's first write if rewriting is asked for, and notes a successful write at sector
 * 0. Afterwards FinishChains visits the layers that saw such a write and either rewrites their
 * chains or counts the partitions left alone. Both phases walk through WalkAll, which borrows the
 * program's global partition list and puts it back. InstallChainLayers has to come first, since
 * FinishChains knows the disks only by their layers.
 */
#include "host/run/logical_chain.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/process/formatted.h"
#include "pc/little_endian.h"
#include "control/main_sequence.h"
#include "disk/bios_disk.h"
#include "disk/mbr_layout.h"
#include "disk/boot_sector_layout.h"
#include "geometry/change_geometry.h"
#include "geometry/chs_recompute.h"
#include "host/disks/disk_layer.h"
#include "host/machine/attach.h"
#include "host/process/drive_name.h"
#include "host/process/streams.h"
#include "host/report/ebr_chain.h"
#include "host/undo/backup_disk.h"
#include "partition/partition_table.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr size_t kSector = 512;

// One extended entry of sector 0 and what its walk found. The records are kept even when result is
// nonzero, because WalkStopText needs them to tell where the walk stopped.
struct Chain {
  int slot = 0;
  uint32_t extendedBase = 0;
  std::vector<partition::LogicalPartition> records;
  int16_t result = 0;
};

bool ReadSector(uint8_t drive, uint32_t lba, uint8_t* out) {
  return disk::ReadSectorsAt(out, disk::DriveNumber(drive), lba, 1) == 0;
}

// The reason a walk that returned 1 stopped, in words.
std::string WalkStopText(uint8_t drive, const Chain& chain) {
  const ChainStop stop = host::WhyTheWalkStopped(drive, chain.extendedBase, chain.records.data(), chain.records.size());
  const unsigned slot = unsigned(chain.slot);
  switch (stop.why) {
    case ChainStop::Why::TooLong: return Formatted("the EBR chain of slot %u has more than 35 logical partitions", slot);
    case ChainStop::Why::LeadsBack:
      return Formatted("the EBR chain of slot %u leads back to the EBR at %lu", slot, (unsigned long)stop.lba);
    case ChainStop::Why::Unreadable:
      return Formatted("the EBR chain of slot %u cannot be read at sector %lu", slot, (unsigned long)stop.lba);
    case ChainStop::Why::NoSignature: break;
  }
  return Formatted("the EBR chain of slot %u ends in sector %lu, which has no boot signature", slot,
                (unsigned long)stop.lba);
}

// The chains of the drive, walked by the program's walk; the program's list is kept.
bool WalkAll(uint8_t drive, std::vector<Chain>& chains, std::string& problem) {
  chains.clear();
  const pc::Disk* attached = pc::AttachedDiskAt(drive);
  // No disk, or a sector size other than 512, counts as success with no chains: the sector buffers
  // here hold exactly 512 bytes. A sector 0 without a boot signature is treated the same way
  // below.
  if (attached == nullptr || attached->BytesPerSector() != kSector) return true;
  uint8_t sector0[kSector];
  if (!ReadSector(drive, 0, sector0)) {
    problem = "sector 0 cannot be read";
    return false;
  }
  if (!disk::HasBootSignature(sector0)) return true;
  // The walk fills the program's global list, so a copy is taken here and put back after the last
  // slot. Nothing between the two may return early, or the program would go on with the wrong
  // list.
  const partition::LogicalPartitionListRecord saved = partition::LogicalPartitionList;
  partition::LogicalPartitionListRecord& list = partition::LogicalPartitionList;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* entry = sector0 + disk::EntryOffset(slot);
    const uint32_t start = pc::Le32(entry + disk::kEntryStartLba);
    if (start == 0 || !partition::IsExtendedType(entry[disk::kEntryType])) continue;
    list.count = 0;
    list.extendedBase = start;
    Chain chain;
    chain.slot = slot;
    chain.extendedBase = start;
    chain.result = partition::WalkExtendedChain(disk::DriveNumber(drive), start);
    chain.records.assign(list.records, list.records + list.count);
    chains.push_back(chain);
  }
  partition::LogicalPartitionList = saved;
  // Failures are looked at only after every slot has been walked and the list restored. The first
  // failing chain in slot order gives the problem, and the caller still receives all the chains.
  for (const Chain& chain : chains)
    if (chain.result != 0) {
      problem = WalkStopText(drive, chain);
      return false;
    }
  return true;
}

// One EBR entry rewritten as a primary entry at the absolute LBA position (start past 2^32:
// beyond CHS); its own start field stays relative.
void RewriteEntry(uint8_t* entryBytes, uint64_t position, uint16_t heads, uint16_t sectors, bool allLba) {
  // The recomputation takes an entry number rather than a pointer, so the 16 bytes are placed in
  // slot 0 of an empty sector and the entry view is set on it.
  uint8_t scratch[kSector] = {};
  uint8_t* slot = scratch + disk::EntryOffset(0);
  std::memcpy(slot, entryBytes, 16);
  partition::SetEntryView(scratch);
  partition::PartitionEntry* entry = partition::EntryView[0];
  // Without the clamp a large position would wrap to a low one: an EBR at 0xFFFFFFF0 plus 63 is
  // 0x10000002F, which would be cut to 0x2F and get a CHS near the start of the disk.
  entry->startLba = position > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(position);
  if (allLba) geometry::MakeAllLba(entry);
  else geometry::RecomputeEntryChs(0, heads, sectors);
  // Bytes 0 and 8 to 15 stay as they were. Copying the whole slot back would put the absolute
  // start into a field that the chain reads as relative.
  std::memcpy(entryBytes + 1, slot + 1, 7);  // the two triples and the type
}

bool WriteSector(uint8_t drive, uint32_t lba, const uint8_t* bytes, const char* what, std::string& error) {
  const uint16_t status = disk::WriteSectorsAt(bytes, disk::DriveNumber(drive), lba, 1);
  if (status == 0) return true;
  char text[128];
  std::snprintf(text, sizeof text, "the %s at sector %lu was not written (status %02Xh)", what,
                (unsigned long)lba, unsigned(status & 0xFF));
  error = text;
  return false;
}

// A logical partition's boot sector and its exact copy, by the primaries' rules.
bool RewriteBootSector(uint8_t drive, const partition::LogicalPartition& r, uint16_t heads, uint16_t sectors,
                       std::string& error) {
  // The limit comes from the global DriveParameters, which RewriteChains fills for this drive
  // before it gets here. A partition skipped by this test counts as success.
  if (!geometry::IsPatchedType(uint8_t(r.type)) || r.startLba >= disk::DriveParameters.totalSectors) return true;
  const uint32_t count = r.endLba - r.startLba;
  uint8_t boot[kSector], backup[kSector];
  if (!ReadSector(drive, r.startLba, boot)) {
    error = "the boot sector at sector " + std::to_string(r.startLba) + " cannot be read";
    return false;
  }
  if (!disk::IsBootSector(boot)) return true;
  uint32_t backupLba = 0;
  bool backupMatches = false;
  // The backup is read and compared before anything is written, so an unreadable one stops the
  // work with the boot sector still unchanged. A backup that differs from the old boot sector is
  // left alone.
  if (geometry::BackupLocation(boot, r.startLba, count, backupLba)) {
    if (!ReadSector(drive, backupLba, backup)) {
      error = "the backup boot sector at sector " + std::to_string(backupLba) + " cannot be read";
      return false;
    }
    backupMatches = std::memcmp(backup, boot, kSector) == 0;
  }
  uint8_t patched[kSector];
  std::memcpy(patched, boot, kSector);
  geometry::PatchGeometry(patched, heads, sectors);
  if (std::memcmp(patched, boot, kSector) == 0) return true;
  if (!WriteSector(drive, r.startLba, patched, "boot sector", error)) return false;
  if (backupMatches) return WriteSector(drive, backupLba, patched, "backup boot sector", error);
  return true;
}

// The three flags only go from false to true. Once a walk has failed, each later write to the disk
// is refused, whatever operation is then in force.
class ChainLayer : public ForwardingDisk {
 public:
  ChainLayer(std::unique_ptr<pc::Disk> inner, uint8_t drive, bool logical)
      : ForwardingDisk(std::move(inner)), drive_(drive), logical_(logical) {}


  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override {
    if (refused_) return pc::DiskFailure(pc::kStatusWriteProtected);
    const bool changing = control::Operation >= 1 && control::Operation <= 7;
    // The bytes come from the transfer buffer, which the walk's reads reuse.
    const std::vector<uint8_t> bytes(in, in + size_t(count) * inner_->BytesPerSector());
    if (logical_ && changing && !checked_) {
      // Set before the walk, so the chains are checked once at most. The walk sees them as they
      // stand before this write is passed on.
      checked_ = true;
      const ChainWalk walk = WalkChains(drive_);
      if (!walk.problem.empty()) {
        HostDiagnostic(DriveLabel(drive_, Path()) + ": not written: " + walk.problem +
                       ", so --logical cannot rewrite it");
        refused_ = true;
        return pc::DiskFailure(pc::kStatusWriteProtected);
      }
    }
    const pc::DiskOutcome outcome = inner_->Write(lba, count, bytes.data());
    // A failed write does not mark the disk, nor does one made while no operation from 1 to 7 is
    // chosen. Only marked disks are followed up by FinishChains.
    if (!outcome.carry && lba == 0 && changing) sector0Written_ = true;
    return outcome;
  }

  uint8_t Drive() const { return drive_; }
  bool Sector0Written() const { return sector0Written_; }
  std::string Path() const {
    const DriveOrigin& origin = OriginOf(drive_ - pc::kFirstDrive);
    return origin.kind == DriveKind::Demo ? "demo" : origin.path;
  }

 private:
  uint8_t drive_;
  bool logical_;
  bool checked_ = false, refused_ = false, sector0Written_ = false;
};

// These pointers are valid only while the machine holds its disks, so FinishChains must run before
// the disks are released.
std::vector<ChainLayer*> chainLayers;  // owned by the machine
bool rewriteLogicals = false;
// Filled by FinishChains and handed out by LogicalsLeftLines, which returns nothing if called
// earlier.
std::vector<std::string> leftLines;

}  // namespace

ChainWalk WalkChains(uint8_t drive) {
  ChainWalk walk;
  std::vector<Chain> chains;
  WalkAll(drive, chains, walk.problem);
  // Partitions found before a walk stopped are counted too, so logicals can be above zero while
  // problem is set.
  for (const Chain& chain : chains) walk.logicals += int(chain.records.size());
  return walk;
}

bool RewriteChains(uint8_t drive, uint16_t heads, uint16_t sectors, bool allLba, std::string& error) {
  // The boot sectors' backup copies are looked for inside this drive.
  if (disk::GetDriveParameters(disk::DriveNumber(drive), disk::DriveParameters) != 0) {
    error = "the drive parameters cannot be read";
    return false;
  }
  // All chains are walked before the first write, so one that cannot be followed fails the call
  // with nothing written. The loops below then use the stored records and do not depend on links
  // they are rewriting.
  std::vector<Chain> chains;
  if (!WalkAll(drive, chains, error)) return false;
  const uint16_t bootHeads = allLba ? 255 : heads, bootSectors = allLba ? 63 : sectors;
  for (const Chain& chain : chains) {
    for (const partition::LogicalPartition& r : chain.records) {
      uint8_t ebr[kSector], before[kSector];
      if (!ReadSector(drive, r.ebrLba, ebr)) {
        error = "the EBR at sector " + std::to_string(r.ebrLba) + " cannot be read";
        return false;
      }
      std::memcpy(before, ebr, kSector);
      uint8_t* logical = ebr + disk::EntryOffset(0);
      uint8_t* link = ebr + disk::EntryOffset(1);
      // The two entries count from different places: the logical partition from its own EBR, the
      // link from the start of the extended partition. With extendedBase 1000, an EBR at 3000, a
      // logical start of 63 and a link start of 5000, the positions are 3063 and 6000.
      const uint32_t rel = pc::Le32(logical + disk::kEntryStartLba);
      if (rel != 0 && pc::Le32(logical + disk::kEntrySectorCount) != 0)
        RewriteEntry(logical, uint64_t(r.ebrLba) + rel, heads, sectors, allLba);
      // An entry with a zero start or count is empty, as the link is in the last EBR, and keeps
      // its bytes.
      const uint32_t next = pc::Le32(link + disk::kEntryStartLba);
      if (next != 0 && pc::Le32(link + disk::kEntrySectorCount) != 0)
        RewriteEntry(link, uint64_t(chain.extendedBase) + next, heads, sectors, allLba);
      if (std::memcmp(before, ebr, kSector) != 0 && !WriteSector(drive, r.ebrLba, ebr, "EBR", error)) return false;
      if (!RewriteBootSector(drive, r, bootHeads, bootSectors, error)) return false;
    }
  }
  return true;
}

void InstallChainLayers(bool logical) {
  rewriteLogicals = logical;
  pc::Machine& m = pc::M();
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    std::unique_ptr<pc::Disk>& disk = m.disks[size_t(slot)].disk;
    if (!disk) continue;
    auto layer = std::make_unique<ChainLayer>(std::move(disk), uint8_t(pc::kFirstDrive + slot), logical);
    // The plain pointer is taken before the move below, which leaves layer empty.
    chainLayers.push_back(layer.get());
    disk = std::move(layer);
  }
}

bool FinishChains(int exitCode, std::vector<std::string>& lines) {
  if (control::Operation < 1 || control::Operation > 7) return true;
  const control::OperationGeometry& g = control::OperationTable[control::Operation];
  // A zero in either field of the table row selects the all-LBA form, so heads and sectors are not
  // usable as a geometry then.
  const bool allLba = g.heads == 0 || g.sectors == 0;
  bool ok = true;
  for (const ChainLayer* layer : chainLayers) {
    if (!layer->Sector0Written()) continue;
    const std::string label = DriveLabel(layer->Drive(), layer->Path());
    if (!rewriteLogicals) {
      // A walk's problem is not reported here, since nothing is going to be rewritten; the count
      // covers the partitions it reached.
      const int n = WalkChains(layer->Drive()).logicals;
      if (n > 0) {
        leftLines.push_back(DriveLabel(layer->Drive()) + ": " + std::to_string(n) +
                            (n == 1 ? " logical partition keeps" : " logical partitions keep") +
                            " the old geometry (EBR triples and boot sectors); --logical rewrites them too");
      }
      continue;
    }
    // 0: boot sectors patched, 255: none patched; anything else is a failure the change ended with.
    if (exitCode != 0 && exitCode != 255) {
      lines.push_back(label + ": the logical partitions were not rewritten: the change ended with exit code " +
                      std::to_string(exitCode));
      ok = false;
      continue;
    }
    std::string error;
    // A failure on one disk turns the result false, but the loop still goes on to the remaining
    // disks.
    if (!RewriteChains(layer->Drive(), g.heads, g.sectors, allLba, error)) {
      lines.push_back(label + ": the logical partitions were not all rewritten: " + error);
      ok = false;
    }
  }
  return ok;
}

std::vector<std::string> LogicalsLeftLines() { return leftLines; }

}  // namespace host
