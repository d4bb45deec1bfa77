/*
 * Keeps sectors in a map from LBA to a heap buffer, made when a sector is first stored. Write and
 * Put allocate through SectorFor; Read and Get look up through SectorAt and give zeros where
 * nothing is stored. Read and Write consult the injected failures before copying, which Put and
 * Get bypass.
 */
#include "host/disks/memory_disk.h"

#include <cstring>

namespace host {

MemoryDisk::MemoryDisk(uint64_t totalSectors, uint16_t bytesPerSector)
    : total_(totalSectors), size_(bytesPerSector) {}

pc::DiskOutcome MemoryDisk::QueryExtended() {
  // Tests whether a status was set, not its value, so an injected 0 still takes the failure path.
  return failExtended_ ? pc::DiskFailure(*failExtended_) : pc::kDiskOk;
}

pc::DiskOutcome MemoryDisk::QueryLegacy() {
  return failLegacy_ ? pc::DiskFailure(*failLegacy_) : pc::kDiskOk;
}

uint8_t* MemoryDisk::SectorFor(uint64_t lba) {
  // A new LBA gets a null pointer here, replaced below by a zeroed sector.
  auto& sector = sectors_[lba];
  if (!sector) {
    sector = std::make_unique<uint8_t[]>(size_);
    std::memset(sector.get(), 0, size_);
  }
  return sector.get();
}

const uint8_t* MemoryDisk::SectorAt(uint64_t lba) const {
  const auto found = sectors_.find(lba);
  return found != sectors_.end() ? found->second.get() : nullptr;
}

pc::DiskOutcome MemoryDisk::Read(uint64_t lba, uint32_t count, uint8_t* out) {
  // The whole range is checked first, so a failing read leaves out untouched; the lowest failing
  // LBA gives the status.
  for (uint32_t i = 0; i < count; ++i) {
    const auto failure = failRead_.find(lba + i);
    if (failure != failRead_.end()) return pc::DiskFailure(failure->second);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* sector = SectorAt(lba + i);
    if (sector != nullptr)
      std::memcpy(out + size_t(i) * size_, sector, size_);
    else
      std::memset(out + size_t(i) * size_, 0, size_);
  }
  return pc::kDiskOk;
}

pc::DiskOutcome MemoryDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  if (failAllWrites_) return pc::DiskFailure(*failAllWrites_);
  for (uint32_t i = 0; i < count; ++i) {
    const auto failure = failWrite_.find(lba + i);
    if (failure != failWrite_.end()) return pc::DiskFailure(failure->second);
  }
  for (uint32_t i = 0; i < count; ++i) std::memcpy(SectorFor(lba + i), in + size_t(i) * size_, size_);
  writes_.push_back(WriteRecord{lba, count});
  return pc::kDiskOk;
}

void MemoryDisk::Put(uint64_t lba, const uint8_t* bytes, size_t length) {
  for (size_t done = 0; done < length;) {
    // With 512-byte sectors, 700 bytes go as 512 into lba and 188 into lba + 1, whose other 324
    // bytes stay.
    const size_t chunk = std::min<size_t>(size_, length - done);
    std::memcpy(SectorFor(lba + done / size_), bytes + done, chunk);
    done += chunk;
  }
}

std::vector<uint8_t> MemoryDisk::Get(uint64_t lba, size_t length) const {
  std::vector<uint8_t> bytes(length, 0);
  for (size_t done = 0; done < length;) {
    const size_t chunk = std::min<size_t>(size_, length - done);
    const uint8_t* sector = SectorAt(lba + done / size_);
    if (sector != nullptr) std::memcpy(bytes.data() + done, sector, chunk);
    done += chunk;
  }
  return bytes;
}

std::vector<uint64_t> MemoryDisk::StoredSectors() const {
  std::vector<uint64_t> lbas;
  lbas.reserve(sectors_.size());
  // A sector written with zeros is listed too.
  for (const auto& [lba, bytes] : sectors_) lbas.push_back(lba);
  return lbas;
}

}  // namespace host
