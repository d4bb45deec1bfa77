// An emulator image file from the input, read by the image-metadata readers (VHD footer,
// VMDK descriptor, VDI header); where a geometry change is planned, the planned writes are
// applied to the bytes and the file read again: it must then record the target geometry.
//
// Input: heads selector, sectors selector, the disk's size in sectors (32 bits), the end of
// its last partition (32 bits), the file size (32 bits, at least what the input holds), the
// length of the file's head (16 bits); then the head, and the rest as the file's tail (its
// last bytes). Bytes between the two read as zeros.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_run.h"
#include "host/images/image_metadata.h"
#include "input_disk.h"

namespace {

constexpr uint32_t kMaxFile = 1u << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputReader in(data, size);
  static const uint32_t heads[8] = {255, 16, 64, 128, 240, 64, 1, 256};
  static const uint32_t sectors[4] = {63, 32, 1, 17};
  const uint32_t h = heads[in.Byte() & 7];
  const uint32_t s = sectors[in.Byte() & 3];
  const uint64_t totalSectors = in.Le32();
  const uint64_t usedSectors = in.Le32();
  uint32_t fileSize = in.Le32() % kMaxFile;
  const uint16_t headLength = in.Le16();
  std::vector<uint8_t> head(headLength);
  head.resize(in.Bytes(head.data(), head.size()));
  std::vector<uint8_t> tail(size);
  tail.resize(in.Bytes(tail.data(), tail.size()));
  fileSize = std::max<uint32_t>(fileSize, uint32_t(head.size() + tail.size()));

  std::vector<uint8_t> file(fileSize, 0);
  std::copy(head.begin(), head.end(), file.begin());
  std::copy(tail.begin(), tail.end(), file.end() - ptrdiff_t(tail.size()));

  auto reader = [&file](uint64_t offset, uint8_t* out, size_t length) {
    if (offset > file.size() || length > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, length);
    return true;
  };
  host::ImageMetadata metadata;
  std::string error;
  if (!host::ProbeImage(reader, file.size(), metadata, error)) {
    if (error.empty()) fuzzing::Broken("a refused image without a reason");
    return 0;
  }
  std::vector<host::MetadataWrite> writes;
  if (!host::PlanGeometryWrites(metadata, reader, h, s, totalSectors, usedSectors, writes, error)) {
    if (error.empty()) fuzzing::Broken("a refused plan without a reason");
    return 0;
  }
  if (writes.empty()) return 0;

  // The writes as the file would take them: each must find the bytes it expects.
  for (const host::MetadataWrite& w : writes) {
    // A shorter text must cut the file, or the rest of the old one would still be read.
    if (w.after.size() < w.before.size() && !w.newFileSize)
      fuzzing::Broken("a write that leaves old bytes behind it");
    if (w.offset > file.size() || w.before.size() > file.size() - w.offset ||
        !std::equal(w.before.begin(), w.before.end(), file.begin() + ptrdiff_t(w.offset)))
      fuzzing::Broken("a planned write whose old bytes are not in the file");
    if (w.offset + w.after.size() > file.size()) file.resize(w.offset + w.after.size(), 0);
    std::copy(w.after.begin(), w.after.end(), file.begin() + ptrdiff_t(w.offset));
    if (w.newFileSize) file.resize(*w.newFileSize, 0);
  }
  host::ImageMetadata again;
  if (!host::ProbeImage(reader, file.size(), again, error))
    fuzzing::Broken("the changed image is refused: " + error);
  if (again.format != metadata.format) fuzzing::Broken("the changed image changed its format");
  const host::MetadataGeometry target = host::TargetGeometry(metadata, h, s, totalSectors);
  if (!again.geometry || *again.geometry != target) {
    const host::MetadataGeometry was = metadata.geometry.value_or(host::MetadataGeometry{});
    const host::MetadataGeometry now = again.geometry.value_or(host::MetadataGeometry{});
    fuzzing::Broken("the changed image does not record the target geometry: was " +
                    std::to_string(was.cylinders) + "/" + std::to_string(was.heads) + "/" +
                    std::to_string(was.sectors) + ", reads " + std::to_string(now.cylinders) +
                    "/" + std::to_string(now.heads) + "/" + std::to_string(now.sectors) +
                    ", target " + std::to_string(target.cylinders) + "/" +
                    std::to_string(target.heads) + "/" + std::to_string(target.sectors) +
                    "\n" + std::string(file.begin(), file.end()));
  }
  return 0;
}
