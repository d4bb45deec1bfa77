/*
 * Turns changed sectors into text for the lines a run prints: what the change to one sector does,
 * and which sectors a drive received. For a change, the bytes before it choose the layout; named
 * fields are compared first and mark their bytes in a told map, then differing bytes left unmarked
 * are given as ranges. For drives, the sector lists kept by the FileDisk objects become one line
 * each, sorted by drive number. Nothing here keeps state between calls.
 */
#include "host/undo/write_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/disks/file_disk.h"

namespace host {

namespace {

// The four 16-byte entries fill 0x1BE to 0x1FD, right up to the signature at 0x1FE.
constexpr size_t kTable = 0x1BE;
constexpr size_t kEntrySize = 16;

// Arguments travel as unsigned long long, so each conversion in format needs the ll length; those
// it does not use are ignored. Text past 63 characters is cut.
std::string Format(const char* format, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Starts at the highest address, so the first byte ends up least significant: 00 08 00 00 reads as
// 2048. The result has room for four bytes.
uint32_t Le(const std::vector<uint8_t>& s, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | s[at + size_t(i)];
  return value;
}

// The top two bits of the second byte are bits 8 and 9 of the cylinder: FE C1 FF gives head 254,
// sector 1 and cylinder 0x3FF, so "1023/254/1".
std::string Chs(const std::vector<uint8_t>& s, size_t at) {
  const unsigned head = s[at], sector = s[at + 1] & 0x3F;
  const unsigned cylinder = s[at + 2] | (unsigned(s[at + 1] & 0xC0) << 2);
  return Format("%llu/%llu/%llu", cylinder, head, sector);
}

// Sizes are not checked here; DescribeSectorChange compares fields only when both sectors have the
// same size of at least 512 bytes.
bool Differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t at, size_t length) {
  return std::memcmp(a.data() + at, b.data() + at, length) != 0;
}

// One named field of a layout: offset, length, and how its value reads.
enum class Show { Hex8, Decimal, Chs };
struct Field {
  size_t offset, length;
  const char* name;
  Show show;
};

std::string Value(const std::vector<uint8_t>& s, const Field& f) {
  switch (f.show) {
    case Show::Hex8: return Format("%02llX", s[f.offset]);
    case Show::Chs: return Chs(s, f.offset);
    case Show::Decimal: break;
  }
  return Format("%llu", Le(s, f.offset, int(f.length)));
}

// Together these cover all 16 bytes of an entry, so a changed table byte is told by name and
// leaves nothing over for a range.
const Field kEntryFields[] = {
    {0, 1, "boot flag", Show::Hex8}, {1, 3, "start CHS", Show::Chs},  {4, 1, "type", Show::Hex8},
    {5, 3, "end CHS", Show::Chs},    {8, 4, "start LBA", Show::Decimal}, {12, 4, "sectors", Show::Decimal},
};
const Field kBootFields[] = {
    {0x18, 2, "sectors per track", Show::Decimal},
    {0x1A, 2, "heads", Show::Decimal},
};

void Append(std::string& text, const std::string& part, const char* separator = ", ") {
  if (!text.empty()) text += separator;
  text += part;
}

// The fields that differ, each "name before -> after"; marks their bytes as described.
void DescribeFields(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, size_t base,
                    const Field* fields, size_t count, const std::string& prefix, std::vector<bool>& told,
                    std::string& text) {
  std::string part;
  for (size_t i = 0; i < count; ++i) {
    // A copy, because the offset becomes absolute here while the shared layout stays relative to
    // base.
    Field f = fields[i];
    f.offset += base;
    if (!Differ(before, after, f.offset, f.length)) continue;
    Append(part, std::string(f.name) + " " + Value(before, f) + " -> " + Value(after, f));
    for (size_t k = 0; k < f.length; ++k) told[f.offset + k] = true;
  }
  // The prefix comes once per call, so two changed entries read "entry 1 type 05 -> 0F; entry 2
  // boot flag 00 -> 80".
  if (!part.empty()) Append(text, prefix + part, "; ");
}

// Runs of differing bytes not yet described: "bytes 0x1BE-0x1CD", "byte 0x1FE".
void DescribeRanges(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                    const std::vector<bool>& told, std::string& text) {
  constexpr int kMostRanges = 8;
  int shown = 0, more = 0;
  for (size_t i = 0; i < after.size();) {
    // An equal byte or one already told ends a run, so a single such byte splits a range in two.
    // The bound on k comes first because the scan tests one index past the end.
    const auto open = [&](size_t k) { return k < after.size() && !told[k] && (before.empty() || before[k] != after[k]); };
    if (!open(i)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (open(end + 1)) ++end;
    // Runs past the limit are still walked, so that they can be counted.
    if (shown < kMostRanges) {
      Append(text, end == i ? Format("byte 0x%llX", i) : Format("bytes 0x%llX-0x%llX", i, end));
      ++shown;
    } else {
      ++more;
    }
    i = end + 1;
  }
  if (more > 0) Append(text, Format("and %llu more ranges", unsigned(more)));
}

}  // namespace

// Ten sectors give the first eight and " and 2 more"; an empty list gives "".
std::string SectorList(const std::vector<uint64_t>& lbas) {
  std::string text;
  for (size_t i = 0; i < lbas.size() && i < 8; ++i) text += (i > 0 ? ", " : "") + std::to_string(lbas[i]);
  if (lbas.size() > 8) text += " and " + std::to_string(lbas.size() - 8) + " more";
  return text;
}

std::string BootSectorKind(const std::vector<uint8_t>& s) {
  // The size test also keeps the comparisons below inside the sector.
  if (s.size() < 512 || s[510] != 0x55 || s[511] != 0xAA) return "";
  const auto at = [&](size_t offset, const char* text) { return std::memcmp(s.data() + offset, text, std::strlen(text)) == 0; };
  if (at(3, "NTFS    ")) return "NTFS boot sector";
  if (at(3, "EXFAT   ")) return "exFAT boot sector";
  if (at(0x52, "FAT32   ")) return "FAT32 boot sector";
  // The blanks take part in the comparison and are then cut off: "FAT16   " gives "FAT16 boot
  // sector".
  for (const char* name : {"FAT12   ", "FAT16   ", "FAT     "})
    if (at(0x36, name)) return std::string(name, std::strcspn(name, " ")) + " boot sector";
  return "";
}

std::string DescribeSectorChange(uint64_t lba, const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& after) {
  if (before == after) return "";
  std::string text;
  std::vector<bool> told(after.size(), false);
  std::string kind;
  if (before.size() == after.size() && after.size() >= 512) {
    // The kind is tested before the table, since the contents of a boot sector at lba 0 would
    // otherwise be read as partition entries.
    kind = BootSectorKind(before);
    if (!kind.empty()) {
      DescribeFields(before, after, 0, kBootFields, std::size(kBootFields), "", told, text);
    } else if (lba == 0 && before[510] == 0x55 && before[511] == 0xAA) {
      for (size_t e = 0; e < 4; ++e)
        DescribeFields(before, after, kTable + e * kEntrySize, kEntryFields, std::size(kEntryFields),
                       Format("entry %llu ", e + 1), told, text);
    }
    DescribeRanges(before, after, told, text);
  } else {
    text = Format("bytes 0x0-0x%llX (the sector could not be read before)", after.size() - 1);
  }
  return (kind.empty() ? "" : " (" + kind + ")") + ": " + text;
}

std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas,
                               const std::vector<uint64_t>& possibly) {
  char label[16];
  std::snprintf(label, sizeof label, "drive %02xh", unsigned(drive));
  std::string line = std::string(label) + " '" + path + "': ";
  if (!lbas.empty()) line += "wrote sectors " + SectorList(lbas);
  if (!possibly.empty())
    line += std::string(lbas.empty() ? "" : "; ") + (possibly.size() == 1 ? "sector " : "sectors ") +
            SectorList(possibly) + " possibly written (the write failed)";
  return line;
}

std::vector<std::string> WrittenSectorsLines(const std::function<std::string(uint8_t drive)>& suffix) {
  std::vector<const FileDisk*> written;
  for (const FileDisk* disk : FileDisk::All())
    if (disk->Drive() != 0 && (!disk->Written().empty() || !disk->PossiblyWritten().empty())) written.push_back(disk);
  // Sorts pointers only; the disks themselves stay where they are.
  std::sort(written.begin(), written.end(),
            [](const FileDisk* a, const FileDisk* b) { return a->Drive() < b->Drive(); });
  std::vector<std::string> lines;
  // An empty std::function throws when called, hence the test of suffix.
  for (const FileDisk* disk : written)
    lines.push_back(WrittenSectorsLine(disk->Drive(), disk->Path(), disk->Written(), disk->PossiblyWritten()) +
                    (suffix ? suffix(disk->Drive()) : std::string()));
  return lines;
}

}  // namespace host
