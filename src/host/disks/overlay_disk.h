// The disk of a dry run: writes go to an in-memory overlay that later reads see; nothing
// reaches the disk below (so it is never reopened for writing and never locked).
#pragma once
#include <cstdint>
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
  explicit OverlayDisk(std::unique_ptr<pc::Disk> inner);
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  // The sectors written, in the order of their first write, with the bytes of the disk below
  // and the overlay's last bytes.
  std::vector<SectorChange> Changes() const;

 private:
  std::map<uint64_t, std::vector<uint8_t>> written_;
  std::vector<SectorChange> order_;  // before bytes and lba, by first write
};

}  // namespace host
