#include "host/report/geometry_check.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "host/process/formatted.h"
#include "disk/boot_sector_layout.h"
#include "host/disks/disk_layer.h"
#include "host/disks/qemu_locks.h"
#include "host/process/drive_name.h"
#include "host/process/streams.h"
#include "host/report/drive_facts.h"
#include "host/report/ebr_chain.h"
#include "partition/partition_table.h"
#include "pc/disk_service.h"
#include "pc/disk_status.h"
#include "pc/format.h"
#include "pc/little_endian.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr size_t kSector = 512;

// The decimal digits of value, at the end of text.
std::string_view Decimal(uint64_t value, char (&text)[24]) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* const end = text + sizeof text;
  char* p = end;
  while (value >= 100) {
    const uint64_t rest = value / 100;
    p -= 2;
    std::memcpy(p, kPairs + 2 * (value - rest * 100), 2);
    value = rest;
  }
  if (value >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * value, 2);
  } else {
    *--p = char('0' + value);
  }
  return std::string_view(p, size_t(end - p));
}

// A short text put together piece by piece into a fixed buffer; what does not fit is cut.
struct Piece {
  char* at;
  char* last;  // one byte is kept for the closing NUL
  void Add(std::string_view text) {
    const size_t n = std::min(text.size(), size_t(last - at));
    std::memcpy(at, text.data(), n);
    at += n;
  }
  void Add(const std::string& text) { Add(std::string_view(text)); }
  template <size_t N>
  void Add(const char (&text)[N]) {
    if (size_t(last - at) < N - 1) return Add(std::string_view(text, N - 1));
    std::memcpy(at, text, N - 1);
    at += N - 1;
  }
  void AddText(const char* text) { Add(std::string_view(text)); }
  void Add(uint64_t value) {
    if (value < 100000 && last - at >= 5) {  // the common small number, digit by digit
      const size_t n = 1 + (value >= 10) + (value >= 100) + (value >= 1000) + (value >= 10000);
      char* p = at + n;
      do *--p = char('0' + value % 10);
      while ((value /= 10) != 0);
      at += n;
      return;
    }
    char digits[24];
    Add(Decimal(value, digits));
  }
  std::string_view Text(const char* begin) {
    *at = 0;
    return std::string_view(begin, size_t(at - begin));
  }
};

// head, the number, then tail, in text (NUL-terminated): a layer's name.
std::string_view Named(char (&text)[96], const char* head, uint64_t number, const char* tail = "") {
  Piece name{text, text + sizeof text - 1};
  name.AddText(head);
  name.Add(number);
  name.AddText(tail);
  return name.Text(text);
}

std::string TripleText(uint16_t c, uint8_t h, uint8_t s) { return Formatted("%u/%u/%u", c, h, s); }

// The first 512 bytes of one sector of the drive, or false with an error noted.
bool ReadSector(pc::Disk& disk, DriveCheck& check, uint64_t lba, uint8_t* out) {
  if (lba >= disk.TotalSectors()) {
    check.errors.push_back(Formatted("sector %llu lies beyond the end of the disk", (unsigned long long)lba));
    return false;
  }
  if (disk.BytesPerSector() < kSector) {
    check.errors.push_back(Formatted("sectors of %u bytes hold no partition table", unsigned(disk.BytesPerSector())));
    return false;
  }
  // One buffer of the largest sector for every read.
  static std::vector<uint8_t> sector;
  if (sector.size() < disk.BytesPerSector()) sector.resize(disk.BytesPerSector());
  const pc::DiskOutcome outcome = disk.Read(lba, 1, sector.data());
  if (outcome.carry) {
    check.errors.push_back(Formatted("cannot read sector %llu (status %02Xh)", (unsigned long long)lba,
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

// What the change would take the sector for: a boot sector by the one rule of the layout
// (exFAT named, though it keeps no geometry), its file system named by its texts.
BootSector ParseBootSector(const uint8_t* b, uint64_t partitionSectors) {
  BootSector boot;
  if (!disk::HasBootSignature(b)) return boot;
  if (disk::HasOemName(b, "EXFAT   ")) {
    boot.recognised = true;
    boot.system = "exFAT";
    return boot;
  }
  if (!disk::IsBootSector(b)) return boot;
  boot.recognised = boot.hasGeometry = true;
  boot.heads = pc::Le16(b + disk::kBpbHeads);
  boot.sectors = pc::Le16(b + disk::kBpbSectorsPerTrack);
  boot.hidden = pc::Le32(b + disk::kBpbHiddenSectors);
  const auto text = [b](size_t offset, const char* name) { return std::memcmp(b + offset, name, 5) == 0; };
  if (disk::HasOemName(b, "NTFS    ")) boot.system = "NTFS";
  else if (pc::Le16(b + disk::kBpbSectorsPerFat16) == 0) boot.system = "FAT32";
  else if (text(disk::kFat16FileSystemType, "FAT12")) boot.system = "FAT12";
  else if (text(disk::kFat16FileSystemType, "FAT16")) boot.system = "FAT16";
  else boot.system = "FAT";
  uint64_t offset = 0;
  if (disk::BackupBootSectorOffset(b, partitionSectors, offset)) boot.backupOffset = offset;
  return boot;
}

// Over a drive while it is checked: the check reads the EBRs again that the program's own walk
// of the chain read; those reads are served from what was read (the check writes nothing).
// The sectors are kept while the walk runs, in the order read, which is the order the check
// asks for them again.
struct KeptSectors {
  std::vector<uint64_t> lbas;
  std::vector<uint8_t> bytes;  // sector i at i * the sector size
  size_t next = 0;             // where the search for a sector begins
  void Clear() { lbas.clear(), bytes.clear(), next = 0; }
};

class ReadOnce : public pc::Disk, public DiskLayer {
 public:
  ReadOnce(std::unique_ptr<pc::Disk> inner, KeptSectors& kept) : inner_(std::move(inner)), kept_(kept) {
    kept_.Clear();
  }
  pc::Disk* Below() const override { return inner_.get(); }
  std::unique_ptr<pc::Disk> Release() { return std::move(inner_); }
  // Whether the sectors read from now on are kept.
  void Keep(bool keep) { keep_ = keep; }
  uint64_t TotalSectors() const override { return inner_->TotalSectors(); }
  uint16_t BytesPerSector() const override { return inner_->BytesPerSector(); }
  pc::DiskOutcome QueryExtended() override { return inner_->QueryExtended(); }
  pc::DiskOutcome QueryLegacy() override { return inner_->QueryLegacy(); }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override {
    const size_t size = inner_->BytesPerSector();
    if (count == 1)
      if (const size_t known = Find(lba); known != kNone) {
        std::memcpy(out, kept_.bytes.data() + known * size, size);
        return pc::kDiskOk;
      }
    const pc::DiskOutcome outcome = inner_->Read(lba, count, out);
    if (keep_ && !outcome.carry && count == 1) {
      kept_.lbas.push_back(lba);
      kept_.bytes.insert(kept_.bytes.end(), out, out + size);
    }
    return outcome;
  }
  pc::DiskOutcome Write(uint64_t, uint32_t, const uint8_t*) override {
    return pc::DiskFailure(pc::kStatusWriteProtected);
  }

 private:
  static constexpr size_t kNone = ~size_t(0);
  // The index of the sector kept for lba, searched from where the last one was found.
  size_t Find(uint64_t lba) {
    const uint64_t* const lbas = kept_.lbas.data();
    const size_t n = kept_.lbas.size();
    size_t i = kept_.next < n && lbas[kept_.next] == lba ? kept_.next : 0;
    if (i == 0)
      while (i < n && lbas[i] != lba) ++i;
    if (i == n) return kNone;
    kept_.next = i + 1;
    return i;
  }

  std::unique_ptr<pc::Disk> inner_;
  KeptSectors& kept_;
  bool keep_ = false;
};

struct Checker {
  ReadOnce& disk;
  DriveCheck& check;
  uint16_t heads, sectors;  // of the BIOS
  size_t used = 0;          // the layers found so far (check.layers may hold more, to reuse)

  // The next layer, empty: a slot that the previous drive left (its texts keep their room)
  // or a new one.
  CheckLayer& NewLayer() {
    if (used == check.layers.size()) check.layers.emplace_back();
    else check.layers[used] = CheckLayer{};
    return check.layers[used++];
  }

  void Disagree(const std::string& text) { check.disagreements.push_back(text); }

  // A triple against the CHS of lba under the BIOS geometry.
  CheckTriple Triple(const uint8_t* p, uint64_t lba) const {
    CheckTriple t;
    const disk::ChsTriple stored = disk::UnpackChs(p);
    t.cylinder = stored.cylinder;
    t.head = stored.head;
    t.sector = stored.sector;
    const uint64_t hs = uint64_t(heads) * sectors;
    if (hs == 0) return t;
    const uint64_t cylinder = lba / hs;
    const uint8_t head = uint8_t((lba % hs) / sectors), sector = uint8_t(lba % sectors + 1);
    const bool exact = t.cylinder == cylinder && t.head == head && t.sector == sector;
    // Past cylinder 1022 a triple names the geometry's last address, 1023 / heads - 1 /
    // sectors (on cylinder 1023 itself its own address will do as well).
    t.expectedBeyond = cylinder >= 1023;
    t.expectedCylinder = uint16_t(t.expectedBeyond ? 1023 : cylinder);
    t.expectedHead = t.expectedBeyond ? uint8_t(heads - 1) : head;
    t.expectedSector = t.expectedBeyond ? uint8_t(sectors) : sector;
    t.matches = exact || (t.expectedBeyond && t.cylinder == 1023 && t.head == t.expectedHead &&
                          t.sector == t.expectedSector);
    return t;
  }

  static bool LbaOnlyForm(const CheckTriple& t) { return t.cylinder == 1023 && t.sector == 63; }

  // A triple's verdict for the note ("" without a BIOS geometry); a wrong one disagrees.
  const char* CheckTripleOf(const std::string& name, const char* which, const CheckTriple& t, uint64_t lba) {
    if (heads == 0 || sectors == 0) return "";
    if (t.matches) return " ok";
    if (LbaOnlyForm(t)) return " (LBA only)";
    Disagree(Formatted("%s: %s CHS %s is not LBA %llu under the BIOS geometry (that is %s%s)", name.c_str(), which,
                    TripleText(t.cylinder, t.head, t.sector).c_str(), (unsigned long long)lba,
                    t.expectedBeyond ? "beyond cylinder 1022: " : "",
                    TripleText(t.expectedCylinder, t.expectedHead, t.expectedSector).c_str()));
    return " wrong";
  }

  // A table entry whose start is absolute LBA start (EBR entries are relative on disk).
  void Entry(std::string_view name, const uint8_t* raw, uint64_t start) {
    CheckLayer& layer = NewLayer();
    layer.kind = CheckLayer::Kind::TableEntry;
    layer.name.assign(name);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char system[] = {'t', 'y', 'p', 'e', ' ', kDigits[raw[disk::kEntryType] >> 4],
                           kDigits[raw[disk::kEntryType] & 0x0F]};
    layer.system.assign(system, sizeof system);
    const uint32_t count = pc::Le32(raw + disk::kEntrySectorCount);
    layer.partitionStart = start;
    layer.partitionSectors = count;
    uint8_t entry[disk::kPartitionEntrySize];
    std::memcpy(entry, raw, sizeof entry);
    pc::PutLe32(entry + disk::kEntryStartLba, uint32_t(start));
    uint16_t h = 0, s = 0;
    if (start <= 0xFFFFFFFFu && pc::SolveEntryGeometry(entry, h, s)) {
      layer.heads = h;
      layer.sectors = s;
    }
    if (raw[disk::kEntryType] == 0xEE) {
      layer.note = "GPT protective entry";
      return;
    }
    const CheckTriple& first = layer.start.emplace(Triple(raw + disk::kEntryStartChs, start));
    const CheckTriple& last = layer.end.emplace(Triple(raw + disk::kEntryEndChs, start + count - 1));
    const char* firstVerdict = CheckTripleOf(layer.name, "start", first, start);
    const char* lastVerdict = CheckTripleOf(layer.name, "end", last, start + count - 1);
    char note[96];
    Piece text{note, note + sizeof note - 1};
    const auto triple = [&text](const CheckTriple& t, const char* verdict) {
      text.Add(uint64_t(t.cylinder));
      text.Add("/");
      text.Add(uint64_t(t.head));
      text.Add("/");
      text.Add(uint64_t(t.sector));
      text.AddText(verdict);
    };
    text.Add("start ");
    triple(first, firstVerdict);
    text.Add(", end ");
    triple(last, lastVerdict);
    layer.note = text.Text(note);
    if (layer.heads && heads != 0 && (*layer.heads != heads || *layer.sectors != sectors))
      Disagree(Formatted("%s: its CHS triples imply %u heads and %u sectors per track, the BIOS %u and %u",
                      layer.name.c_str(), unsigned(*layer.heads), unsigned(*layer.sectors), unsigned(heads),
                      unsigned(sectors)));
  }

  void GeometryFields(const std::string& name, uint16_t h, uint16_t s, const char* against, uint16_t wantH,
                      uint16_t wantS) {
    if (h != wantH) Disagree(Formatted("%s: %u heads, %s %u", name.c_str(), unsigned(h), against, unsigned(wantH)));
    if (s != wantS)
      Disagree(Formatted("%s: %u sectors per track, %s %u", name.c_str(), unsigned(s), against, unsigned(wantS)));
  }

  // The boot sector of a partition (and its backup). relative: the start after its EBR for a
  // logical partition, whose hidden sectors may count from there.
  void Boot(const char* owner, uint64_t start, uint64_t count, std::optional<uint64_t> relative) {
    uint8_t b[kSector];
    if (count == 0 || !ReadSector(disk, check, start, b)) return;
    const BootSector boot = ParseBootSector(b, count);
    if (!boot.recognised) {
      CheckLayer& layer = NewLayer();
      layer.lba = layer.partitionStart = start;
      layer.partitionSectors = count;
      layer.kind = CheckLayer::Kind::OtherSector;
      layer.name.assign(owner).append(" first sector");
      layer.note = "no FAT or NTFS boot sector";
      return;
    }
    CheckLayer layer;
    layer.lba = layer.partitionStart = start;
    layer.partitionSectors = count;
    layer.kind = CheckLayer::Kind::BootSector;
    layer.system = boot.system;
    layer.name = Formatted("%s %s boot sector", owner, boot.system.c_str());
    if (!boot.hasGeometry) {
      layer.note = "keeps no geometry";
      NewLayer() = std::move(layer);
      return;
    }
    layer.heads = boot.heads;
    layer.sectors = boot.sectors;
    layer.hidden = boot.hidden;
    const std::string name = Formatted("%s (LBA %llu)", layer.name.c_str(), (unsigned long long)start);
    if (heads != 0) GeometryFields(name, boot.heads, boot.sectors, "the BIOS", heads, sectors);
    if (boot.hidden != start) {
      if (relative && boot.hidden == *relative) {
        layer.note = "hidden sectors count from the EBR";
      } else {
        Disagree(relative ? Formatted("%s: %lu hidden sectors, the partition starts at %llu (%llu after its EBR)",
                                   name.c_str(), (unsigned long)boot.hidden, (unsigned long long)start,
                                   (unsigned long long)*relative)
                          : Formatted("%s: %lu hidden sectors, the partition starts at %llu", name.c_str(),
                                   (unsigned long)boot.hidden, (unsigned long long)start));
      }
    }
    NewLayer() = layer;
    // The backup as the change finds it: within the disk and the 32-bit LBAs.
    if (boot.backupOffset && start + *boot.backupOffset < std::min<uint64_t>(check.totalSectors, 1ull << 32))
      Backup(layer, start + *boot.backupOffset, boot);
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
    const std::string name = Formatted("%s (LBA %llu)", layer.name.c_str(), (unsigned long long)lba);
    if (!copy.recognised || copy.system != boot.system) {
      layer.note = "not a copy of the boot sector";
      Disagree(Formatted("%s is not a %s boot sector", name.c_str(), boot.system.c_str()));
      NewLayer() = layer;
      return;
    }
    layer.heads = copy.heads;
    layer.sectors = copy.sectors;
    layer.hidden = copy.hidden;
    GeometryFields(name, copy.heads, copy.sectors, "the boot sector", boot.heads, boot.sectors);
    if (copy.hidden != boot.hidden)
      Disagree(Formatted("%s: %lu hidden sectors, the boot sector %lu", name.c_str(), (unsigned long)copy.hidden,
                      (unsigned long)boot.hidden));
    NewLayer() = layer;
  }

  // The logical partitions as the program's own walk finds them, each EBR read again here for
  // its two entries' triples; then why the walk stopped, when it did not end normally.
  void Chain(int slot, uint32_t extendedStart) {
    partition::LogicalPartitionListRecord& list = partition::LogicalPartitionList;
    list.count = 0;
    list.extendedBase = extendedStart;
    disk.Keep(true);
    const bool ended = partition::WalkExtendedChain(check.drive, extendedStart) == 0;
    disk.Keep(false);
    for (int i = 0; i < list.count && i < partition::kMaxLogicalPartitions; ++i) {
      const partition::LogicalPartition& r = list.records[i];
      uint8_t b[kSector];
      if (!ReadSector(disk, check, r.ebrLba, b)) return;
      const uint8_t* logical = b + disk::EntryOffset(0);
      const uint8_t* next = b + disk::EntryOffset(1);
      char name[96];
      Entry(Named(name, "EBR at ", r.ebrLba, " entry 0"), logical, r.startLba);
      if (!partition::IsExtendedType(logical[disk::kEntryType]))
        Boot(Named(name, "logical ", uint64_t(i)).data(), r.startLba, r.endLba - r.startLba, uint64_t(r.startLba - r.ebrLba));
      const uint32_t nextStart = pc::Le32(next + disk::kEntryStartLba);
      if (nextStart != 0 && pc::Le32(next + disk::kEntrySectorCount) != 0)
        Entry(Named(name, "EBR at ", r.ebrLba, " entry 1 (link)"), next,
              uint64_t(extendedStart) + nextStart);
    }
    if (ended) return;
    const int count = std::min<int>(list.count, partition::kMaxLogicalPartitions);
    const ChainStop stop = WhyTheWalkStopped(check.drive, extendedStart, list.records, size_t(count));
    uint8_t b[kSector];
    switch (stop.why) {
      case ChainStop::Why::TooLong:
        Disagree(Formatted("the EBR chain of slot %d has more than %d links", slot, partition::kMaxLogicalPartitions));
        break;
      case ChainStop::Why::LeadsBack:
        Disagree(Formatted("the EBR chain of slot %d leads back to the EBR at %llu", slot, (unsigned long long)stop.lba));
        break;
      case ChainStop::Why::Unreadable: ReadSector(disk, check, stop.lba, b); break;  // notes the error
      case ChainStop::Why::NoSignature:
        Disagree(Formatted("the EBR at %llu has no boot signature: the chain of slot %d ends there",
                        (unsigned long long)stop.lba, slot));
        break;
    }
  }

  void Run() {
    check.layers.reserve(128);  // a chain of 35 logical partitions takes 112
    CheckLayer bios;
    bios.kind = CheckLayer::Kind::Bios;
    bios.name = "BIOS legacy geometry";
    bios.heads = heads;
    bios.sectors = sectors;
    bios.note = Formatted("C/H/S %u/%u/%u from the %s", unsigned(check.bios.cylinders), unsigned(heads),
                       unsigned(sectors),
                       check.biosSource == pc::GeometrySource::Option ? "--geometry option"
                                                                      : GeometrySourceName(check.biosSource));
    NewLayer() = bios;
    if (check.origin.imageGeometry) {
      // What the image's emulators report; it must say what the BIOS says.
      const MetadataGeometry& g = *check.origin.imageGeometry;
      CheckLayer image;
      image.kind = CheckLayer::Kind::ImageMetadata;
      image.name = "image metadata (" + check.origin.imageGeometryPlace + ")";
      image.system = check.origin.format;
      image.heads = uint16_t(std::min<uint32_t>(g.heads, 0xFFFF));
      image.sectors = uint16_t(std::min<uint32_t>(g.sectors, 0xFFFF));
      image.note = Formatted("C/H/S %u/%u/%u", unsigned(g.cylinders), unsigned(g.heads), unsigned(g.sectors));
      NewLayer() = image;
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
    if (!disk::HasBootSignature(mbr)) {
      check.layers.front().note += "; sector 0 holds no partition table";
      return;
    }
    for (int slot = 0; slot < disk::kPrimarySlots; ++slot) {
      const uint8_t* e = mbr + disk::EntryOffset(slot);
      const uint32_t start = pc::Le32(e + disk::kEntryStartLba), count = pc::Le32(e + disk::kEntrySectorCount);
      if (count == 0 || start == 0) continue;
      Entry(Formatted("MBR slot %d", slot), e, start);
      if (e[disk::kEntryType] == 0xEE) continue;
      if (partition::IsExtendedType(e[disk::kEntryType])) Chain(slot, start);
      else if (uint64_t(start) + count <= check.totalSectors)
        Boot(Formatted("slot %d", slot).c_str(), start, count, std::nullopt);
      else Disagree(Formatted("MBR slot %d ends past the end of the disk", slot));
    }
  }
};

}  // namespace

void CheckEachDrive(const std::function<void(const DriveCheck&)>& use) {
  // Their room serves every drive in turn.
  KeptSectors kept;
  std::vector<CheckLayer> layers;
  for (int k = 0; k < pc::kDriveSlots; ++k) {
    const uint8_t drive = uint8_t(pc::kFirstDrive + k);
    pc::Disk* disk = pc::AttachedDiskAt(drive);
    if (disk == nullptr) continue;
    DriveCheck check;
    check.layers = std::move(layers);
    check.drive = drive;
    check.origin = OriginOf(k);
    check.totalSectors = disk->TotalSectors();
    check.bytesPerSector = disk->BytesPerSector();
    check.bios = pc::M().disks[size_t(k)].legacy;
    check.biosSource = pc::M().disks[size_t(k)].legacySource;
    std::unique_ptr<pc::Disk>& attached = pc::M().disks[size_t(k)].disk;
    auto once = std::make_unique<ReadOnce>(std::move(attached), kept);
    ReadOnce& reader = *once;
    attached = std::move(once);
    Checker checker{reader, check, check.bios.heads, check.bios.sectors};
    checker.Run();
    check.layers.resize(checker.used);
    attached = reader.Release();
    // Another program that may write the image while it is read.
    const std::string conflict = QemuWriteConflict(check.origin.qemuUse, check.origin.path);
    if (!conflict.empty())
      check.notes.push_back("'" + check.origin.path + "' " + conflict +
                            ": what is read may change meanwhile, and a change would be refused");
    use(check);
    layers = std::move(check.layers);
  }
}

std::vector<DriveCheck> CheckAllDrives() {
  std::vector<DriveCheck> all;
  CheckEachDrive([&all](const DriveCheck& check) { all.push_back(check); });
  return all;
}

namespace {
// A cell of the table: the number, or "-".
template <typename T>
std::string_view Cell(const std::optional<T>& value, char (&text)[24]) {
  if (!value) return "-";
  return Decimal(uint64_t(*value), text);
}

// The layer's name as the table shows it: with its type or its sector, at most 127 bytes.
std::string_view LayerLabel(const CheckLayer& l, char (&text)[128]) {
  Piece label{text, text + sizeof text - 1};
  label.Add(l.name);
  if (l.kind == CheckLayer::Kind::TableEntry) {
    label.Add(", ");
    label.Add(l.system);
  } else if (l.kind != CheckLayer::Kind::Bios && l.kind != CheckLayer::Kind::ImageMetadata) {
    label.Add(" (LBA ");
    label.Add(l.lba);
    label.Add(")");
  }
  return label.Text(text);
}
}  // namespace

void WriteCheckText(const DriveCheck& d, ReportOutput& out) {
  const std::string drive = DriveLabel(d.drive);
  const std::string where = d.origin.path.empty() ? "" : " '" + EscapeControls(d.origin.path) + "'";
  out.Printf("pivlorn: %s%s (%s, %llu sectors of %u bytes)\n", drive.c_str(), where.c_str(),
             DriveKindName(d.origin.kind), (unsigned long long)d.totalSectors, unsigned(d.bytesPerSector));
  out.Printf("pivlorn:   %-42s %5s %7s %9s  %s\n", "layer", "heads", "sectors", "hidden", "notes");
  for (const CheckLayer& l : d.layers) {
    char name[128], heads[24], sectors[24], hidden[24];
    const std::string_view label = LayerLabel(l, name);
    const std::string_view cells[] = {Cell(l.heads, heads), Cell(l.sectors, sectors), Cell(l.hidden, hidden)};
    // The row up to its note, in one piece: "pivlorn:   ", the name in a field of 42, the
    // cells right-aligned in fields of 5, 7 and 9 (a longer one takes its room), two blanks.
    static constexpr size_t kFields[] = {5, 7, 9};
    char* const row = out.Room(11 + sizeof name + 3 * (1 + sizeof heads) + 2);
    char* p = row;
    std::memcpy(p, "pivlorn:   ", 11);
    p += 11;
    std::memset(p, ' ', 42);
    std::memcpy(p, label.data(), label.size());
    p += std::max<size_t>(label.size(), 42);
    for (size_t c = 0; c < 3; ++c) {
      const size_t width = std::max(kFields[c], cells[c].size());
      std::memset(p, ' ', 1 + 9);
      std::memcpy(p + 1 + width - cells[c].size(), cells[c].data(), cells[c].size());
      p += 1 + width;
    }
    p[0] = p[1] = ' ';
    out.Commit(size_t(p + 2 - row));
    out.Append(l.note);
    out.Append('\n');
  }
  for (const std::string& n : d.notes) out.Printf("pivlorn: %s: note: %s\n", drive.c_str(), EscapeControls(n).c_str());
  for (const std::string& e : d.errors) out.Printf("pivlorn: %s: error: %s\n", drive.c_str(), EscapeControls(e).c_str());
  for (const std::string& t : d.disagreements) out.Printf("pivlorn: %s: %s\n", drive.c_str(), t.c_str());
  if (d.disagreements.empty() && d.errors.empty())
    out.Printf("pivlorn: %s: every layer agrees\n", drive.c_str());
  else if (!d.disagreements.empty())
    out.Printf("pivlorn: %s: %zu disagreement%s\n", drive.c_str(), d.disagreements.size(),
               d.disagreements.size() == 1 ? "" : "s");
}

void WriteCheckText(const std::vector<DriveCheck>& drives, ReportOutput& out) {
  if (drives.empty()) out.Append("pivlorn: no disk is attached\n");
  for (const DriveCheck& d : drives) WriteCheckText(d, out);
}

std::string CheckText(const std::vector<DriveCheck>& drives) {
  ReportOutput out;
  WriteCheckText(drives, out);
  return out.Text();
}

int CheckExitCode(const DriveCheck& drive) {
  return !drive.errors.empty() ? 2 : !drive.disagreements.empty() ? 1 : 0;
}

int CheckExitCode(const std::vector<DriveCheck>& drives) {
  int code = 0;
  for (const DriveCheck& d : drives) code = std::max(code, CheckExitCode(d));
  return code;
}

}  // namespace host
