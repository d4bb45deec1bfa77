// The disk of a run that may write: before the first write of each sector the sector's bytes
// before and after go to the backup file (created at the first write, flushed before the
// sector is written); a disk whose backup cannot be written, or whose last change was cut
// short, refuses the writes with status 03h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/undo/backup.h"
#include "host/disks/disk_layer.h"
#include "pc/disk.h"

namespace host {

struct BackupPlan {
  bool enabled = true;
  std::string file;    // --backup FILE; else a new file in folder
  std::string folder;  // BackupFolder()
};

class BackupDisk : public ForwardingDisk {
 public:
  // drive 80h..8Bh, path the disk's path as the lines name it.
  BackupDisk(std::unique_ptr<pc::Disk> inner, uint8_t drive, std::string path, BackupPlan plan);
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  // Every later write is refused with status 03h and this line (once).
  void RefuseWrites(std::string why) { refusal_ = std::move(why); }
  // The backup file, "" when none was made.
  std::string BackupPath() const { return writer_ ? writer_->Path() : ""; }
  // Appends the completion mark (after the last write of the run); false after a line.
  bool Finish();
  // Keeps the image file's metadata writes (after the sectors, before they are applied);
  // false with why when they cannot be kept.
  bool AppendMetadata(const std::vector<MetadataRecord>& records, std::string& why);

 private:
  pc::DiskOutcome Refuse(const std::string& why);
  bool StartBackup(std::string& error);

  uint8_t drive_;
  std::string path_;
  BackupPlan plan_;
  std::string refusal_;
  bool refused_ = false;
  uint8_t refusedStatus_ = pc::kStatusWriteProtected;
  std::unique_ptr<BackupWriter> writer_;
};

}  // namespace host
