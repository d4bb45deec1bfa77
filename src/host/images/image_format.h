// What each emulator image format gives the metadata code: how a file of it is told by its
// first bytes (or, for a fixed VHD, its last sector), its probe, the cap on the cylinders its
// geometry records, and the writes that set that geometry. image_metadata.cpp keeps the table
// of the formats, one row each; vhd, vmdk and vdi hold the rows of the formats with a geometry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/images/image_metadata.h"

namespace host {

// The file as the probe sees it: its first bytes (up to 4 KiB) and a reader for the rest.
struct ProbeInput {
  const ByteReader& read;
  uint64_t fileSize;
  const uint8_t* head;
  size_t headLength;
};

// The geometry a change records: heads x sectors (already checked), the disk's size in
// sectors, and the end of its last partition.
struct GeometryTarget {
  uint32_t heads, sectors;
  uint64_t totalSectors, usedSectors;
};

struct ImageFormatRules {
  ImageFormat format;
  const char* name;  // the block driver's name
  // True when the first bytes are the format's; null: never.
  bool (*claimsHead)(const uint8_t* head, size_t headLength);
  // True when the file's last 512 bytes are the format's (tried after every head); null: never.
  bool (*claimsTail)(const uint8_t* tail);
  // Reads what the file is; false with a reason for a file that is truncated or corrupt.
  bool (*probe)(const ProbeInput& in, ImageMetadata& out, std::string& error);
  // The most cylinders the recorded geometry holds; null: 1024.
  uint32_t (*cylinderCap)(const ImageMetadata& image);
  // The writes that record the target; null: the format keeps no geometry.
  bool (*plan)(const ImageMetadata& image, const ByteReader& read, const GeometryTarget& target,
               std::vector<MetadataWrite>& writes, std::string& error);
};

// The cylinders of total sectors under heads x sectors, 1 to cap.
uint32_t CylindersFor(uint64_t total, uint32_t heads, uint32_t sectors, uint32_t cap);

}  // namespace host
