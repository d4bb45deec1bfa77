// What image files, block devices and NBD disks share: a medium opened for reading, sector
// reads and writes (pread/pwrite on a descriptor, unless a backend reaches its medium another
// way), and a reopening for writing at the first write, once (a refusal holds for the run).
// Every write reaches the medium (fdatasync, or the backend's flush) before it returns.
//
// The write path guards the medium: a digest of every sector served to the program is kept;
// at the first write, with the lock held, each is read again, and if another program changed any of them
// every write is refused (status 03h, one `pivlorn:` line). A sector whose new bytes equal the
// medium's is not written, and the write is acknowledged as a success. The sectors written
// are kept, in order, for the line that closes the run. The first write or flush that fails
// ends the writes: every later one answers with its status, and its sectors count as
// possibly written (the medium may hold their old bytes or the new).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/disks/qemu_locks.h"
#include "pc/disk.h"

namespace host {

// Tells whether a sector still holds the bytes it had: a change within one 8-byte word always
// changes it, any other change all but certainly (four 64-bit lanes, folded into two).
struct SectorDigest {
  uint64_t a = 0, b = 0;
  bool operator==(const SectorDigest&) const = default;
};
SectorDigest DigestOf(const uint8_t* bytes, size_t count);

class FileDisk : public pc::Disk {
 public:
  ~FileDisk() override;

  uint64_t TotalSectors() const override { return total_; }
  uint16_t BytesPerSector() const override { return size_; }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;
  // What the first write (of sectors from lba, bytes in) does before it writes: the checks of
  // the backend, the reopening under the lock and the check of the sectors served. kDiskOk,
  // or the failure that every write then gets.
  pc::DiskOutcome PrepareWrite(uint64_t lba, const uint8_t* in);
  // The same checks for a dry run, which neither opens the medium for writing nor keeps a lock:
  // kDiskOk, or the refusal the first write of a real run would get, after the same line.
  pc::DiskOutcome RehearseWrite(uint64_t lba, const uint8_t* in);

  const std::string& Path() const { return path_; }
  // The sectors that reached the medium, in the order first written, each once.
  const std::vector<uint64_t>& Written() const { return written_; }
  // The sectors of a write or flush that failed (not among Written()).
  const std::vector<uint64_t>& PossiblyWritten() const { return possiblyWritten_; }
  // The BIOS drive the disk is attached at (0: not attached).
  void SetDrive(uint8_t drive) { drive_ = drive; }
  uint8_t Drive() const { return drive_; }
  // Every FileDisk that exists, in the order made.
  static const std::vector<const FileDisk*>& All();
  // The QEMU locks that other programs held on the image file when it was opened (none for
  // devices and exports).
  const QemuLockUse& QemuUseAtOpen() const { return qemuUse_; }

 protected:
  FileDisk(std::string path, int fd, uint64_t total, uint16_t size);
  // A descriptor open for writing, or -1 after a `pivlorn:` line saying why not.
  virtual int OpenForWriting() = 0;
  // The medium, for backends that reach it other than through the descriptor: length bytes
  // at offset (whole sectors); a write has reached the medium when it returns true. On a
  // failure reads leave errno set (0: the medium ends before), writes say why.
  virtual bool ReadMedium(uint64_t offset, uint8_t* out, size_t length);
  virtual bool WriteMedium(uint64_t offset, const uint8_t* in, size_t length, std::string& why);
  // Makes the medium writable at the first write: by default the descriptor from
  // OpenForWriting() takes the reading one's place. False after a `pivlorn:` line.
  virtual bool MakeMediumWritable();
  void SetQemuUseAtOpen(const QemuLockUse& use) { qemuUse_ = use; }
  // What MakeMediumWritable would refuse, found without opening the medium for writing or
  // keeping a lock; false after the same `pivlorn:` line.
  virtual bool ProbeWritable() { return true; }
  // Whether the change may begin with this first write; false after a `pivlorn:` line.
  virtual bool AcceptsFirstWrite(uint64_t lba, const uint8_t* in) {
    (void)lba;
    (void)in;
    return true;
  }

 private:
  // False when a sector served differs from the medium now, or cannot be read again (then
  // after a refusal of its own).
  bool ServedSectorsUnchanged();
  // Refuses this write and every later one with status; why (when given) as a pivlorn: line.
  pc::DiskOutcome Refuse(const std::string& why, uint8_t status);
  // Writes and flushes whole sectors and keeps them as written.
  pc::DiskOutcome WriteRun(uint64_t lba, uint32_t count, const uint8_t* in);

  std::string path_;
  uint8_t drive_ = 0;
  int fd_;
  uint64_t total_;
  uint16_t size_;
  bool writable_ = false;
  QemuLockUse qemuUse_;
  bool firstWriteChecked_ = false;
  bool refused_ = false;
  uint8_t refusal_ = pc::kStatusWriteProtected;
  // Folds the sectors served since into known_, in the order served.
  void Settle();

  // What the medium is believed to hold: each sector as last served or written.
  // (By a 128-bit digest of the bytes: a copy of every sector would cost a page of memory per
  // eight sectors served, and their page faults most of a status report's time.)
  std::map<uint64_t, SectorDigest> known_;
  // The sectors served and not yet folded into known_: a read only appends here, since most
  // runs never write and never need the map.
  struct Served {
    uint64_t lba;
    SectorDigest digest;
  };
  std::vector<Served> served_;
  bool servedTwiceDiffering_ = false;
  std::vector<uint64_t> written_;
  std::set<uint64_t> writtenOnce_;
  std::vector<uint64_t> possiblyWritten_;
};

}  // namespace host
