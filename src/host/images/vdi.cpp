#include "host/images/vdi.h"

#include <algorithm>

#include "pc/little_endian.h"

namespace host {

namespace {

// The header (little-endian fields).
constexpr size_t kSignature = 64;  // 4 bytes
constexpr uint32_t kSignatureValue = 0xBEDA107F;
constexpr size_t kVersion = 68;           // 4 bytes: major in the high half
constexpr size_t kHeaderSize = 72;        // 4 bytes: the header's size from here on
constexpr size_t kBlockMapOffset = 340;   // 4 bytes
constexpr size_t kDataOffset = 344;       // 4 bytes
constexpr size_t kLegacyGeometry = 348;   // cylinders, heads, sectors, sector size: 4 bytes each
constexpr size_t kBlockSize = 376;        // 4 bytes
constexpr size_t kBlockExtraData = 380;   // 4 bytes
constexpr size_t kBlocks = 384;           // 4 bytes: entries of the block map
constexpr size_t kBlocksAllocated = 388;  // 4 bytes
constexpr size_t kLogicalGeometry = 456;  // as the legacy one, in headers of kLogicalHeader bytes
constexpr size_t kGeometrySize = 16;
constexpr uint32_t kMinHeader = 384;  // the header without the logical geometry
constexpr uint32_t kLogicalHeader = 400;
constexpr uint32_t kMostLegacyCylinders = 16383, kMostLogicalCylinders = 1024;

std::optional<MetadataGeometry> GeometryAt(const uint8_t* p) {
  const MetadataGeometry g{pc::Le32(p), pc::Le32(p + 4), pc::Le32(p + 8)};
  if (g.cylinders == 0 || g.heads == 0 || g.sectors == 0) return std::nullopt;
  return g;
}

bool Claims(const uint8_t* head, size_t length) {
  return length >= kVersion + 4 && pc::Le32(head + kSignature) == kSignatureValue;
}

bool Probe(const ProbeInput& in, ImageMetadata& out, std::string& error) {
  const uint8_t* head = in.head;
  if (in.headLength < kLogicalGeometry + kGeometrySize) {
    error = "it is truncated: its VDI header is incomplete";
    return false;
  }
  const uint32_t version = pc::Le32(head + kVersion);
  if ((version >> 16) != 1) {
    error = "its VDI header version " + std::to_string(version >> 16) + "." +
            std::to_string(version & 0xFFFF) + " is unknown";
    return false;
  }
  const uint32_t size = pc::Le32(head + kHeaderSize);
  if (size < kMinHeader || size > 4096 - kHeaderSize) {
    error = "its VDI header size " + std::to_string(size) + " is impossible";
    return false;
  }
  // The block map and the allocated blocks must lie in the file (the block layer reads
  // what is missing as zeros).
  const uint64_t mapEnd =
      uint64_t(pc::Le32(head + kBlockMapOffset)) + 4 * uint64_t(pc::Le32(head + kBlocks));
  const uint64_t dataEnd =
      uint64_t(pc::Le32(head + kDataOffset)) +
      uint64_t(pc::Le32(head + kBlocksAllocated)) *
          (uint64_t(pc::Le32(head + kBlockSize)) + pc::Le32(head + kBlockExtraData));
  if (mapEnd > in.fileSize || dataEnd > in.fileSize) {
    error = "it is truncated: its VDI header says " + std::to_string(std::max(mapEnd, dataEnd)) +
            " bytes, the file holds " + std::to_string(in.fileSize);
    return false;
  }
  out.format = ImageFormat::Vdi;
  out.vdiHeaderSize = size;
  if (size >= kLogicalHeader) out.bios = GeometryAt(head + kLogicalGeometry);
  out.physical = GeometryAt(head + kLegacyGeometry);
  out.geometry = out.bios ? out.bios : out.physical;
  return true;
}

uint32_t CylinderCap(const ImageMetadata& image) {
  return image.vdiHeaderSize >= kLogicalHeader ? kMostLogicalCylinders : kMostLegacyCylinders;
}

// The legacy geometry and, where the header has it, the logical one; only the changed span
// of the header is written.
bool Plan(const ImageMetadata& image, const ByteReader& read, const GeometryTarget& t,
          std::vector<MetadataWrite>& writes, std::string& error) {
  std::vector<uint8_t> before(kLogicalGeometry + kGeometrySize);
  if (!read(0, before.data(), before.size()) ||
      pc::Le32(before.data() + kSignature) != kSignatureValue) {
    error = "its VDI header cannot be read again";
    return false;
  }
  std::vector<uint8_t> after = before;
  const auto put = [&](size_t at, uint32_t cap) {
    pc::PutLe32(after.data() + at, CylindersFor(t.totalSectors, t.heads, t.sectors, cap));
    pc::PutLe32(after.data() + at + 4, t.heads);
    pc::PutLe32(after.data() + at + 8, t.sectors);
    pc::PutLe32(after.data() + at + 12, 512);
  };
  put(kLegacyGeometry, kMostLegacyCylinders);
  if (image.vdiHeaderSize >= kLogicalHeader) put(kLogicalGeometry, kMostLogicalCylinders);
  size_t first = 0, last = after.size();
  while (first < last && after[first] == before[first]) ++first;
  while (last > first && after[last - 1] == before[last - 1]) --last;
  if (first == last) return true;
  MetadataWrite span;
  span.offset = first;
  span.before.assign(before.begin() + long(first), before.begin() + long(last));
  span.after.assign(after.begin() + long(first), after.begin() + long(last));
  writes.push_back(std::move(span));
  return true;
}

}  // namespace

const ImageFormatRules kVdiRules = {ImageFormat::Vdi, "vdi", Claims, nullptr, Probe,
                                    CylinderCap,      Plan};

}  // namespace host
