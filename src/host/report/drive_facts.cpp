/*
 * Runs the drive scan and turns what it leaves in the program's globals into one DriveFacts for
 * each attached drive. A drive the scan accepted is opened and its first sectors read into
 * disk::SectorBuffer; sector 0 is then classified, and the format flags decide between a partition
 * list and a reason text. The drive table, disk::DriveParameters, the sector buffer and the
 * logical partition list are shared state that the next drive overwrites, so values are copied
 * into the facts before the loop moves on.
 */
#include "host/report/drive_facts.h"

#include <cstring>

#include "disk/bios_disk.h"
#include "disk/geometry_math.h"
#include "disk/mbr_layout.h"
#include "partition/partition_table.h"
#include "pc/disk_service.h"
#include "pc/little_endian.h"
#include "pc/machine.h"
#include "survey/classify.h"
#include "survey/drive_table.h"

namespace host {

namespace {

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The packed word holds a 10-bit cylinder and a 6-bit sector: FFFF unpacks to cylinder 1023,
// sector 63.
ChsTriple TripleOf(uint8_t head, uint16_t cylSec) {
  return ChsTriple{disk::PackedCylinder(cylSec), head, disk::PackedSector(cylSec)};
}

// The line the listing prints instead of partitions, by the format flags.
std::string ReasonOf(uint16_t flags) {
  // This one is compared as a whole value, the others are tested as bits. The first match wins, so
  // flags with both the super floppy and the GPT bit read as super floppy.
  if (flags == survey::FmtUnformatted) return "Unformatted";
  if (flags & survey::FmtSuperFloppy) return "Super FD formatted";
  if (flags & survey::FmtGpt) return "GPT format";
  if (flags & survey::FmtApple) return "MAC format";
  if (flags & survey::FmtPc98) return "NEC PC-98 system";
  return "Other computer system";
}

std::string SignatureText(uint32_t signature, uint16_t flags) {
  char text[16];
  // Swapped so that the digits follow the byte order on disk: bytes 12 34 56 78 load as 78563412h
  // and print as 12345678. Each form of the text is eight characters wide, which keeps the
  // report's column.
  if (signature != 0) std::snprintf(text, sizeof text, "%8.8lX", (unsigned long)disk::ByteSwap32(signature));
  else std::snprintf(text, sizeof text, "%s", (flags & survey::FmtMbr) ? "        " : " (none) ");
  return text;
}

// hs is the number of sectors in a cylinder and must not be 0; the caller tests that. With 16
// heads and 63 sectors it is 1008, so LBA 2016 passes and 2048 does not.
const char* CylinderTest(uint32_t lba, uint16_t hs) { return lba % hs == 0 ? "CylOK" : "CylNG"; }

std::vector<LogicalFacts> LogicalOf(uint8_t drive, uint32_t extendedStart, uint16_t hs,
                                    uint16_t sectorsPerTrack) {
  partition::LogicalPartitionListRecord& list = partition::LogicalPartitionList;
  // The list is global and may hold an earlier chain, so it is emptied before the walk. Unlike the
  // chain reader of disk_state.cpp, this function leaves its own records there afterwards.
  list.count = 0;
  list.extendedBase = extendedStart;
  partition::WalkExtendedChain(drive, extendedStart);
  std::vector<LogicalFacts> out;
  for (int16_t i = 0; i < list.count && i < partition::kMaxLogicalPartitions; ++i) {
    const partition::LogicalPartition& r = list.records[i];
    LogicalFacts f;
    f.index = i;
    f.type = uint8_t(r.type);
    f.ebrLba = r.ebrLba;
    f.startLba = r.startLba;
    f.endLba = r.endLba;
    f.megabytes = uint32_t(r.endLba - r.startLba) >> 11;
    if (hs != 0 && sectorsPerTrack != 0) {
      f.ebrTest = CylinderTest(r.ebrLba, hs);
      // The cylinder is tried before the track, since a cylinder boundary is a track boundary too.
      // With 16 heads and 63 sectors, start 1008 is CylOK, 63 is TrkOK and 2048 is CylNG.
      f.startTest = r.startLba % hs == 0 ? "CylOK" : r.startLba % sectorsPerTrack == 0 ? "TrkOK" : "CylNG";
      f.endTest = CylinderTest(r.endLba, hs);
    }
    out.push_back(f);
  }
  return out;
}

void GatherPartitions(DriveFacts& facts) {
  uint8_t original[512];
  // Copied before CompactPartitionTable works on the buffer, so that each entry can be matched
  // with its slot in the sector as read.
  std::memcpy(original, disk::SectorBuffer, sizeof original);
  bool taken[4] = {};
  const uint16_t heads = disk::DriveParameters.legacyHeads;
  const uint16_t sectorsPerTrack = disk::DriveParameters.legacySectors;
  const uint16_t hs = uint16_t(heads * sectorsPerTrack);
  partition::CompactPartitionTable(disk::SectorBuffer);
  for (int i = 0; i < 4; ++i) {
    const partition::PartitionEntry& e = *partition::EntryView[i];
    // Both fields must be 0 for an entry to be dropped; one with a type but a start of 0 is still
    // listed.
    if (e.startLba == 0 && e.type == 0) continue;
    PrimaryFacts p;
    p.index = i;
    for (int slot = 0; slot < 4; ++slot) {
      // A slot already matched is passed over, so two entries with the same 16 bytes get different
      // slots.
      if (taken[slot] || std::memcmp(original + disk::EntryOffset(slot), &e, 16) != 0) continue;
      taken[slot] = true;
      p.slot = slot;
      break;
    }
    p.type = e.type;
    p.typeName = TrimRight(partition::TypeNameTable[e.type]);
    p.bootIndicator = e.bootIndicator;
    p.active = (e.bootIndicator & 0x80) != 0;
    p.extended = partition::IsExtendedType(e.type);
    // Active goes before extended: an extended entry with the boot bit set is marked A, while its
    // extended flag still leads to the chain walk below.
    p.marker = p.active ? 'A' : p.extended ? 'X' : ' ';
    p.startLba = e.startLba;
    p.sectorCount = e.sectorCount;
    p.megabytes = facts.bytesPerSector != 0
                      ? disk::SectorsToMegabytes(facts.bytesPerSector, uint64_t(e.sectorCount))
                      : 0;
    p.startChs = TripleOf(e.startHead, e.startCylSec);
    p.endChs = TripleOf(e.endHead, e.endCylSec);
    p.beyondChs = e.startCylSec == 0xFFFF;
    if (hs != 0) {
      // One past the last sector, so a partition that fills whole cylinders passes the end test:
      // with 1008 sectors per cylinder, start 1008 and count 2016 give 3024.
      const uint32_t end = e.startLba + e.sectorCount;
      p.cylinderTests = PrimaryCylinderTests{e.startLba % hs == 0, end % hs == 0, e.startLba / hs,
                                             uint32_t(end + 1) / hs};
    }
    facts.primary.push_back(p);
  }
  // The chain walks read into their own buffer; the compacted image stays for the types.
  for (PrimaryFacts& p : facts.primary)
    if (p.extended) p.logical = LogicalOf(facts.drive, p.startLba, hs, sectorsPerTrack);
}

}  // namespace

const char* GeometrySourceName(pc::GeometrySource source) {
  switch (source) {
    case pc::GeometrySource::Option: return "option";
    case pc::GeometrySource::Table: return "partition table";
    case pc::GeometrySource::Size: return "size";
    case pc::GeometrySource::Metadata: return "image metadata";
  }
  return "size";
}

std::vector<DriveFacts> GatherDriveFacts() {
  // The table must be set up and scanned before the loop, which reads its slots.
  survey::InitDriveTable();
  survey::ScanDrives();
  std::vector<DriveFacts> all;
  for (int k = 0; k < pc::kDriveSlots; ++k) {
    const uint8_t drive = uint8_t(pc::kFirstDrive + k);
    pc::Disk* attached = pc::AttachedDiskAt(drive);
    if (attached == nullptr) continue;
    DriveFacts facts;
    facts.drive = drive;
    facts.origin = OriginOf(k);
    // Size and geometry come from the attached disk first, so that a drive which turns out
    // unusable still shows them; after a successful open they are replaced from DriveParameters.
    facts.totalSectors = attached->TotalSectors();
    facts.bytesPerSector = attached->BytesPerSector();
    facts.legacy = pc::M().disks[size_t(k)].legacy;
    facts.legacySource = pc::M().disks[size_t(k)].legacySource;
    const survey::DriveSlot& slot = survey::DriveTable[k];
    facts.usable = slot.driveNumber != -1;
    if (!facts.usable) {
      const char* line = slot.listLine != nullptr ? slot.listLine : "";
      // The scan's own text tells the two problems apart; a slot without a text counts as
      // Inaccessible.
      facts.problem = std::strstr(line, "MBR I/O error") != nullptr ? "MBR I/O error" : "Inaccessible";
      all.push_back(facts);
      continue;
    }
    // The read is tried only after the open has succeeded, and a failure of either gives the same
    // problem text.
    if (survey::OpenDrive(drive) != 0 || disk::ReadSectorsFromStart(disk::SectorBuffer, drive, 4) != 0) {
      facts.usable = false;
      facts.problem = "MBR I/O error";
      all.push_back(facts);
      continue;
    }
    const disk::DriveParametersRecord& params = disk::DriveParameters;
    facts.totalSectors = params.totalSectors;
    facts.bytesPerSector = params.bytesPerSector;
    facts.megabytes = disk::SectorsToMegabytes(params.bytesPerSector, params.totalSectors);
    // The shift drops the remainder: 1535 MB shows as 1 GB.
    facts.gigabytes = facts.megabytes >> 10;
    facts.legacy = pc::LegacyGeometry{params.legacyCylinders, params.legacyHeads, params.legacySectors};
    // Four blanks keep the label's width if the classification sets none.
    const char* label = "    ";
    survey::ClassifySector0(disk::SectorBuffer, &label);
    facts.kindLabel = label;
    facts.formatFlags = slot.formatFlags;
    facts.signature = pc::Le32(disk::SectorBuffer + disk::kDiskSignatureOffset);
    facts.signatureText = SignatureText(facts.signature, facts.formatFlags);
    facts.listsPartitions = (facts.formatFlags & survey::FmtMbr) != 0;
    if (facts.listsPartitions) GatherPartitions(facts);
    else facts.reason = ReasonOf(facts.formatFlags);
    all.push_back(facts);
  }
  return all;
}

}  // namespace host
