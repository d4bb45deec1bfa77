// A disk held in memory, sparse (unwritten sectors read as zeros, so 2^32 sectors cost
// nothing), with failures that a test injects per BIOS function and per LBA.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "pc/disk.h"

namespace host {

class MemoryDisk : public pc::Disk {
 public:
  MemoryDisk(uint64_t totalSectors, uint16_t bytesPerSector = 512);

  uint64_t TotalSectors() const override { return total_; }
  uint16_t BytesPerSector() const override { return size_; }
  pc::DiskOutcome QueryExtended() override;
  pc::DiskOutcome QueryLegacy() override;
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  // Contents, bypassing the BIOS (setting up and inspecting a test disk).
  void Put(uint64_t lba, const uint8_t* bytes, size_t length);  // may span sectors
  std::vector<uint8_t> Get(uint64_t lba, size_t length) const;
  // The sectors that hold data, in LBA order (every other sector reads as zeros).
  std::vector<uint64_t> StoredSectors() const;

  // Injected failures: carry set with the given status byte (0 included).
  void FailExtendedQuery(uint8_t status) { failExtended_ = status; }
  void FailLegacyQuery(uint8_t status) { failLegacy_ = status; }
  void FailReadAt(uint64_t lba, uint8_t status) { failRead_[lba] = status; }
  void FailWriteAt(uint64_t lba, uint8_t status) { failWrite_[lba] = status; }
  void FailAllWrites(uint8_t status) { failAllWrites_ = status; }

  // Every write that reached the disk, in order: its starting LBA and sector count.
  struct WriteRecord {
    uint64_t lba;
    uint32_t count;
  };
  const std::vector<WriteRecord>& Writes() const { return writes_; }

 private:
  uint8_t* SectorFor(uint64_t lba);
  const uint8_t* SectorAt(uint64_t lba) const;

  uint64_t total_;
  uint16_t size_;
  std::map<uint64_t, std::unique_ptr<uint8_t[]>> sectors_;
  std::optional<uint8_t> failExtended_, failLegacy_, failAllWrites_;
  std::map<uint64_t, uint8_t> failRead_, failWrite_;
  std::vector<WriteRecord> writes_;
};

}  // namespace host
