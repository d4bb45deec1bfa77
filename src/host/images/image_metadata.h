// Emulator image files: which format a file is (qcow2, VHD, VHDX, VMDK, VDI or raw), the
// geometry its own metadata records (VHD footer, VMDK descriptor, VDI header), and the writes
// that set that geometry to a new heads/sectors pair. Everything is read with bounds from a
// byte source; nothing here writes unless ApplyMetadataWrites is called. Each format with a
// geometry has a file of its own (vhd, vmdk, vdi: its probe, its planned writes); the table of
// all formats is in image_metadata.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class ImageFormat { Raw, Qcow2, Vpc, Vhdx, Vmdk, Vdi };

// The block driver's name for the format ("raw", "qcow2", "vpc", "vhdx", "vmdk", "vdi").
const char* FormatName(ImageFormat format);

struct MetadataGeometry {
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectors = 0;
  bool operator==(const MetadataGeometry&) const = default;
};

// Reads length bytes at offset of the file; false when they are not all there.
using ByteReader = std::function<bool(uint64_t offset, uint8_t* out, size_t length)>;

// What one image file is and where its geometry lives.
struct ImageMetadata {
  ImageFormat format = ImageFormat::Raw;
  std::string variant;  // "fixed"/"dynamic"/"differencing" (VHD), the VMDK createType
  std::optional<MetadataGeometry> geometry;
  // The two that a format keeps apart: the drive's physical geometry (the VHD footer's CHS,
  // VMDK ddb.geometry.*, the VDI legacy geometry) and the BIOS geometry stored for it (VMDK
  // ddb.geometry.bios*, the VDI LCHS). geometry is the BIOS one when there is one.
  std::optional<MetadataGeometry> physical, bios;
  // True when some emulators size a VHD disk by its geometry (C x H x S) rather than by the
  // footer's current size: its geometry must then keep covering the partitions.
  bool sizeFollowsGeometry = false;

  // Where the geometry is kept (internal to the planning below).
  std::vector<uint64_t> vhdFooters;       // offsets of the footer and its copy
  uint64_t descriptorOffset = 0;          // VMDK: the descriptor text's place in the file
  uint64_t descriptorCapacity = 0;        // bytes it may take (0: the whole file, resizable)
  std::string descriptor;                 // VMDK: its text up to the first NUL
  uint64_t descriptorFileSize = 0;        // VMDK descriptor file: its length (NULs may pad it)
  uint32_t vdiHeaderSize = 0;             // VDI: the header size field
};

// Recognises the format of a file of fileSize bytes and reads its geometry. False with a
// reason in error for a file that claims a format but is truncated or corrupt (a footer
// whose checksum is wrong, an unknown VMDK variant, a header outside the file).
bool ProbeImage(const ByteReader& read, uint64_t fileSize, ImageMetadata& out, std::string& error);

// One change of the image file: the bytes at offset before and after; newFileSize, when set,
// is the file's length afterwards (a VMDK descriptor file whose text got shorter).
struct MetadataWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> before, after;
  std::optional<uint64_t> newFileSize;
};

// The writes that set the metadata geometry to heads x sectors, cylinders from totalSectors
// (the disk's size in sectors) capped as the format's fields require. usedSectors is the
// end of the last partition; a VHD whose size follows its geometry is refused when the new
// geometry would not cover it. An empty list when the format keeps no geometry or it is
// already the target. False with error when the change cannot be made.
bool PlanGeometryWrites(const ImageMetadata& image, const ByteReader& read, uint32_t heads,
                        uint32_t sectors, uint64_t totalSectors, uint64_t usedSectors,
                        std::vector<MetadataWrite>& writes, std::string& error);

// The geometry the metadata records after the planned writes (for reports).
MetadataGeometry TargetGeometry(const ImageMetadata& image, uint32_t heads, uint32_t sectors,
                                uint64_t totalSectors);

// Writes the planned changes to fd in order, each followed by fdatasync. Before the first
// write every `before` is checked against the file, so a file changed since the plan is not
// touched. False with error (naming how far it got) when a write fails.
bool ApplyMetadataWrites(int fd, const std::vector<MetadataWrite>& writes, std::string& error);

// VHD footer checksum: the ones' complement of the byte sum, the checksum field left out.
uint32_t VhdChecksum(const uint8_t* footer);

}  // namespace host
