// The disk of a dry run: writes go to an in-memory overlay that later reads see; nothing
// reaches the disk below (so it is never reopened for writing and never locked). The first
// write asks a check (the refusals a real run would make there); a refusal then answers it
// and every later write.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "host/disks/disk_layer.h"
#include "pc/disk.h"

namespace host {

// One sector as it was before the run and as the run left it.
struct SectorChange {
  uint64_t lba = 0;
  std::vector<uint8_t> before, after;
};

class OverlayDisk : public ForwardingDisk {
 public:
  // What a real run's first write of sectors from lba (bytes in) would get: kDiskOk, or its
  // refusal.
  using FirstWriteCheck = std::function<pc::DiskOutcome(uint64_t lba, uint32_t count, const uint8_t* in)>;
  explicit OverlayDisk(std::unique_ptr<pc::Disk> inner, FirstWriteCheck check = {});
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  // The sectors written, in the order of their first write, with the bytes of the disk below
  // and the overlay's last bytes.
  std::vector<SectorChange> Changes() const;

 private:
  FirstWriteCheck check_;
  bool checked_ = false;
  pc::DiskOutcome refusal_ = pc::kDiskOk;
  std::map<uint64_t, std::vector<uint8_t>> written_;
  std::vector<SectorChange> order_;  // before bytes and lba, by first write
};

}  // namespace host
