#include "host/report/geometry_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "disk/mbr_layout.h"
#include "host/disks/qemu_locks.h"
#include "host/report/drive_facts.h"
#include "partition/partition_table.h"
#include "pc/disk_service.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr size_t kSector = 512;
constexpr int kMaxEbrLinks = 128;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string TripleText(uint16_t c, uint8_t h, uint8_t s) { return Format("%u/%u/%u", c, h, s); }

// The first 512 bytes of one sector of the drive, or false with an error noted.
bool ReadSector(pc::Disk& disk, DriveCheck& check, uint64_t lba, uint8_t* out) {
  if (lba >= disk.TotalSectors()) {
    check.errors.push_back(Format("sector %llu lies beyond the end of the disk", (unsigned long long)lba));
    return false;
  }
  if (disk.BytesPerSector() < kSector) {
    check.errors.push_back(Format("sectors of %u bytes hold no partition table", unsigned(disk.BytesPerSector())));
    return false;
  }
  std::vector<uint8_t> sector(disk.BytesPerSector());
  const pc::DiskOutcome outcome = disk.Read(lba, 1, sector.data());
  if (outcome.carry) {
    check.errors.push_back(Format("cannot read sector %llu (status %02Xh)", (unsigned long long)lba,
                                  unsigned(outcome.status)));
    return false;
  }
  std::memcpy(out, sector.data(), kSector);
  return true;
}

struct BootSector {
  bool recognised = false;  // a FAT or NTFS boot sector, or exFAT
  std::string system;
  bool hasGeometry = false;
  uint16_t heads = 0, sectors = 0;
  uint32_t hidden = 0;
  std::optional<uint64_t> backupOffset;  // from the partition's start
};

bool PowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

BootSector ParseBootSector(const uint8_t* b, uint64_t partitionSectors) {
  BootSector boot;
  if (b[510] != 0x55 || b[511] != 0xAA) return boot;
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
    boot.recognised = true;
    boot.system = "exFAT";
    return boot;
  }
  const bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
  const uint16_t bytesPerSector = Le16(b + 0x0B);
  if (!jump || bytesPerSector < 512 || bytesPerSector > 4096 || !PowerOfTwo(bytesPerSector)) return boot;
  boot.heads = Le16(b + 0x1A);
  boot.sectors = Le16(b + 0x18);
  boot.hidden = Le32(b + 0x1C);
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) {
    boot.recognised = boot.hasGeometry = true;
    boot.system = "NTFS";
    // The backup lies in the sector after the volume, the partition's last sector.
    const uint64_t total = Le64(b + 0x28);
    boot.backupOffset = total < partitionSectors ? total : partitionSectors - 1;
    return boot;
  }
  if (!PowerOfTwo(b[0x0D]) || Le16(b + 0x0E) == 0 || b[0x10] == 0) return boot;
  const bool fat32 = Le16(b + 0x16) == 0;
  const uint8_t* text = b + (fat32 ? 0x52 : 0x36);
  if (std::memcmp(text, "FAT", 3) != 0) return boot;
  boot.recognised = boot.hasGeometry = true;
  if (fat32) {
    boot.system = "FAT32";
    const uint16_t backup = Le16(b + 0x32);
    if (backup != 0 && backup != 0xFFFF && backup < partitionSectors) boot.backupOffset = backup;
  } else {
    boot.system = std::memcmp(text, "FAT12", 5) == 0 ? "FAT12" : std::memcmp(text, "FAT16", 5) == 0 ? "FAT16" : "FAT";
  }
  return boot;
}

struct Checker {
  pc::Disk& disk;
  DriveCheck& check;
  uint16_t heads, sectors;  // of the BIOS

  void Disagree(const std::string& text) { check.disagreements.push_back(text); }

  // A triple against the CHS of lba under the BIOS geometry.
  CheckTriple Triple(const uint8_t* p, uint64_t lba) const {
    CheckTriple t;
    t.head = p[0];
    t.sector = uint8_t(p[1] & 0x3F);
    t.cylinder = uint16_t(p[2] | ((p[1] & 0xC0) << 2));
    const uint64_t hs = uint64_t(heads) * sectors;
    if (hs == 0) return t;
    const uint64_t cylinder = lba / hs;
    t.expectedBeyond = cylinder > 1023;
    t.expectedCylinder = uint16_t(t.expectedBeyond ? 1023 : cylinder);
    t.expectedHead = uint8_t((lba % hs) / sectors);
    t.expectedSector = uint8_t(lba % sectors + 1);
    t.matches = t.expectedBeyond ? t.cylinder == 1023
                                 : t.cylinder == cylinder && t.head == t.expectedHead &&
                                       t.sector == t.expectedSector;
    return t;
  }

  static bool LbaOnlyForm(const CheckTriple& t) { return t.cylinder == 1023 && t.sector == 63; }

  void CheckTripleOf(const std::string& name, const char* which, const CheckTriple& t, uint64_t lba,
                     std::string& note) {
    note += Format("%s%s %s", note.empty() ? "" : ", ", which, TripleText(t.cylinder, t.head, t.sector).c_str());
    if (heads == 0 || sectors == 0) return;
    if (t.matches) {
      note += " ok";
    } else if (LbaOnlyForm(t)) {
      note += " (LBA only)";
    } else {
      note += " wrong";
      Disagree(Format("%s: %s CHS %s is not LBA %llu under the BIOS geometry (that is %s)", name.c_str(),
                      which, TripleText(t.cylinder, t.head, t.sector).c_str(), (unsigned long long)lba,
                      t.expectedBeyond ? "beyond cylinder 1023"
                                       : TripleText(t.expectedCylinder, t.expectedHead, t.expectedSector).c_str()));
    }
  }

  // A table entry whose start is absolute LBA start (EBR entries are relative on disk).
  void Entry(const std::string& name, const uint8_t* raw, uint64_t start) {
    CheckLayer layer;
    layer.kind = CheckLayer::Kind::TableEntry;
    layer.name = name;
    layer.system = Format("type %02X", unsigned(raw[4]));
    const uint32_t count = Le32(raw + 12);
    layer.partitionStart = start;
    layer.partitionSectors = count;
    uint8_t entry[16];
    std::memcpy(entry, raw, sizeof entry);
    const uint32_t absolute = uint32_t(start);
    std::memcpy(entry + 8, &absolute, 4);
    uint16_t h = 0, s = 0;
    if (start <= 0xFFFFFFFFu && pc::SolveEntryGeometry(entry, h, s)) {
      layer.heads = h;
      layer.sectors = s;
    }
    if (raw[4] == 0xEE) {
      layer.note = "GPT protective entry";
      check.layers.push_back(layer);
      return;
    }
    layer.start = Triple(raw + 1, start);
    layer.end = Triple(raw + 5, start + count - 1);
    CheckTripleOf(name, "start", *layer.start, start, layer.note);
    CheckTripleOf(name, "end", *layer.end, start + count - 1, layer.note);
    if (layer.heads && heads != 0 && (*layer.heads != heads || *layer.sectors != sectors))
      Disagree(Format("%s: its CHS triples imply %u heads and %u sectors per track, the BIOS %u and %u",
                      name.c_str(), unsigned(*layer.heads), unsigned(*layer.sectors), unsigned(heads),
                      unsigned(sectors)));
    check.layers.push_back(layer);
  }

  void GeometryFields(const std::string& name, uint16_t h, uint16_t s, const char* against, uint16_t wantH,
                      uint16_t wantS) {
    if (h != wantH) Disagree(Format("%s: %u heads, %s %u", name.c_str(), unsigned(h), against, unsigned(wantH)));
    if (s != wantS)
      Disagree(Format("%s: %u sectors per track, %s %u", name.c_str(), unsigned(s), against, unsigned(wantS)));
  }

  // The boot sector of a partition (and its backup). relative: the start after its EBR for a
  // logical partition, whose hidden sectors may count from there.
  void Boot(const std::string& owner, uint64_t start, uint64_t count, std::optional<uint64_t> relative) {
    uint8_t b[kSector];
    if (count == 0 || !ReadSector(disk, check, start, b)) return;
    const BootSector boot = ParseBootSector(b, count);
    CheckLayer layer;
    layer.lba = layer.partitionStart = start;
    layer.partitionSectors = count;
    if (!boot.recognised) {
      layer.kind = CheckLayer::Kind::OtherSector;
      layer.name = owner + " first sector";
      layer.note = "no FAT or NTFS boot sector";
      check.layers.push_back(layer);
      return;
    }
    layer.kind = CheckLayer::Kind::BootSector;
    layer.system = boot.system;
    layer.name = owner + " " + boot.system + " boot sector";
    if (!boot.hasGeometry) {
      layer.note = "keeps no geometry";
      check.layers.push_back(layer);
      return;
    }
    layer.heads = boot.heads;
    layer.sectors = boot.sectors;
    layer.hidden = boot.hidden;
    const std::string name = Format("%s (LBA %llu)", layer.name.c_str(), (unsigned long long)start);
    if (heads != 0) GeometryFields(name, boot.heads, boot.sectors, "the BIOS", heads, sectors);
    if (boot.hidden != start) {
      if (relative && boot.hidden == *relative) {
        layer.note = "hidden sectors count from the EBR";
      } else {
        Disagree(relative ? Format("%s: %lu hidden sectors, the partition starts at %llu (%llu after its EBR)",
                                   name.c_str(), (unsigned long)boot.hidden, (unsigned long long)start,
                                   (unsigned long long)*relative)
                          : Format("%s: %lu hidden sectors, the partition starts at %llu", name.c_str(),
                                   (unsigned long)boot.hidden, (unsigned long long)start));
      }
    }
    check.layers.push_back(layer);
    if (boot.backupOffset) Backup(layer, start + *boot.backupOffset, boot);
  }

  void Backup(const CheckLayer& main, uint64_t lba, const BootSector& boot) {
    uint8_t b[kSector];
    if (!ReadSector(disk, check, lba, b)) return;
    CheckLayer layer;
    layer.kind = CheckLayer::Kind::BackupBootSector;
    layer.system = boot.system;
    layer.name = main.name;
    layer.name.replace(layer.name.rfind("boot sector"), 11, "backup boot sector");
    layer.lba = lba;
    layer.partitionStart = main.partitionStart;
    layer.partitionSectors = main.partitionSectors;
    const BootSector copy = ParseBootSector(b, main.partitionSectors);
    const std::string name = Format("%s (LBA %llu)", layer.name.c_str(), (unsigned long long)lba);
    if (!copy.recognised || copy.system != boot.system) {
      layer.note = "not a copy of the boot sector";
      Disagree(Format("%s is not a %s boot sector", name.c_str(), boot.system.c_str()));
      check.layers.push_back(layer);
      return;
    }
    layer.heads = copy.heads;
    layer.sectors = copy.sectors;
    layer.hidden = copy.hidden;
    GeometryFields(name, copy.heads, copy.sectors, "the boot sector", boot.heads, boot.sectors);
    if (copy.hidden != boot.hidden)
      Disagree(Format("%s: %lu hidden sectors, the boot sector %lu", name.c_str(), (unsigned long)copy.hidden,
                      (unsigned long)boot.hidden));
    check.layers.push_back(layer);
  }

  void Chain(int slot, uint64_t extendedStart) {
    std::set<uint64_t> visited;
    uint64_t ebr = extendedStart;
    for (int link = 0; link < kMaxEbrLinks; ++link) {
      if (!visited.insert(ebr).second) {
        Disagree(Format("the EBR chain of slot %d leads back to the EBR at %llu", slot, (unsigned long long)ebr));
        return;
      }
      uint8_t b[kSector];
      if (!ReadSector(disk, check, ebr, b)) return;
      if (b[510] != 0x55 || b[511] != 0xAA) {
        Disagree(Format("the EBR at %llu has no boot signature: the chain of slot %d ends there",
                        (unsigned long long)ebr, slot));
        return;
      }
      const uint8_t* logical = b + disk::kPartitionTableOffset;
      const uint8_t* next = logical + 16;
      const uint32_t rel = Le32(logical + 8), count = Le32(logical + 12);
      if (rel == 0 || count == 0) return;
      const std::string ebrName = Format("EBR at %llu", (unsigned long long)ebr);
      Entry(ebrName + " entry 0", logical, ebr + rel);
      if (!partition::IsExtendedType(logical[4]))
        Boot(Format("logical %d", link), ebr + rel, count, uint64_t(rel));
      const uint32_t nextStart = Le32(next + 8);
      if (nextStart == 0) return;
      if (Le32(next + 12) != 0) Entry(ebrName + " entry 1 (link)", next, extendedStart + nextStart);
      ebr = extendedStart + nextStart;
    }
    Disagree(Format("the EBR chain of slot %d has more than %d links", slot, kMaxEbrLinks));
  }

  void Run() {
    CheckLayer bios;
    bios.kind = CheckLayer::Kind::Bios;
    bios.name = "BIOS legacy geometry";
    bios.heads = heads;
    bios.sectors = sectors;
    bios.note = Format("C/H/S %u/%u/%u from the %s", unsigned(check.bios.cylinders), unsigned(heads),
                       unsigned(sectors),
                       check.biosSource == pc::GeometrySource::Option ? "--geometry option"
                                                                      : GeometrySourceName(check.biosSource));
    check.layers.push_back(bios);
    if (check.origin.imageGeometry) {
      // What the image's emulators report; it must say what the BIOS says.
      const MetadataGeometry& g = *check.origin.imageGeometry;
      CheckLayer image;
      image.kind = CheckLayer::Kind::ImageMetadata;
      image.name = "image metadata (" + check.origin.imageGeometryPlace + ")";
      image.system = check.origin.format;
      image.heads = uint16_t(std::min<uint32_t>(g.heads, 0xFFFF));
      image.sectors = uint16_t(std::min<uint32_t>(g.sectors, 0xFFFF));
      image.note = Format("C/H/S %u/%u/%u", unsigned(g.cylinders), unsigned(g.heads), unsigned(g.sectors));
      check.layers.push_back(image);
      if (check.biosSource != pc::GeometrySource::Metadata)
        GeometryFields(image.name, *image.heads, *image.sectors, "the BIOS", heads, sectors);
    }
    uint8_t mbr[kSector];
    if (!ReadSector(disk, check, 0, mbr)) return;
    // A volume boot sector in sector 0 (no partition table): its geometry, hidden sectors 0.
    if (ParseBootSector(mbr, check.totalSectors).hasGeometry) {
      Boot("sector 0", 0, check.totalSectors, std::nullopt);
      return;
    }
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
      check.layers.front().note += "; sector 0 holds no partition table";
      return;
    }
    for (int slot = 0; slot < 4; ++slot) {
      const uint8_t* e = mbr + disk::kPartitionTableOffset + 16 * slot;
      const uint32_t start = Le32(e + 8), count = Le32(e + 12);
      if (count == 0 || start == 0) continue;
      Entry(Format("MBR slot %d", slot), e, start);
      if (e[4] == 0xEE) continue;
      if (partition::IsExtendedType(e[4])) Chain(slot, start);
      else if (uint64_t(start) + count <= check.totalSectors) Boot(Format("slot %d", slot), start, count, std::nullopt);
      else Disagree(Format("MBR slot %d ends past the end of the disk", slot));
    }
  }
};

std::string Cell(const std::optional<uint16_t>& value) { return value ? std::to_string(*value) : "-"; }
std::string Cell(const std::optional<uint32_t>& value) { return value ? std::to_string(*value) : "-"; }

}  // namespace

std::vector<DriveCheck> CheckAllDrives() {
  std::vector<DriveCheck> all;
  for (int k = 0; k < pc::kDriveSlots; ++k) {
    const uint8_t drive = uint8_t(pc::kFirstDrive + k);
    pc::Disk* disk = pc::AttachedDiskAt(drive);
    if (disk == nullptr) continue;
    DriveCheck check;
    check.drive = drive;
    check.origin = OriginOf(k);
    check.totalSectors = disk->TotalSectors();
    check.bytesPerSector = disk->BytesPerSector();
    check.bios = pc::M().disks[size_t(k)].legacy;
    check.biosSource = pc::M().disks[size_t(k)].legacySource;
    Checker{*disk, check, check.bios.heads, check.bios.sectors}.Run();
    // Another program that may write the image while it is read.
    const std::string conflict = QemuWriteConflict(check.origin.qemuUse, check.origin.path);
    if (!conflict.empty())
      check.notes.push_back("'" + check.origin.path + "' " + conflict +
                            ": what is read may change meanwhile, and a change would be refused");
    all.push_back(std::move(check));
  }
  return all;
}

std::string CheckText(const std::vector<DriveCheck>& drives) {
  std::string out;
  if (drives.empty()) out += "pivlorn: no disk is attached\n";
  for (const DriveCheck& d : drives) {
    const std::string drive = Format("drive %02xh", unsigned(d.drive));
    const std::string where = d.origin.path.empty() ? "" : " '" + d.origin.path + "'";
    out += Format("pivlorn: %s%s (%s, %llu sectors of %u bytes)\n", drive.c_str(), where.c_str(),
                  DriveKindName(d.origin.kind), (unsigned long long)d.totalSectors, unsigned(d.bytesPerSector));
    out += Format("pivlorn:   %-42s %5s %7s %9s  %s\n", "layer", "heads", "sectors", "hidden", "notes");
    for (const CheckLayer& l : d.layers) {
      std::string name = l.name;
      if (l.kind == CheckLayer::Kind::TableEntry)
        name += Format(", %s", l.system.c_str());
      else if (l.kind != CheckLayer::Kind::Bios && l.kind != CheckLayer::Kind::ImageMetadata)
        name += Format(" (LBA %llu)", (unsigned long long)l.lba);
      out += Format("pivlorn:   %-42s %5s %7s %9s  %s\n", name.c_str(), Cell(l.heads).c_str(),
                    Cell(l.sectors).c_str(), Cell(l.hidden).c_str(), l.note.c_str());
    }
    for (const std::string& n : d.notes) out += "pivlorn: " + drive + ": note: " + n + "\n";
    for (const std::string& e : d.errors) out += "pivlorn: " + drive + ": error: " + e + "\n";
    for (const std::string& t : d.disagreements) out += "pivlorn: " + drive + ": " + t + "\n";
    if (d.disagreements.empty() && d.errors.empty())
      out += "pivlorn: " + drive + ": every layer agrees\n";
    else if (!d.disagreements.empty())
      out += Format("pivlorn: %s: %zu disagreement%s\n", drive.c_str(), d.disagreements.size(),
                    d.disagreements.size() == 1 ? "" : "s");
  }
  return out;
}

int CheckExitCode(const std::vector<DriveCheck>& drives) {
  bool disagree = false;
  for (const DriveCheck& d : drives) {
    if (!d.errors.empty()) return 2;
    disagree = disagree || !d.disagreements.empty();
  }
  return disagree ? 1 : 0;
}

}  // namespace host
