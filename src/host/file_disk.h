// What image files and block devices share: a descriptor opened for reading, sector reads
// and writes with pread/pwrite, and a reopening for writing at the first write, once (a
// refusal holds for the run). Every write reaches the medium (fdatasync) before it returns.
#pragma once
#include <cstdint>
#include <string>

#include "pc/disk.h"

namespace host {

class FileDisk : public pc::Disk {
 public:
  ~FileDisk() override;

  uint64_t TotalSectors() const override { return total_; }
  uint16_t BytesPerSector() const override { return size_; }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override;
  pc::DiskOutcome Write(uint64_t lba, uint32_t count, const uint8_t* in) override;
  // Reopens for writing now, as the first write would (once); false after a pivlorn: line.
  bool PrepareToWrite() { return MakeWritable(); }

 protected:
  FileDisk(std::string path, int fd, uint64_t total, uint16_t size);
  // A descriptor open for writing, or -1 after a `pivlorn:` line saying why not.
  virtual int OpenForWriting() = 0;
  const std::string& Path() const { return path_; }

 private:
  bool MakeWritable();

  std::string path_;
  int fd_;
  uint64_t total_;
  uint16_t size_;
  bool writable_ = false;
  bool refused_ = false;
};

// Whole-buffer pread/pwrite that go on after EINTR and partial transfers; false on an error
// or (reads) the end of the file.
bool ReadFully(int fd, uint8_t* out, size_t length, uint64_t offset);
bool WriteFully(int fd, const uint8_t* in, size_t length, uint64_t offset);

}  // namespace host
