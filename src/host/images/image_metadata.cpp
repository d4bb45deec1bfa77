#include "host/images/image_metadata.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/process/file_io.h"
#include "pc/little_endian.h"

namespace host {

namespace {

constexpr size_t kVhdFooterSize = 512;
constexpr uint32_t kVdiSignature = 0xBEDA107F;
constexpr uint64_t kVmdkDescriptorMax = 1 << 20;  // bytes of descriptor text read at most

// VDI header offsets (little-endian fields).
constexpr size_t kVdiHeaderSizeAt = 72;
constexpr size_t kVdiLegacyAt = 348;  // cylinders, heads, sectors, sector size
constexpr size_t kVdiLchsAt = 456;
constexpr uint32_t kVdiMinHeader = 384;  // the header without the logical geometry
constexpr uint32_t kVdiLchsHeader = 400;

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) { return (uint32_t(Be16(p)) << 16) | Be16(p + 2); }
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, uint16_t(v >> 16));
  PutBe16(p + 2, uint16_t(v));
}

uint32_t CylindersFor(uint64_t total, uint32_t heads, uint32_t sectors, uint32_t cap) {
  const uint64_t perCylinder = uint64_t(heads) * sectors;
  uint64_t cylinders = perCylinder != 0 ? total / perCylinder : 0;
  cylinders = std::clamp<uint64_t>(cylinders, 1, cap);
  return uint32_t(cylinders);
}

// --- VHD -------------------------------------------------------------------------------

struct VhdFooter {
  uint32_t type = 0;
  uint64_t dataOffset = 0, currentSize = 0;
  MetadataGeometry geometry;
  char creator[5] = {};
};

bool IsVhdCookie(const uint8_t* p) { return std::memcmp(p, "conectix", 8) == 0; }

bool ParseVhdFooter(const uint8_t* p, VhdFooter& out, const char* which, std::string& error) {
  if (Be32(p + 64) != VhdChecksum(p)) {
    error = std::string("its VHD footer") + which + " has a wrong checksum";
    return false;
  }
  out.dataOffset = Be64(p + 16);
  out.currentSize = Be64(p + 48);
  out.geometry = MetadataGeometry{Be16(p + 56), p[58], p[59]};
  out.type = Be32(p + 60);
  std::memcpy(out.creator, p + 28, 4);
  if (out.type < 2 || out.type > 4) {
    error = "its VHD footer names an unknown disk type " + std::to_string(out.type);
    return false;
  }
  return true;
}

bool ProbeVhd(const ByteReader& read, uint64_t fileSize, const uint8_t* head, bool atStart,
              ImageMetadata& out, std::string& error) {
  if (fileSize < kVhdFooterSize) {
    error = "it is truncated";
    return false;
  }
  uint8_t tail[kVhdFooterSize];
  const uint64_t tailAt = fileSize - kVhdFooterSize;
  const bool tailRead = read(tailAt, tail, sizeof tail);
  VhdFooter footer;
  if (atStart) {
    // A dynamic or differencing disk: the footer's copy at 0, the footer at the end.
    if (!ParseVhdFooter(head, footer, " copy", error)) return false;
    if (footer.type == 2) {
      error = "its VHD footer copy at the start says fixed disk";
      return false;
    }
    if (!tailRead || !IsVhdCookie(tail) || tailAt < kVhdFooterSize) {
      error = "it is truncated: the VHD footer is missing at its end";
      return false;
    }
    VhdFooter end;
    if (!ParseVhdFooter(tail, end, "", error)) return false;
    uint8_t dynamicHeader[8];
    if (footer.dataOffset > tailAt || tailAt - footer.dataOffset < 1024 ||
        !read(footer.dataOffset, dynamicHeader, sizeof dynamicHeader) ||
        std::memcmp(dynamicHeader, "cxsparse", 8) != 0) {
      error = "its VHD dynamic disk header is missing or lies outside the file";
      return false;
    }
    out.vhdFooters = {0, tailAt};
  } else {
    if (!ParseVhdFooter(tail, footer, "", error)) return false;
    if (footer.type != 2) {
      error = "it is truncated: its VHD footer copy is missing at the start";
      return false;
    }
    if (footer.currentSize > tailAt) {
      error = "it is truncated: the VHD footer says " + std::to_string(footer.currentSize) +
              " bytes of disk, the file holds " + std::to_string(tailAt);
      return false;
    }
    out.vhdFooters = {tailAt};
  }
  out.format = ImageFormat::Vpc;
  out.variant = footer.type == 2 ? "fixed" : footer.type == 3 ? "dynamic" : "differencing";
  if (footer.geometry.cylinders != 0 && footer.geometry.heads != 0 && footer.geometry.sectors != 0)
    out.geometry = out.physical = footer.geometry;
  // Readers size the disk by the footer's current size only for the creators that are
  // known to write it so; for the others the geometry may decide the size.
  const std::string creator(footer.creator);
  const bool maximal = footer.geometry == MetadataGeometry{65535, 16, 255};
  out.sizeFollowsGeometry = !maximal && creator != "qem2" && creator != "win ";
  return true;
}

// --- VMDK descriptor -----------------------------------------------------------------------

const char* const kKnownVmdkVariants[] = {"monolithicSparse",     "monolithicFlat",
                                          "twoGbMaxExtentSparse", "twoGbMaxExtentFlat",
                                          "streamOptimized",      "vmfs"};

struct DescriptorLine {
  size_t begin, end;  // the line, without its end-of-line characters
  std::string key;
  size_t valueBegin, valueEnd;  // the value's characters (inside the quotes, if any)
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The "key = value" lines of a descriptor.
std::vector<DescriptorLine> DescriptorLines(const std::string& text) {
  std::vector<DescriptorLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    const std::string line = text.substr(at, stop - at);
    const size_t equals = line.find('=');
    if (equals != std::string::npos && !line.empty() && line[0] != '#') {
      DescriptorLine entry{at, stop, Trim(line.substr(0, equals)), 0, 0};
      size_t vb = line.find_first_not_of(" \t", equals + 1);
      if (vb == std::string::npos) vb = line.size();
      size_t ve = line.find_last_not_of(" \t");
      ve = ve == std::string::npos || ve < vb ? vb : ve + 1;
      if (ve - vb >= 2 && line[vb] == '"' && line[ve - 1] == '"') {
        ++vb;
        --ve;
      }
      entry.valueBegin = at + vb;
      entry.valueEnd = at + ve;
      lines.push_back(entry);
    }
    at = end + 1;
  }
  return lines;
}

const DescriptorLine* FindKey(const std::vector<DescriptorLine>& lines, const std::string& key) {
  for (const DescriptorLine& line : lines)
    if (line.key == key) return &line;
  return nullptr;
}

// A decimal value of at most 9 digits, or nullopt.
std::optional<uint32_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
  }
  return value;
}

const char* const kBiosKeys[3] = {"ddb.geometry.biosCylinders", "ddb.geometry.biosHeads",
                                  "ddb.geometry.biosSectors"};
const char* const kDdbKeys[3] = {"ddb.geometry.cylinders", "ddb.geometry.heads",
                                 "ddb.geometry.sectors"};

std::optional<MetadataGeometry> DescriptorGeometry(const std::string& text,
                                                   const std::vector<DescriptorLine>& lines,
                                                   const char* const keys[3]) {
  uint32_t values[3];
  for (int i = 0; i < 3; ++i) {
    const DescriptorLine* line = FindKey(lines, keys[i]);
    if (line == nullptr) return std::nullopt;
    const auto value = Number(text.substr(line->valueBegin, line->valueEnd - line->valueBegin));
    if (!value || *value == 0) return std::nullopt;
    values[i] = *value;
  }
  return MetadataGeometry{values[0], values[1], values[2]};
}

bool ParseDescriptor(const std::string& text, ImageMetadata& out, std::string& error) {
  const std::vector<DescriptorLine> lines = DescriptorLines(text);
  const DescriptorLine* type = FindKey(lines, "createType");
  if (type == nullptr) {
    error = "its VMDK descriptor has no createType";
    return false;
  }
  out.variant = text.substr(type->valueBegin, type->valueEnd - type->valueBegin);
  bool known = false;
  for (const char* variant : kKnownVmdkVariants) known = known || out.variant == variant;
  if (!known) {
    error = "its VMDK variant '" + out.variant + "' is unknown";
    return false;
  }
  out.format = ImageFormat::Vmdk;
  out.descriptor = text;
  out.bios = DescriptorGeometry(text, lines, kBiosKeys);
  out.physical = DescriptorGeometry(text, lines, kDdbKeys);
  out.geometry = out.bios ? out.bios : out.physical;
  return true;
}

bool ProbeVmdkSparse(const ByteReader& read, uint64_t fileSize, const uint8_t* head,
                     ImageMetadata& out, std::string& error) {
  const uint64_t offset = pc::Le64(head + 28), size = pc::Le64(head + 36);
  if (offset == 0 || size == 0) {
    error = "its VMDK sparse header has no embedded descriptor";
    return false;
  }
  if (offset > fileSize / 512 || size > kVmdkDescriptorMax / 512 || size * 512 > fileSize - offset * 512) {
    error = "it is truncated or corrupt: its VMDK descriptor lies outside the file";
    return false;
  }
  std::string text(size_t(size * 512), '\0');
  if (!read(offset * 512, reinterpret_cast<uint8_t*>(text.data()), text.size())) {
    error = "its VMDK descriptor cannot be read";
    return false;
  }
  text.resize(std::strlen(text.c_str()));
  out.descriptorOffset = offset * 512;
  out.descriptorCapacity = size * 512;
  return ParseDescriptor(text, out, error);
}

bool ProbeVmdkText(const ByteReader& read, uint64_t fileSize, ImageMetadata& out, std::string& error) {
  if (fileSize > kVmdkDescriptorMax) {
    error = "its VMDK descriptor file is larger than 1 MiB";
    return false;
  }
  std::string text(size_t(fileSize), '\0');
  if (!read(0, reinterpret_cast<uint8_t*>(text.data()), text.size())) {
    error = "its VMDK descriptor cannot be read";
    return false;
  }
  // The text ends at its first NUL, as for qemu: qemu pads the file with NULs, and when it
  // rewrites the file with a shorter text (a CID of fewer digits), old bytes stay after it.
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  out.descriptorOffset = 0;
  out.descriptorCapacity = 0;
  out.descriptorFileSize = fileSize;
  return ParseDescriptor(text, out, error);
}

// --- VDI -----------------------------------------------------------------------------------

std::optional<MetadataGeometry> VdiGeometryAt(const uint8_t* p) {
  const MetadataGeometry g{pc::Le32(p), pc::Le32(p + 4), pc::Le32(p + 8)};
  if (g.cylinders == 0 || g.heads == 0 || g.sectors == 0) return std::nullopt;
  return g;
}

bool ProbeVdi(const uint8_t* head, size_t headLength, uint64_t fileSize, ImageMetadata& out,
              std::string& error) {
  if (headLength < kVdiLchsAt + 16) {
    error = "it is truncated: its VDI header is incomplete";
    return false;
  }
  const uint32_t version = pc::Le32(head + 68);
  if ((version >> 16) != 1) {
    error = "its VDI header version " + std::to_string(version >> 16) + "." +
            std::to_string(version & 0xFFFF) + " is unknown";
    return false;
  }
  const uint32_t size = pc::Le32(head + kVdiHeaderSizeAt);
  if (size < kVdiMinHeader || size > 4096 - kVdiHeaderSizeAt) {
    error = "its VDI header size " + std::to_string(size) + " is impossible";
    return false;
  }
  // The block map and the allocated blocks must lie in the file (the block layer reads
  // what is missing as zeros).
  const uint64_t mapEnd = uint64_t(pc::Le32(head + 340)) + 4 * uint64_t(pc::Le32(head + 384));
  const uint64_t dataEnd = uint64_t(pc::Le32(head + 344)) +
                           uint64_t(pc::Le32(head + 388)) * (uint64_t(pc::Le32(head + 376)) + pc::Le32(head + 380));
  if (mapEnd > fileSize || dataEnd > fileSize) {
    error = "it is truncated: its VDI header says " + std::to_string(std::max(mapEnd, dataEnd)) +
            " bytes, the file holds " + std::to_string(fileSize);
    return false;
  }
  out.format = ImageFormat::Vdi;
  out.vdiHeaderSize = size;
  if (size >= kVdiLchsHeader) out.bios = VdiGeometryAt(head + kVdiLchsAt);
  out.physical = VdiGeometryAt(head + kVdiLegacyAt);
  out.geometry = out.bios ? out.bios : out.physical;
  return true;
}

}  // namespace

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Raw: return "raw";
    case ImageFormat::Qcow2: return "qcow2";
    case ImageFormat::Vpc: return "vpc";
    case ImageFormat::Vhdx: return "vhdx";
    case ImageFormat::Vmdk: return "vmdk";
    case ImageFormat::Vdi: return "vdi";
  }
  return "raw";
}

uint32_t VhdChecksum(const uint8_t* footer) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kVhdFooterSize; ++i)
    if (i < 64 || i >= 68) sum += footer[i];
  return ~sum;
}

bool ProbeImage(const ByteReader& read, uint64_t fileSize, ImageMetadata& out, std::string& error) {
  out = ImageMetadata{};
  uint8_t head[4096] = {};
  const size_t headLength = size_t(std::min<uint64_t>(fileSize, sizeof head));
  if (headLength > 0 && !read(0, head, headLength)) {
    error = "it cannot be read";
    return false;
  }
  if (headLength >= 4 && std::memcmp(head, "QFI\xfb", 4) == 0) {
    out.format = ImageFormat::Qcow2;
    return true;
  }
  if (headLength >= 8 && std::memcmp(head, "vhdxfile", 8) == 0) {
    out.format = ImageFormat::Vhdx;
    return true;
  }
  if (headLength >= kVhdFooterSize && IsVhdCookie(head))
    return ProbeVhd(read, fileSize, head, true, out, error);
  if (headLength >= 4 && std::memcmp(head, "KDMV", 4) == 0) {
    if (headLength < 80) {
      error = "it is truncated: its VMDK sparse header is incomplete";
      return false;
    }
    return ProbeVmdkSparse(read, fileSize, head, out, error);
  }
  if (headLength >= 4 && std::memcmp(head, "COWD", 4) == 0) {
    error = "its VMDK variant (a COWD sparse extent) is unknown";
    return false;
  }
  static const char kDescriptor[] = "# Disk DescriptorFile";
  if (headLength >= sizeof kDescriptor - 1 && std::memcmp(head, kDescriptor, sizeof kDescriptor - 1) == 0)
    return ProbeVmdkText(read, fileSize, out, error);
  if (headLength >= 72 && pc::Le32(head + 64) == kVdiSignature) return ProbeVdi(head, headLength, fileSize, out, error);
  if (fileSize >= kVhdFooterSize) {
    uint8_t tail[kVhdFooterSize];
    if (read(fileSize - kVhdFooterSize, tail, sizeof tail) && IsVhdCookie(tail))
      return ProbeVhd(read, fileSize, head, false, out, error);
  }
  return true;
}

MetadataGeometry TargetGeometry(const ImageMetadata& image, uint32_t heads, uint32_t sectors,
                                uint64_t totalSectors) {
  uint32_t cap = 1024;
  switch (image.format) {
    case ImageFormat::Vpc: cap = 65535; break;
    case ImageFormat::Vmdk:
      // The BIOS geometry when the descriptor has its three lines (the change writes every
      // one of them, a damaged value included, and it is read first), else the disk geometry.
      {
        const std::vector<DescriptorLine> lines = DescriptorLines(image.descriptor);
        bool bios = true;
        for (const char* key : kBiosKeys) bios = bios && FindKey(lines, key) != nullptr;
        cap = bios ? 1024 : 16383;
      }
      break;
    case ImageFormat::Vdi: cap = image.vdiHeaderSize >= kVdiLchsHeader ? 1024 : 16383; break;
    default: break;
  }
  return MetadataGeometry{CylindersFor(totalSectors, heads, sectors, cap), heads, sectors};
}

bool PlanGeometryWrites(const ImageMetadata& image, const ByteReader& read, uint32_t heads,
                        uint32_t sectors, uint64_t totalSectors, uint64_t usedSectors,
                        std::vector<MetadataWrite>& writes, std::string& error) {
  writes.clear();
  if (heads == 0 || sectors == 0 || heads > 255 || sectors > 63) {
    error = "the geometry " + std::to_string(heads) + "/" + std::to_string(sectors) + " cannot be recorded";
    return false;
  }
  switch (image.format) {
    case ImageFormat::Vpc: {
      const uint32_t cylinders = CylindersFor(totalSectors, heads, sectors, 65535);
      const uint64_t covered = uint64_t(cylinders) * heads * sectors;
      if (image.sizeFollowsGeometry && (covered < usedSectors || covered > totalSectors)) {
        error = "its disk size follows the VHD geometry, and " + std::to_string(cylinders) + "/" +
                std::to_string(heads) + "/" + std::to_string(sectors) + " (" + std::to_string(covered) +
                " sectors) would " +
                (covered > totalSectors ? "be larger than the disk (" + std::to_string(totalSectors) + " sectors)"
                                        : "not cover the partitions (" + std::to_string(usedSectors) + " sectors)");
        return false;
      }
      for (uint64_t at : image.vhdFooters) {
        MetadataWrite w;
        w.offset = at;
        w.before.resize(kVhdFooterSize);
        if (!read(at, w.before.data(), kVhdFooterSize) || !IsVhdCookie(w.before.data())) {
          error = "its VHD footer cannot be read again";
          return false;
        }
        w.after = w.before;
        PutBe16(w.after.data() + 56, uint16_t(cylinders));
        w.after[58] = uint8_t(heads);
        w.after[59] = uint8_t(sectors);
        PutBe32(w.after.data() + 64, VhdChecksum(w.after.data()));
        if (w.after != w.before) writes.push_back(std::move(w));
      }
      return true;
    }
    case ImageFormat::Vdi: {
      MetadataWrite w;
      w.offset = 0;
      w.before.resize(kVdiLchsAt + 16);
      if (!read(0, w.before.data(), w.before.size()) || pc::Le32(w.before.data() + 64) != kVdiSignature) {
        error = "its VDI header cannot be read again";
        return false;
      }
      w.after = w.before;
      const auto put = [&](size_t at, uint32_t cap) {
        pc::PutLe32(w.after.data() + at, CylindersFor(totalSectors, heads, sectors, cap));
        pc::PutLe32(w.after.data() + at + 4, heads);
        pc::PutLe32(w.after.data() + at + 8, sectors);
        pc::PutLe32(w.after.data() + at + 12, 512);
      };
      put(kVdiLegacyAt, 16383);
      if (image.vdiHeaderSize >= kVdiLchsHeader) put(kVdiLchsAt, 1024);
      // Only the changed span is written.
      size_t first = 0, last = w.after.size();
      while (first < last && w.after[first] == w.before[first]) ++first;
      while (last > first && w.after[last - 1] == w.before[last - 1]) --last;
      if (first == last) return true;
      MetadataWrite span;
      span.offset = first;
      span.before.assign(w.before.begin() + long(first), w.before.begin() + long(last));
      span.after.assign(w.after.begin() + long(first), w.after.begin() + long(last));
      writes.push_back(std::move(span));
      return true;
    }
    case ImageFormat::Vmdk: {
      const std::string& text = image.descriptor;
      const std::vector<DescriptorLine> lines = DescriptorLines(text);
      const uint32_t ddbCylinders = CylindersFor(totalSectors, heads, sectors, 16383);
      const uint32_t biosCylinders = CylindersFor(totalSectors, heads, sectors, 1024);
      struct Edit {
        size_t begin, end;
        std::string value;
      };
      std::vector<Edit> edits;
      const uint32_t ddbValues[3] = {ddbCylinders, heads, sectors};
      const uint32_t biosValues[3] = {biosCylinders, heads, sectors};
      bool hasDdb[3] = {false, false, false};
      for (int i = 0; i < 3; ++i) {
        if (const DescriptorLine* line = FindKey(lines, kDdbKeys[i])) {
          edits.push_back({line->valueBegin, line->valueEnd, std::to_string(ddbValues[i])});
          hasDdb[i] = true;
        }
        if (const DescriptorLine* line = FindKey(lines, kBiosKeys[i]))
          edits.push_back({line->valueBegin, line->valueEnd, std::to_string(biosValues[i])});
      }
      std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
      std::string updated = text;
      for (const Edit& edit : edits) {
        // A value written without quotes gets them, as the descriptor's own lines have.
        const bool quoted = edit.begin > 0 && updated[edit.begin - 1] == '"';
        updated.replace(edit.begin, edit.end - edit.begin, quoted ? edit.value : '"' + edit.value + '"');
      }
      // Every key the descriptor lacks is added, so that it records the whole geometry.
      for (int i = 0; i < 3; ++i) {
        if (hasDdb[i]) continue;
        if (!updated.empty() && updated.back() != '\n') updated += '\n';
        updated += std::string(kDdbKeys[i]) + " = \"" + std::to_string(ddbValues[i]) + "\"\n";
      }
      if (updated == text) return true;
      MetadataWrite w;
      w.offset = image.descriptorOffset;
      if (image.descriptorCapacity != 0) {
        if (updated.size() >= image.descriptorCapacity) {
          error = "the new VMDK descriptor would not fit into its " +
                  std::to_string(image.descriptorCapacity) + " bytes";
          return false;
        }
        // The whole text area: the new text and its NUL, then NULs up to the old text's end.
        // What the area holds after the old text's NUL is read, not assumed to be NULs.
        const size_t span = std::max(updated.size() + 1, text.size());
        w.before.resize(span, 0);
        if (!read(image.descriptorOffset, w.before.data(), span)) {
          error = "its VMDK descriptor area cannot be read";
          return false;
        }
        w.after.assign(updated.begin(), updated.end());
        w.after.resize(span, 0);
      } else {
        // A descriptor file: padded as it was when it was padded, else exactly the text.
        // What it holds after the text's NUL is read, not assumed to be NULs.
        const size_t fileSize = size_t(image.descriptorFileSize);
        w.before.resize(std::max(fileSize, text.size()), 0);
        if (!read(0, w.before.data(), fileSize)) {
          error = "its VMDK descriptor file cannot be read";
          return false;
        }
        w.after.assign(updated.begin(), updated.end());
        if (fileSize > text.size()) {
          w.after.resize(std::max(fileSize, updated.size()), 0);
        } else if (updated.size() < fileSize) {
          w.newFileSize = updated.size();
        }
      }
      writes.push_back(std::move(w));
      return true;
    }
    default:
      return true;
  }
}

bool ApplyMetadataWrites(int fd, const std::vector<MetadataWrite>& writes, std::string& error) {
  for (const MetadataWrite& w : writes) {
    std::vector<uint8_t> now(w.before.size());
    if (!ReadFully(fd, now.data(), now.size(), w.offset) || now != w.before) {
      error = "the image changed since its metadata was read; its metadata is not written";
      return false;
    }
  }
  size_t done = 0;
  for (const MetadataWrite& w : writes) {
    errno = 0;
    bool ok = WriteFully(fd, w.after.data(), w.after.size(), w.offset);
    if (ok && w.newFileSize) ok = ftruncate(fd, off_t(*w.newFileSize)) == 0;
    if (ok) ok = fdatasync(fd) == 0;
    if (!ok) {
      error = std::string("writing its metadata failed") +
              (done > 0 ? " after " + std::to_string(done) + " of " + std::to_string(writes.size()) + " parts" : "") +
              ": " + std::strerror(errno != 0 ? errno : EIO);
      return false;
    }
    ++done;
  }
  return true;
}

}  // namespace host
