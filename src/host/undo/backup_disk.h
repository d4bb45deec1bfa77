// The disk of a run that may write. At its first write the disk below is readied (locked, and
// checked for changes by other programs) before anything is saved; then the bytes before and
// after of every sector the write changes, and of every sector the change is foreseen to
// write after it, go to a new backup file in one flush, with room reserved for the rest. A
// later write that the plan foresaw needs no flush of its own; any other is saved, and
// flushed, before it is written. A disk whose backup cannot be written, or whose last change
// was cut short, refuses the writes with status 03h. The first failed write of the disk ends
// the change (the disk below answers every later one as it answered that one), and the
// backup then closes with a failure mark instead of the completion mark.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/disks/change_target.h"
#include "host/disks/disk_layer.h"
#include "host/undo/backup.h"
#include "pc/disk.h"

namespace host {

struct BackupPlan {
  bool enabled = true;
  std::string file;    // --backup FILE; else a new file in folder
  std::string folder;  // BackupFolder()
  ChangeTargetQuery target;  // the geometry of the run's change, to foresee its writes
};

class BackupDisk : public ForwardingDisk {
 public:
  // drive 80h..8Bh, path the disk's path as the lines name it.
  BackupDisk(std::unique_ptr<pc::Disk> inner, uint8_t drive, std::string path, BackupPlan plan);
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;

  // Every later write is refused with status 03h and this line (once).
  void RefuseWrites(std::string why) { refusal_ = std::move(why); }
  // The backup file, "" when none was made (or it was removed again).
  std::string BackupPath() const { return writer_ ? writer_->Path() : ""; }
  // After the last write of the run: the completion mark, or the failure mark after a failed
  // write; the backup of a run that wrote nothing to the disk is removed. False after a line.
  bool Finish();
  // Keeps the image file's metadata writes (after the sectors, before they are applied);
  // false with why when they cannot be kept.
  bool AppendMetadata(const std::vector<MetadataRecord>& records, std::string& why);
  // The flushes of the backup file so far.
  int BackupFlushes() const { return writer_ ? writer_->Flushes() : 0; }

  // The bytes a backup reserves for a change of a disk whose sector 0 is sector0 that saves
  // records sectors at its first write: two records of every sector the change may write,
  // and its marks.
  static uint64_t RoomFor(const std::vector<uint8_t>& sector0, size_t records, uint16_t sectorSize);

 private:
  pc::DiskOutcome Refuse(const std::string& why);
  // Refuses the write of count sectors from lba, and every later one, after some of the
  // change may have been written: the backup then closes with the failure mark.
  pc::DiskOutcome EndChange(uint64_t lba, uint32_t count, const std::string& why);
  // Creates the backup with the records of the first write and of the writes foreseen
  // after it, and flushes them.
  bool StartBackup(const std::vector<BackupRecord>& records, std::string& error);
  // Whether the disk below holds something the run wrote, or may have.
  bool DiskWritten() const;

  uint8_t drive_;
  std::string path_;
  BackupPlan plan_;
  std::string refusal_;
  bool refused_ = false;
  uint8_t refusedStatus_ = pc::kStatusWriteProtected;
  std::unique_ptr<BackupWriter> writer_;
  // The foreseen writes not yet made, by sector: the bytes before and after.
  std::map<uint64_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> foreseen_;
  bool planHolds_ = false;  // every write so far was foreseen
  bool metadataKept_ = false;
  bool wroteBelow_ = false;  // a write of the disk below succeeded (for disks that keep no list)
  // The first failed write of the disk below.
  bool failed_ = false;
  uint64_t failedLba_ = 0;
  uint32_t failedCount_ = 0;
};

// The path of a disk as its backups record it: an NBD URI as given, a file or device
// absolute with its symbolic links resolved.
std::string BackupIdentityPath(const std::string& path);

}  // namespace host
