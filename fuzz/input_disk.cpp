/*
 * Turns raw input bytes into a disk description and then into a memory disk on the emulated
 * machine. The reader hands out fields from the front and yields zeros once the input is used up,
 * so decoding has no failure path. Records may refer to sectors placed before them, so their order
 * matters. Attaching leaves the description unchanged, so one decoded disk can serve several runs.
 */
#include "input_disk.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "pc/disk_service.h"
#include "pc/machine.h"

namespace fuzzing {

uint8_t InputReader::Byte() { return at_ < size_ ? data_[at_++] : 0; }
uint16_t InputReader::Le16() {
  // The low byte is read in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated.
  const uint16_t low = Byte();
  return uint16_t(low | (Byte() << 8));
}
uint32_t InputReader::Le32() {
  const uint32_t low = Le16();
  return low | (uint32_t(Le16()) << 16);
}
uint64_t InputReader::Le64() {
  const uint64_t low = Le32();
  return low | (uint64_t(Le32()) << 32);
}
size_t InputReader::Bytes(uint8_t* out, size_t count) {
  const size_t n = at_ < size_ ? std::min(count, size_ - at_) : 0;
  if (n > 0) std::memcpy(out, data_ + at_, n);
  at_ += n;
  return n;
}

namespace {

constexpr uint16_t kSectorSizes[8] = {512, 512, 512, 512, 4096, 2048, 1024, 256};
constexpr int kMaxRecords = 64;

// Reads a 32-bit field of an MBR partition entry: slot 1, offset 8 (the start LBA) begins at byte
// 446 + 16 + 8 = 470. The caller must pass at least 512 bytes.
uint32_t EntryField(const std::vector<uint8_t>& sector0, int slot, int offset) {
  const uint8_t* p = sector0.data() + 446 + 16 * slot + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

InputDisk DecodeDisk(InputReader& in) {
  InputDisk disk;
  disk.bytesPerSector = kSectorSizes[in.Byte() & 7];
  disk.drive = uint8_t(0x80 + in.Byte() % 12);
  const uint8_t flags = in.Byte();
  disk.dosv = (flags & 2) != 0;
  disk.totalSectors = in.Le64() & ((uint64_t(1) << 40) - 1);
  pc::LegacyGeometry legacy;
  legacy.cylinders = uint16_t(in.Le16() % 1024 + 1);
  legacy.heads = uint16_t(in.Le16() % 256 + 1);
  legacy.sectors = uint16_t(in.Byte() % 64);
  if (flags & 1) disk.legacy = legacy;

  uint64_t previous = 0;
  bool failNext = (flags & 4) != 0;
  for (int record = 0; record < kMaxRecords && !in.AtEnd(); ++record) {
    const uint8_t place = in.Byte();
    const uint32_t value = in.Le32();
    std::vector<uint8_t> bytes(disk.bytesPerSector, 0);
    in.Bytes(bytes.data(), std::min<size_t>(512, bytes.size()));
    std::vector<uint8_t> sector0 = SectorOf(disk, 0);
    // A 256-byte sector would end before the partition table at 446, so the copy is padded with
    // zeros.
    sector0.resize(std::max<size_t>(sector0.size(), 512));
    const int slot = (place >> 4) & 3;
    uint64_t lba = value;
    switch (place & 3) {
      case 1: lba = uint64_t(EntryField(sector0, slot, 8)) + value; break;
      case 2: lba = previous + value; break;
      case 3:
        lba = uint64_t(EntryField(sector0, slot, 8)) + EntryField(sector0, slot, 12) + value;
        break;
      default: break;
    }
    lba &= (uint64_t(1) << 40) - 1;
    // The first record sets the failing LBA even if that record lies outside the disk and is
    // dropped below.
    if (failNext) {
      disk.failingRead = lba;
      failNext = false;
    }
    // Updated for dropped records too, so a following relative record counts from an LBA that may
    // hold nothing.
    previous = lba;
    if (lba < disk.totalSectors) disk.sectors[lba] = std::move(bytes);
  }
  return disk;
}

std::vector<uint8_t> SectorOf(const InputDisk& disk, uint64_t lba) {
  const auto found = disk.sectors.find(lba);
  if (found != disk.sectors.end()) return found->second;
  return std::vector<uint8_t>(disk.bytesPerSector, 0);
}

host::MemoryDisk& AttachInputDisk(const InputDisk& disk) {
  auto memory = std::make_unique<host::MemoryDisk>(disk.totalSectors, disk.bytesPerSector);
  // Taken before the move below; the disk object stays at its address when its unique_ptr changes
  // hands.
  host::MemoryDisk& ref = *memory;
  for (const auto& [lba, bytes] : disk.sectors) ref.Put(lba, bytes.data(), bytes.size());
  if (disk.failingRead) ref.FailReadAt(*disk.failingRead, 0x04);
  pc::AttachDisk(disk.drive, std::move(memory), disk.legacy);
  if (disk.dosv) {
    pc::M().biosType = pc::BiosTypeAnswer::Japanese;
    pc::M().leadBytes = pc::LeadByteAnswer::Table;
  }
  return ref;
}

}  // namespace fuzzing
