/*
 * Matches an image file to a set of per-format rules and calls through them. ProbeImage picks the
 * rules by content, first the start of the file and then its last 512 bytes, and the format it
 * records lets PlanGeometryWrites and TargetGeometry find the same rules again. A null function
 * pointer in a rule means that the format has no such step. ApplyMetadataWrites works on the
 * finished list of planned writes and is the one function here that changes the file.
 */
#include "host/images/image_metadata.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/images/image_format.h"
#include "host/images/vdi.h"
#include "host/images/vhd.h"
#include "host/images/vmdk.h"
#include "host/process/file_io.h"

namespace host {

namespace {

bool StartsWith(const uint8_t* head, size_t length, const char* magic, size_t n) {
  return length >= n && std::memcmp(head, magic, n) == 0;
}

// qcow2 and VHDX are told by their first bytes; their geometry is no business of this code.
const ImageFormatRules kRawRules = {ImageFormat::Raw, "raw",   nullptr, nullptr,
                                    nullptr,          nullptr, nullptr};
const ImageFormatRules kQcow2Rules = {
    ImageFormat::Qcow2,
    "qcow2",
    [](const uint8_t* head, size_t length) { return StartsWith(head, length, "QFI\xfb", 4); },
    nullptr,
    [](const ProbeInput&, ImageMetadata& out, std::string&) {
      out.format = ImageFormat::Qcow2;
      return true;
    },
    nullptr,
    nullptr};
const ImageFormatRules kVhdxRules = {
    ImageFormat::Vhdx,
    "vhdx",
    [](const uint8_t* head, size_t length) { return StartsWith(head, length, "vhdxfile", 8); },
    nullptr,
    [](const ProbeInput&, ImageMetadata& out, std::string&) {
      out.format = ImageFormat::Vhdx;
      return true;
    },
    nullptr,
    nullptr};

// Every format, in the order their first bytes are tried; raw is what no other claims.
const ImageFormatRules* const kFormats[] = {&kQcow2Rules, &kVhdxRules, &kVhdRules, &kVmdkRules,
                                            &kVdiRules};

// Raw has no entry in kFormats, so it ends at kRawRules after the loop. The reference is to a
// constant of this file and stays valid.
const ImageFormatRules& RulesOf(ImageFormat format) {
  for (const ImageFormatRules* rules : kFormats)
    if (rules->format == format) return *rules;
  return kRawRules;
}

constexpr size_t kHeadSize = 4096;
constexpr size_t kTailSize = 512;

}  // namespace

// Whole cylinders only: 2097152 sectors at 255 heads and 63 sectors give 2097152 / 16065 = 130,
// the remainder dropped. The result is at least 1, also when heads or sectors is 0. cap must be at
// least 1, as std::clamp needs ordered bounds.
uint32_t CylindersFor(uint64_t total, uint32_t heads, uint32_t sectors, uint32_t cap) {
  const uint64_t perCylinder = uint64_t(heads) * sectors;
  uint64_t cylinders = perCylinder != 0 ? total / perCylinder : 0;
  cylinders = std::clamp<uint64_t>(cylinders, 1, cap);
  return uint32_t(cylinders);
}

const char* FormatName(ImageFormat format) { return RulesOf(format).name; }

bool ProbeImage(const ByteReader& read, uint64_t fileSize, ImageMetadata& out, std::string& error) {
  // The reset makes Raw the default: a file that no rule claims returns true with it.
  out = ImageMetadata{};
  uint8_t head[kHeadSize] = {};
  const size_t headLength = size_t(std::min<uint64_t>(fileSize, sizeof head));
  if (headLength > 0 && !read(0, head, headLength)) {
    error = "it cannot be read";
    return false;
  }
  const ProbeInput in{read, fileSize, head, headLength};
  // The first claim is final. If that format's probe fails, the failure is returned and no later
  // format is tried.
  for (const ImageFormatRules* rules : kFormats)
    if (rules->claimsHead != nullptr && rules->claimsHead(head, headLength))
      return rules->probe(in, out, error);
  // The size check also keeps the offset below from wrapping under zero.
  if (fileSize >= kTailSize) {
    uint8_t tail[kTailSize];
    const bool tailRead = read(fileSize - kTailSize, tail, sizeof tail);
    for (const ImageFormatRules* rules : kFormats)
      if (tailRead && rules->claimsTail != nullptr && rules->claimsTail(tail))
        return rules->probe(in, out, error);
  }
  return true;
}

MetadataGeometry TargetGeometry(const ImageMetadata& image, uint32_t heads, uint32_t sectors,
                                uint64_t totalSectors) {
  const ImageFormatRules& rules = RulesOf(image.format);
  // 1024 cylinders is the limit for a format that brings no cap of its own.
  const uint32_t cap = rules.cylinderCap != nullptr ? rules.cylinderCap(image) : 1024;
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
  const ImageFormatRules& rules = RulesOf(image.format);
  // Without a planner the list stays empty, which callers take as nothing to write.
  if (rules.plan == nullptr) return true;
  return rules.plan(image, read, GeometryTarget{heads, sectors, totalSectors, usedSectors}, writes,
                    error);
}

bool ApplyMetadataWrites(int fd, const std::vector<MetadataWrite>& writes, std::string& error) {
  // A separate pass, so that a mismatch in the last part is found while the first is still
  // unwritten.
  for (const MetadataWrite& w : writes) {
    std::vector<uint8_t> now(w.before.size());
    if (!ReadFully(fd, now.data(), now.size(), w.offset) || now != w.before) {
      error = "the image changed since its metadata was read; its metadata is not written";
      return false;
    }
  }
  size_t done = 0;
  for (const MetadataWrite& w : writes) {
    // Cleared so that a failure that sets no errno is reported as EIO and not as some older error.
    errno = 0;
    bool ok = WriteFully(fd, w.after.data(), w.after.size(), w.offset);
    // The new length is set before the sync, so one fdatasync follows both changes.
    if (ok && w.newFileSize) ok = ftruncate(fd, off_t(*w.newFileSize)) == 0;
    if (ok) ok = fdatasync(fd) == 0;
    if (!ok) {
      // done counts the parts already synced, which stay in the file: a failure in the last of
      // three reads "after 2 of 3 parts".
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
