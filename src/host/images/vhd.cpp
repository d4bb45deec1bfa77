#include "host/images/vhd.h"

#include <cstring>

namespace host {

namespace {

// The footer (512 bytes, big-endian fields), at the file's end, and at its start too on a
// dynamic or differencing disk.
constexpr size_t kFooterSize = 512;
constexpr size_t kCookie = 0;              // 8 bytes: "conectix"
constexpr size_t kDataOffset = 16;         // 8 bytes: the dynamic disk header
constexpr size_t kCreatorApp = 28;         // 4 bytes: "qem2", "win ", "vpc ", ...
constexpr size_t kCurrentSize = 48;        // 8 bytes: the disk's size in bytes
constexpr size_t kGeometryCylinders = 56;  // 2 bytes
constexpr size_t kGeometryHeads = 58;      // 1 byte
constexpr size_t kGeometrySectors = 59;    // 1 byte
constexpr size_t kDiskType = 60;           // 4 bytes: 2 fixed, 3 dynamic, 4 differencing
constexpr size_t kChecksum = 64;           // 4 bytes
constexpr uint32_t kFixed = 2, kDynamic = 3, kDifferencing = 4;
constexpr uint32_t kMostCylinders = 65535;
// The dynamic disk header that the footer's data offset names: its cookie, and its size.
constexpr char kSparseCookie[] = "cxsparse";
constexpr uint64_t kDynamicHeaderSize = 1024;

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

struct Footer {
  uint32_t type = 0;
  uint64_t dataOffset = 0, currentSize = 0;
  MetadataGeometry geometry;
  char creator[5] = {};
};

bool IsCookie(const uint8_t* p) { return std::memcmp(p + kCookie, "conectix", 8) == 0; }

bool ParseFooter(const uint8_t* p, Footer& out, const char* which, std::string& error) {
  if (Be32(p + kChecksum) != VhdChecksum(p)) {
    error = std::string("its VHD footer") + which + " has a wrong checksum";
    return false;
  }
  out.dataOffset = Be64(p + kDataOffset);
  out.currentSize = Be64(p + kCurrentSize);
  out.geometry =
      MetadataGeometry{Be16(p + kGeometryCylinders), p[kGeometryHeads], p[kGeometrySectors]};
  out.type = Be32(p + kDiskType);
  std::memcpy(out.creator, p + kCreatorApp, 4);
  if (out.type < kFixed || out.type > kDifferencing) {
    error = "its VHD footer names an unknown disk type " + std::to_string(out.type);
    return false;
  }
  return true;
}

// A dynamic or differencing disk: the footer's copy at 0, the footer at the end, and the
// dynamic disk header between them.
bool ProbeDynamic(const ProbeInput& in, const uint8_t* tail, bool tailRead, uint64_t tailAt,
                  Footer& footer, ImageMetadata& out, std::string& error) {
  if (!ParseFooter(in.head, footer, " copy", error)) return false;
  if (footer.type == kFixed) {
    error = "its VHD footer copy at the start says fixed disk";
    return false;
  }
  if (!tailRead || !IsCookie(tail) || tailAt < kFooterSize) {
    error = "it is truncated: the VHD footer is missing at its end";
    return false;
  }
  Footer end;
  if (!ParseFooter(tail, end, "", error)) return false;
  uint8_t dynamicHeader[8];
  if (footer.dataOffset > tailAt || tailAt - footer.dataOffset < kDynamicHeaderSize ||
      !in.read(footer.dataOffset, dynamicHeader, sizeof dynamicHeader) ||
      std::memcmp(dynamicHeader, kSparseCookie, 8) != 0) {
    error = "its VHD dynamic disk header is missing or lies outside the file";
    return false;
  }
  out.vhdFooters = {0, tailAt};
  return true;
}

// A fixed disk: the footer at the end, after the disk's bytes.
bool ProbeFixed(const uint8_t* tail, uint64_t tailAt, Footer& footer, ImageMetadata& out,
                std::string& error) {
  if (!ParseFooter(tail, footer, "", error)) return false;
  if (footer.type != kFixed) {
    error = "it is truncated: its VHD footer copy is missing at the start";
    return false;
  }
  if (footer.currentSize > tailAt) {
    error = "it is truncated: the VHD footer says " + std::to_string(footer.currentSize) +
            " bytes of disk, the file holds " + std::to_string(tailAt);
    return false;
  }
  out.vhdFooters = {tailAt};
  return true;
}

bool Probe(const ProbeInput& in, ImageMetadata& out, std::string& error) {
  if (in.fileSize < kFooterSize) {
    error = "it is truncated";
    return false;
  }
  uint8_t tail[kFooterSize];
  const uint64_t tailAt = in.fileSize - kFooterSize;
  const bool tailRead = in.read(tailAt, tail, sizeof tail);
  Footer footer;
  const bool atStart = in.headLength >= kFooterSize && IsCookie(in.head);
  if (atStart ? !ProbeDynamic(in, tail, tailRead, tailAt, footer, out, error)
              : !ProbeFixed(tail, tailAt, footer, out, error))
    return false;
  out.format = ImageFormat::Vpc;
  out.variant = footer.type == kFixed     ? "fixed"
                : footer.type == kDynamic ? "dynamic"
                                          : "differencing";
  if (footer.geometry.cylinders != 0 && footer.geometry.heads != 0 && footer.geometry.sectors != 0)
    out.geometry = out.physical = footer.geometry;
  // Readers size the disk by the footer's current size only for the creators that are
  // known to write it so; for the others the geometry may decide the size.
  const std::string creator(footer.creator);
  const bool maximal = footer.geometry == MetadataGeometry{kMostCylinders, 16, 255};
  out.sizeFollowsGeometry = !maximal && creator != "qem2" && creator != "win ";
  return true;
}

// A disk sized by its geometry must keep covering its partitions, and stay within the disk.
bool GeometryKeepsTheSize(const ImageMetadata& image, const GeometryTarget& t, uint32_t cylinders,
                          std::string& error) {
  const uint64_t covered = uint64_t(cylinders) * t.heads * t.sectors;
  if (!image.sizeFollowsGeometry || (covered >= t.usedSectors && covered <= t.totalSectors))
    return true;
  error = "its disk size follows the VHD geometry, and " + std::to_string(cylinders) + "/" +
          std::to_string(t.heads) + "/" + std::to_string(t.sectors) + " (" +
          std::to_string(covered) + " sectors) would " +
          (covered > t.totalSectors
               ? "be larger than the disk (" + std::to_string(t.totalSectors) + " sectors)"
               : "not cover the partitions (" + std::to_string(t.usedSectors) + " sectors)");
  return false;
}

// The footer and its copy, each with the new geometry and its checksum.
bool Plan(const ImageMetadata& image, const ByteReader& read, const GeometryTarget& t,
          std::vector<MetadataWrite>& writes, std::string& error) {
  const uint32_t cylinders = CylindersFor(t.totalSectors, t.heads, t.sectors, kMostCylinders);
  if (!GeometryKeepsTheSize(image, t, cylinders, error)) return false;
  for (uint64_t at : image.vhdFooters) {
    MetadataWrite w;
    w.offset = at;
    w.before.resize(kFooterSize);
    if (!read(at, w.before.data(), kFooterSize) || !IsCookie(w.before.data())) {
      error = "its VHD footer cannot be read again";
      return false;
    }
    w.after = w.before;
    PutBe16(w.after.data() + kGeometryCylinders, uint16_t(cylinders));
    w.after[kGeometryHeads] = uint8_t(t.heads);
    w.after[kGeometrySectors] = uint8_t(t.sectors);
    PutBe32(w.after.data() + kChecksum, VhdChecksum(w.after.data()));
    if (w.after != w.before) writes.push_back(std::move(w));
  }
  return true;
}

}  // namespace

uint32_t VhdChecksum(const uint8_t* footer) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kFooterSize; ++i)
    if (i < kChecksum || i >= kChecksum + 4) sum += footer[i];
  return ~sum;
}

const ImageFormatRules kVhdRules = {
    ImageFormat::Vpc,
    "vpc",
    [](const uint8_t* head, size_t length) { return length >= kFooterSize && IsCookie(head); },
    [](const uint8_t* tail) { return IsCookie(tail); },
    Probe,
    [](const ImageMetadata&) { return kMostCylinders; },
    Plan,
};

}  // namespace host
