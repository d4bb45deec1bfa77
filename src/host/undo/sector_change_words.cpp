/*
 * Describes in words how a sector's bytes change, for the lines shown to the user.
 * DescribeSectorChange first settles what kind of sector it was, then lets DescribeFields name the
 * known fields that differ, and last has DescribeRanges list the remaining differing bytes by
 * offset. The told flags link the two passes: a byte covered by a named field is not listed again,
 * so the fields must come first.
 */
#include "host/undo/sector_change_words.h"

#include <cstdio>
#include <cstring>

#include "host/process/formatted.h"
#include "disk/boot_sector_layout.h"
#include "disk/mbr_layout.h"
#include "pc/little_endian.h"

namespace host {

namespace {

// A field of 2 or 4 bytes.
uint32_t Le(const std::vector<uint8_t>& s, size_t at, size_t bytes) {
  // Any length but 4 reads two bytes, so a field of one byte must not be shown as Decimal.
  return bytes == 4 ? pc::Le32(s.data() + at) : pc::Le16(s.data() + at);
}

std::string Chs(const std::vector<uint8_t>& s, size_t at) {
  const disk::ChsTriple t = disk::UnpackChs(s.data() + at);
  return Formatted("%u/%u/%u", unsigned(t.cylinder), unsigned(t.head), unsigned(t.sector));
}

// Does no bounds check: both sectors must reach at + length. DescribeSectorChange sees to that by
// naming fields only in sectors of equal size and at least 512 bytes.
bool Differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t at, size_t length) {
  return std::memcmp(a.data() + at, b.data() + at, length) != 0;
}

// One named field of a layout: offset, length, and how its value reads.
enum class Show { Hex8, Decimal, Chs };
// The offset counts from the base given to DescribeFields: the start of a table entry for
// kEntryFields, the start of the sector for kBootFields.
struct Field {
  size_t offset, length;
  const char* name;
  Show show;
};

std::string Value(const std::vector<uint8_t>& s, const Field& f) {
  switch (f.show) {
    case Show::Hex8: return Formatted("%02X", unsigned(s[f.offset]));
    case Show::Chs: return Chs(s, f.offset);
    case Show::Decimal: break;
  }
  return Formatted("%u", unsigned(Le(s, f.offset, f.length)));
}

const Field kEntryFields[] = {
    {0, 1, "boot flag", Show::Hex8},
    {disk::kEntryStartChs, 3, "start CHS", Show::Chs},
    {disk::kEntryType, 1, "type", Show::Hex8},
    {disk::kEntryEndChs, 3, "end CHS", Show::Chs},
    {disk::kEntryStartLba, 4, "start LBA", Show::Decimal},
    {disk::kEntrySectorCount, 4, "sectors", Show::Decimal},
};
const Field kBootFields[] = {
    {disk::kBpbSectorsPerTrack, 2, "sectors per track", Show::Decimal},
    {disk::kBpbHeads, 2, "heads", Show::Decimal},
};

void Append(std::string& text, const std::string& part, const char* separator = ", ") {
  if (!text.empty()) text += separator;
  text += part;
}

// The fields that differ, each "name before -> after"; marks their bytes as described.
void DescribeFields(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, size_t base,
                    const Field* fields, size_t count, const std::string& prefix, std::vector<bool>& told,
                    std::string& text) {
  // Gathered apart from text so that the prefix appears once, and only if some field differs:
  // "entry 1 boot flag 80 -> 00, type 06 -> 0E".
  std::string part;
  for (size_t i = 0; i < count; ++i) {
    Field f = fields[i];
    f.offset += base;
    if (!Differ(before, after, f.offset, f.length)) continue;
    Append(part, std::string(f.name) + " " + Value(before, f) + " -> " + Value(after, f));
    // Marks the whole field, including bytes that stay equal. A start LBA going from 2048 to 4096
    // changes one byte of four, yet its value has been told in full.
    for (size_t k = 0; k < f.length; ++k) told[f.offset + k] = true;
  }
  if (!part.empty()) Append(text, prefix + part, "; ");
}

// Runs of differing bytes not yet described: "bytes 0x1BE-0x1CD", "byte 0x1FE".
void DescribeRanges(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                    const std::vector<bool>& told, std::string& text) {
  constexpr int kMostRanges = 8;
  int shown = 0, more = 0;
  for (size_t i = 0; i < after.size();) {
    // True for a byte that still has to be listed. It is false past the end, which stops the
    // search for the end of a run; an empty before makes every untold byte count as changed.
    const auto open = [&](size_t k) { return k < after.size() && !told[k] && (before.empty() || before[k] != after[k]); };
    if (!open(i)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (open(end + 1)) ++end;
    if (shown < kMostRanges) {
      Append(text, end == i ? Formatted("byte 0x%zX", i) : Formatted("bytes 0x%zX-0x%zX", i, end));
      ++shown;
    } else {
      // Runs past the eighth are still walked to be counted: ten runs end in "and 2 more ranges".
      ++more;
    }
    i = end + 1;
  }
  if (more > 0) Append(text, Formatted("and %u more ranges", unsigned(more)));
}

// The table's end is exclusive, so a change in the signature bytes after it gives false. before
// must be at least as long as after.
bool OnlyTableDiffers(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  const size_t tableStart = disk::kPartitionTableOffset;
  const size_t tableEnd = disk::EntryOffset(disk::kPrimarySlots);
  for (size_t i = 0; i < after.size(); ++i)
    if ((i < tableStart || i >= tableEnd) && before[i] != after[i]) return false;
  return true;
}

}  // namespace

std::string BootSectorKind(const std::vector<uint8_t>& s) {
  if (s.size() < 512 || !disk::HasBootSignature(s.data())) return "";
  // Compares the padding spaces too, as the names are stored at a fixed width.
  const auto at = [&](size_t offset, const char* text) { return std::memcmp(s.data() + offset, text, std::strlen(text)) == 0; };
  if (disk::HasOemName(s.data(), "NTFS    ")) return "NTFS boot sector";
  if (disk::HasOemName(s.data(), "EXFAT   ")) return "exFAT boot sector";
  if (at(disk::kFat32FileSystemType, "FAT32   ")) return "FAT32 boot sector";
  // The padding is needed for the comparison but cut from the result: "FAT16   " gives "FAT16 boot
  // sector".
  for (const char* name : {"FAT12   ", "FAT16   ", "FAT     "})
    if (at(disk::kFat16FileSystemType, name)) return std::string(name, std::strcspn(name, " ")) + " boot sector";
  return "";
}

std::string DescribeSectorChange(uint64_t lba, const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& after) {
  if (before == after) return "";
  std::string text;
  std::vector<bool> told(after.size(), false);
  std::string kind;
  if (before.size() == after.size() && after.size() >= 512) {
    // Judged by the old bytes, so a sector that is overwritten is named for what it was.
    kind = BootSectorKind(before);
    if (!kind.empty()) {
      DescribeFields(before, after, 0, kBootFields, std::size(kBootFields), "", told, text);
    } else if (disk::HasBootSignature(before.data()) && (lba == 0 || OnlyTableDiffers(before, after))) {
      // Sector 0, or an EBR: a signed sector, no boot sector, changed in its table alone.
      if (lba != 0) kind = "EBR";
      // Sector 0 gets here even when its boot code changes as well; those bytes are then left to
      // DescribeRanges.
      for (int slot = 0; slot < disk::kPrimarySlots; ++slot)
        DescribeFields(before, after, disk::EntryOffset(slot), kEntryFields, std::size(kEntryFields),
                       Formatted("entry %u ", unsigned(slot + 1)), told, text);
    }
    DescribeRanges(before, after, told, text);
  } else {
    // Without comparable old bytes the whole sector is given as one range, 0x0-0x1FF for 512
    // bytes.
    text = Formatted("bytes 0x0-0x%zX (the sector could not be read before)", after.size() - 1);
  }
  // Made to follow directly on the caller's sector number, hence the leading space or colon: "
  // (FAT16 boot sector): heads 16 -> 255", or ": entry 1 type 06 -> 0E" when there is no kind.
  return (kind.empty() ? "" : " (" + kind + ")") + ": " + text;
}

}  // namespace host
