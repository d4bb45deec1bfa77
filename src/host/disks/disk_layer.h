// A disk that stands over another one (the dry-run overlay, the backup, read-only), and the
// search through such layers for the disk of a given kind below them.
#pragma once
#include "pc/disk.h"

namespace host {

class DiskLayer {
 public:
  virtual ~DiskLayer() = default;
  virtual pc::Disk* Below() const = 0;
};

// disk itself when it is a T, else the first T below it, else null.
template <class T>
T* FindDisk(pc::Disk* disk) {
  while (disk != nullptr) {
    if (auto* found = dynamic_cast<T*>(disk)) return found;
    const auto* layer = dynamic_cast<const DiskLayer*>(disk);
    disk = layer != nullptr ? layer->Below() : nullptr;
  }
  return nullptr;
}

}  // namespace host
