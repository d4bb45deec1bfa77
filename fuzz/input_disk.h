// A disk described by fuzzer input, put on the emulated machine as a memory disk.
//
// Layout (little-endian; missing bytes read as zero):
//   byte 0      sector size: 512 unless the value picks 4096, 2048, 1024 or 256
//   byte 1      drive: 80h + value mod 12
//   byte 2      flags: bit 0 the legacy geometry below instead of the derived one,
//               bit 1 DOS/V, bit 2 the read of the LBA named by the next record fails
//   bytes 3-10  total sectors (mod 2^40)
//   bytes 11-15 legacy geometry: cylinders (16 bits), heads (16 bits), sectors (8 bits)
//   then records: a place byte, a 32-bit value, and up to 512 bytes of sector content.
//   Place bits 0-1: 0 the LBA is the value; 1 the start LBA of the primary entry that
//   bits 4-5 name (read from sector 0 as placed so far) plus the value; 2 the LBA of the
//   previous record plus the value; 3 as 1, but the value is added to the entry's
//   start + sector count (the last sectors of a partition). Records outside the disk are
//   dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "host/disks/memory_disk.h"
#include "pc/disk.h"

namespace fuzzing {

// Reads fixed-width fields from the front of the input.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte();
  uint16_t Le16();
  uint32_t Le32();
  uint64_t Le64();
  // Up to count bytes (fewer at the end of the input).
  size_t Bytes(uint8_t* out, size_t count);
  bool AtEnd() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct InputDisk {
  uint8_t drive = 0x80;
  uint16_t bytesPerSector = 512;
  uint64_t totalSectors = 0;
  bool dosv = false;
  std::optional<pc::LegacyGeometry> legacy;  // none: derived from sector 0
  std::optional<uint64_t> failingRead;
  // What the disk holds before the run, by LBA (sectors not named are zero).
  std::map<uint64_t, std::vector<uint8_t>> sectors;
};

// Decodes the rest of the input as a disk description.
InputDisk DecodeDisk(InputReader& in);

// Puts the disk on the (reset) machine as a memory disk; returns it (owned by the machine).
host::MemoryDisk& AttachInputDisk(const InputDisk& disk);

// The bytes of one sector as the description holds it (zeros where it names none).
std::vector<uint8_t> SectorOf(const InputDisk& disk, uint64_t lba);

}  // namespace fuzzing
