#include "host/images/vmdk.h"

#include <algorithm>
#include <cstring>

#include "pc/little_endian.h"

namespace host {

namespace {

// The sparse extent's header (little-endian fields): where its embedded descriptor lies, in
// sectors of 512 bytes.
constexpr size_t kSparseHeaderSize = 80;
constexpr size_t kDescriptorOffset = 28;  // 8 bytes
constexpr size_t kDescriptorSize = 36;    // 8 bytes
constexpr uint64_t kSector = 512;
constexpr uint64_t kDescriptorMax = 1 << 20;  // bytes of descriptor text read at most
constexpr char kDescriptorStart[] = "# Disk DescriptorFile";
constexpr uint32_t kMostBiosCylinders = 1024, kMostDiskCylinders = 16383;

const char* const kKnownVariants[] = {"monolithicSparse",     "monolithicFlat",
                                      "twoGbMaxExtentSparse", "twoGbMaxExtentFlat",
                                      "streamOptimized",      "vmfs"};

const char* const kBiosKeys[3] = {"ddb.geometry.biosCylinders", "ddb.geometry.biosHeads",
                                  "ddb.geometry.biosSectors"};
const char* const kDdbKeys[3] = {"ddb.geometry.cylinders", "ddb.geometry.heads",
                                 "ddb.geometry.sectors"};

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
  for (const char* variant : kKnownVariants) known = known || out.variant == variant;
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

bool ProbeSparse(const ProbeInput& in, ImageMetadata& out, std::string& error) {
  if (in.headLength < kSparseHeaderSize) {
    error = "it is truncated: its VMDK sparse header is incomplete";
    return false;
  }
  const uint64_t offset = pc::Le64(in.head + kDescriptorOffset),
                 size = pc::Le64(in.head + kDescriptorSize);
  if (offset == 0 || size == 0) {
    error = "its VMDK sparse header has no embedded descriptor";
    return false;
  }
  if (offset > in.fileSize / kSector || size > kDescriptorMax / kSector ||
      size * kSector > in.fileSize - offset * kSector) {
    error = "it is truncated or corrupt: its VMDK descriptor lies outside the file";
    return false;
  }
  std::string text(size_t(size * kSector), '\0');
  if (!in.read(offset * kSector, reinterpret_cast<uint8_t*>(text.data()), text.size())) {
    error = "its VMDK descriptor cannot be read";
    return false;
  }
  text.resize(std::strlen(text.c_str()));
  out.descriptorOffset = offset * kSector;
  out.descriptorCapacity = size * kSector;
  return ParseDescriptor(text, out, error);
}

bool ProbeText(const ProbeInput& in, ImageMetadata& out, std::string& error) {
  if (in.fileSize > kDescriptorMax) {
    error = "its VMDK descriptor file is larger than 1 MiB";
    return false;
  }
  std::string text(size_t(in.fileSize), '\0');
  if (!in.read(0, reinterpret_cast<uint8_t*>(text.data()), text.size())) {
    error = "its VMDK descriptor cannot be read";
    return false;
  }
  // The text ends at its first NUL, as for qemu: qemu pads the file with NULs, and when it
  // rewrites the file with a shorter text (a CID of fewer digits), old bytes stay after it.
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  out.descriptorOffset = 0;
  out.descriptorCapacity = 0;
  out.descriptorFileSize = in.fileSize;
  return ParseDescriptor(text, out, error);
}

bool StartsWith(const uint8_t* head, size_t length, const char* text) {
  const size_t n = std::strlen(text);
  return length >= n && std::memcmp(head, text, n) == 0;
}

bool Claims(const uint8_t* head, size_t length) {
  return StartsWith(head, length, "KDMV") || StartsWith(head, length, "COWD") ||
         StartsWith(head, length, kDescriptorStart);
}

bool Probe(const ProbeInput& in, ImageMetadata& out, std::string& error) {
  if (StartsWith(in.head, in.headLength, "KDMV")) return ProbeSparse(in, out, error);
  if (StartsWith(in.head, in.headLength, "COWD")) {
    error = "its VMDK variant (a COWD sparse extent) is unknown";
    return false;
  }
  return ProbeText(in, out, error);
}

// The BIOS geometry when the descriptor has its three lines (the change writes every one of
// them, a damaged value included, and it is read first), else the disk geometry.
uint32_t CylinderCap(const ImageMetadata& image) {
  const std::vector<DescriptorLine> lines = DescriptorLines(image.descriptor);
  bool bios = true;
  for (const char* key : kBiosKeys) bios = bios && FindKey(lines, key) != nullptr;
  return bios ? kMostBiosCylinders : kMostDiskCylinders;
}

// The descriptor with the target in every geometry line it has, and the disk geometry's lines
// it lacks added, so that it records the whole geometry.
std::string EditedDescriptor(const std::string& text, const GeometryTarget& t) {
  const std::vector<DescriptorLine> lines = DescriptorLines(text);
  const uint32_t ddbValues[3] = {
      CylindersFor(t.totalSectors, t.heads, t.sectors, kMostDiskCylinders), t.heads, t.sectors};
  const uint32_t biosValues[3] = {
      CylindersFor(t.totalSectors, t.heads, t.sectors, kMostBiosCylinders), t.heads, t.sectors};
  struct Edit {
    size_t begin, end;
    std::string value;
  };
  std::vector<Edit> edits;
  bool hasDdb[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    if (const DescriptorLine* line = FindKey(lines, kDdbKeys[i])) {
      edits.push_back({line->valueBegin, line->valueEnd, std::to_string(ddbValues[i])});
      hasDdb[i] = true;
    }
    if (const DescriptorLine* line = FindKey(lines, kBiosKeys[i]))
      edits.push_back({line->valueBegin, line->valueEnd, std::to_string(biosValues[i])});
  }
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  std::string updated = text;
  for (const Edit& edit : edits) {
    // A value written without quotes gets them, as the descriptor's own lines have.
    const bool quoted = edit.begin > 0 && updated[edit.begin - 1] == '"';
    updated.replace(edit.begin, edit.end - edit.begin,
                    quoted ? edit.value : '"' + edit.value + '"');
  }
  for (int i = 0; i < 3; ++i) {
    if (hasDdb[i]) continue;
    if (!updated.empty() && updated.back() != '\n') updated += '\n';
    updated += std::string(kDdbKeys[i]) + " = \"" + std::to_string(ddbValues[i]) + "\"\n";
  }
  return updated;
}

// The embedded descriptor's whole text area: the new text and its NUL, then NULs up to the old
// text's end. What the area holds after the old text's NUL is read, not assumed to be NULs.
bool AreaWrite(const ImageMetadata& image, const ByteReader& read, const std::string& updated,
               MetadataWrite& w, std::string& error) {
  const std::string& text = image.descriptor;
  if (updated.size() >= image.descriptorCapacity) {
    error = "the new VMDK descriptor would not fit into its " +
            std::to_string(image.descriptorCapacity) + " bytes";
    return false;
  }
  const size_t span = std::max(updated.size() + 1, text.size());
  w.before.resize(span, 0);
  if (!read(image.descriptorOffset, w.before.data(), span)) {
    error = "its VMDK descriptor area cannot be read";
    return false;
  }
  w.after.assign(updated.begin(), updated.end());
  w.after.resize(span, 0);
  return true;
}

// A descriptor file: padded as it was when it was padded, else exactly the text. What it
// holds after the text's NUL is read, not assumed to be NULs.
bool FileWrite(const ImageMetadata& image, const ByteReader& read, const std::string& updated,
               MetadataWrite& w, std::string& error) {
  const std::string& text = image.descriptor;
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
  return true;
}

bool Plan(const ImageMetadata& image, const ByteReader& read, const GeometryTarget& t,
          std::vector<MetadataWrite>& writes, std::string& error) {
  const std::string updated = EditedDescriptor(image.descriptor, t);
  if (updated == image.descriptor) return true;
  MetadataWrite w;
  w.offset = image.descriptorOffset;
  if (!(image.descriptorCapacity != 0 ? AreaWrite(image, read, updated, w, error)
                                      : FileWrite(image, read, updated, w, error)))
    return false;
  writes.push_back(std::move(w));
  return true;
}

}  // namespace

const ImageFormatRules kVmdkRules = {ImageFormat::Vmdk, "vmdk", Claims, nullptr, Probe,
                                     CylinderCap,       Plan};

}  // namespace host
