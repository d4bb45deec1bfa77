#include "change_oracle.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace fuzzing {

namespace {

struct Geometry {
  uint32_t heads, sectors;
  bool allLba;
};

// Heads and sectors per track of menu operations 1..7; 7 is the all-LBA form.
Geometry GeometryOf(int operation) {
  static const Geometry table[8] = {{0, 0, false},    {255, 63, false}, {16, 63, false},
                                    {64, 63, false},  {128, 63, false}, {240, 63, false},
                                    {64, 32, false},  {255, 63, true}};
  return table[operation];
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

struct Entry {
  uint8_t boot, startHead, type, endHead;
  uint16_t startCylSec, endCylSec;
  uint32_t startLba, sectorCount;
};

Entry EntryAt(const uint8_t* sector0, int slot) {
  const uint8_t* e = sector0 + 446 + 16 * slot;
  return Entry{e[0], e[1], e[4], e[5], Le16(e + 2), Le16(e + 6), Le32(e + 8), Le32(e + 12)};
}

// The beyond-CHS form: the last CHS address of the geometry (cylinder 1023, head heads - 1,
// sector sectors), and 1023/254/63 in the all-LBA form.
bool IsBeyondChs(uint8_t head, uint16_t cylSec, const Geometry& g) {
  if (g.allLba) return head == 254 && cylSec == 0xFFFF;
  return head == g.heads - 1 && cylSec == (0xFFC0 | g.sectors);
}

// The LBA that a CHS triple names in a geometry, or -1 when the triple is not a valid one.
int64_t LbaOfTriple(uint8_t head, uint16_t cylSec, const Geometry& g) {
  const uint32_t sector = cylSec & 0x3F;
  const uint32_t cylinder = uint32_t(cylSec >> 8) | (uint32_t(cylSec & 0xC0) << 2);
  if (sector < 1 || sector > g.sectors || head >= g.heads) return -1;
  return (int64_t(cylinder) * g.heads + head) * g.sectors + sector - 1;
}

// The type an entry takes: LBA variants when its end is beyond CHS, CHS variants otherwise.
uint8_t TypeAfter(uint8_t type, bool endBeyond, bool allLba) {
  if (allLba) {
    switch (type) {
      case 0x0B: return 0x0C;
      case 0x06: return 0x0E;
      case 0x05: return 0x0F;
      default: return type;
    }
  }
  if (!endBeyond) {
    switch (type) {
      case 0x0C: return 0x0B;
      case 0x0E: return 0x06;
      case 0x0F: return 0x05;
      default: return type;
    }
  }
  switch (type) {
    case 0x01: case 0x02: case 0x04: case 0x06: return 0x0E;
    case 0x0B: return 0x0C;
    case 0x05: return 0x0F;
    default: return type;
  }
}

bool IsFatOrNtfsType(uint8_t type) {
  switch (type) {
    case 0x01: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0x1C: return true;
    default: return false;
  }
}

// A sector with the boot signature and a power-of-two bytes-per-sector field 512..4096.
bool IsBootSector(const std::vector<uint8_t>& s) {
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  const uint16_t bytes = Le16(&s[0x0B]);
  return bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0;
}

// Where the file system keeps the copy of its boot sector: NTFS in the sector after its
// volume, FAT32 at the reserved-area sector its boot sector names.
bool BackupOf(const std::vector<uint8_t>& boot, const Entry& e, uint64_t total, uint64_t& lba) {
  uint64_t offset;
  if (std::memcmp(&boot[3], "NTFS    ", 8) == 0) {
    offset = Le64(&boot[0x28]);
    if (offset == 0 || offset >= e.sectorCount) return false;
  } else {
    const uint16_t reserved = Le16(&boot[0x0E]);
    const uint16_t backup = Le16(&boot[0x32]);
    if (Le16(&boot[0x16]) != 0 || backup == 0 || backup == 0xFFFF || backup >= reserved)
      return false;
    offset = backup;
  }
  lba = uint64_t(e.startLba) + offset;
  return lba <= 0xFFFFFFFFu && lba < total;
}

// "IPL1" among the first 16 bytes and "NEC " among the first 1112 of sectors 0 to 2.
bool IsNecDisk(const InputDisk& disk) {
  std::vector<uint8_t> start;
  for (uint64_t lba = 0; lba < 3; ++lba) {
    const std::vector<uint8_t> s = SectorOf(disk, lba);
    start.insert(start.end(), s.begin(), s.begin() + 512);
  }
  return memmem(start.data(), 15, "IPL1", 4) != nullptr &&
         memmem(start.data(), 1111, "NEC ", 4) != nullptr;
}

std::string Fault(const char* format, uint64_t a = 0, uint64_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, (unsigned long long)a, (unsigned long long)b);
  return text;
}

// Sector 0 after the change: outside the four entries nothing; in a rewritten entry only the
// two CHS triples (each the position in the new geometry, or its beyond-CHS form) and the
// type; an entry without a start or a size stays as it was.
std::string CheckSector0(const std::vector<uint8_t>& was, const std::vector<uint8_t>& now,
                         const Geometry& g) {
  if (std::memcmp(was.data(), now.data(), 446) != 0) return "sector 0 changed before the table";
  if (std::memcmp(&was[510], &now[510], was.size() - 510) != 0)
    return "sector 0 changed after the table";
  const uint32_t hs = g.heads * g.sectors;
  for (int slot = 0; slot < 4; ++slot) {
    const Entry a = EntryAt(was.data(), slot), b = EntryAt(now.data(), slot);
    const uint8_t* ra = &was[446 + 16 * slot];
    const uint8_t* rb = &now[446 + 16 * slot];
    if (a.startLba == 0 || a.sectorCount == 0) {
      if (std::memcmp(ra, rb, 16) != 0) return Fault("slot %llu without start or size changed", slot);
      continue;
    }
    if (a.boot != b.boot || a.startLba != b.startLba || a.sectorCount != b.sectorCount)
      return Fault("slot %llu: boot flag, start or size changed", slot);
    const uint64_t last = uint64_t(a.startLba) + a.sectorCount - 1;
    bool endBeyond = true;
    if (g.allLba) {
      if (!IsBeyondChs(b.startHead, b.startCylSec, g) || !IsBeyondChs(b.endHead, b.endCylSec, g))
        return Fault("slot %llu: the all-LBA form wants both triples beyond CHS", slot);
    } else {
      const bool startFits = a.startLba < 1024u * 255 * 63 && a.startLba / hs < 1023;
      if (startFits ? LbaOfTriple(b.startHead, b.startCylSec, g) != int64_t(a.startLba)
                    : !IsBeyondChs(b.startHead, b.startCylSec, g))
        return Fault("slot %llu: start triple does not name LBA %llu", slot, a.startLba);
      endBeyond = last / hs >= 1023;
      if (!endBeyond ? LbaOfTriple(b.endHead, b.endCylSec, g) != int64_t(last)
                     : !IsBeyondChs(b.endHead, b.endCylSec, g))
        return Fault("slot %llu: end triple does not name LBA %llu", slot, last);
    }
    if (b.type != TypeAfter(a.type, endBeyond, g.allLba))
      return Fault("slot %llu: type became %02llx", slot, b.type);
  }
  return "";
}

}  // namespace

std::string CheckChange(const ChangeCase& change, const InputDisk& before,
                        const host::MemoryDisk& after, int exitCode) {
  const auto& writes = after.Writes();
  std::set<uint64_t> written;
  for (const auto& w : writes)
    for (uint32_t i = 0; i < w.count; ++i) written.insert(w.lba + i);

  const std::vector<uint8_t> sector0 = SectorOf(before, 0);
  // Runs that end before the change write nothing.
  if (writes.empty()) {
    if (change.confirmed && before.bytesPerSector == 512 && exitCode == 0)
      return "finished without writing";
    switch (exitCode) {
      case 250: case 252: case 253: case 254: case 255: return "";
      default:
        // A read that failed ends with its status before anything is written.
        if (before.failingRead && exitCode > 0 && exitCode < 250) return "";
        return Fault("no write, exit code %llu", exitCode);
    }
  }
  if (!change.confirmed) return "wrote without both confirmations";
  if (before.bytesPerSector != 512) return "wrote to a disk whose sectors are not 512 bytes";
  if (writes.front().lba != 0 || writes.front().count != 1) return "the first write is not sector 0";
  if (sector0[510] != 0x55 || sector0[511] != 0xAA) {
    // Only a NEC PC-98 disk with a partition table passes without the MBR signature.
    if (!IsNecDisk(before)) return "wrote to a disk without the MBR signature";
  }

  const Geometry g = GeometryOf(change.operation);
  const std::string s0 = CheckSector0(sector0, after.Get(0, 512), g);
  if (!s0.empty()) return s0;

  // The boot sectors, slot by slot, as they should read after the change.
  std::map<uint64_t, std::vector<uint8_t>> model;
  auto current = [&](uint64_t lba) -> std::vector<uint8_t>& {
    auto found = model.find(lba);
    if (found == model.end()) found = model.emplace(lba, SectorOf(before, lba)).first;
    return found->second;
  };
  std::set<uint64_t> mayWrite = {0};
  int patched = 0;
  bool readFailed = false;
  for (int slot = 0; slot < 4 && !readFailed; ++slot) {
    const Entry e = EntryAt(sector0.data(), slot);
    if (e.startLba == 0 || e.sectorCount == 0 || e.type == 0) continue;
    if (e.startLba >= before.totalSectors) continue;
    if (before.failingRead == e.startLba) {
      readFailed = true;
      break;
    }
    mayWrite.insert(e.startLba);
    std::vector<uint8_t>& boot = current(e.startLba);
    if (std::memcmp(&boot[3], "EXFAT   ", 8) == 0) continue;
    if (!IsFatOrNtfsType(e.type) || !IsBootSector(boot)) continue;
    uint64_t backupLba = 0;
    bool backupFollows = false;
    if (BackupOf(boot, e, before.totalSectors, backupLba)) {
      if (before.failingRead == backupLba) {
        readFailed = true;
        break;
      }
      backupFollows = current(backupLba) == boot;
    }
    for (std::vector<uint8_t>* s : {&boot, backupFollows ? &current(backupLba) : nullptr}) {
      if (s == nullptr) continue;
      (*s)[0x18] = uint8_t(g.sectors);
      (*s)[0x19] = 0;
      (*s)[0x1A] = uint8_t(g.heads);
      (*s)[0x1B] = 0;
    }
    if (backupFollows) mayWrite.insert(backupLba);
    ++patched;
  }

  for (uint64_t lba : written)
    if (mayWrite.count(lba) == 0) return Fault("wrote sector %llu, which no rule lets change", lba);
  std::set<uint64_t> compared = written;
  for (const auto& [lba, bytes] : before.sectors) compared.insert(lba);
  for (uint64_t lba : compared) {
    if (lba == 0) continue;
    const auto found = model.find(lba);
    const std::vector<uint8_t> expected = found != model.end() ? found->second : SectorOf(before, lba);
    if (after.Get(lba, before.bytesPerSector) != expected)
      return Fault("sector %llu does not read as it should", lba);
  }
  if (readFailed) return exitCode == 0x04 ? "" : Fault("failed read, exit code %llu", exitCode);
  const int expectedCode = patched > 0 ? 0 : 255;
  if (exitCode != expectedCode)
    return Fault("exit code %llu where the rules give %llu", exitCode, expectedCode);
  return "";
}

}  // namespace fuzzing
