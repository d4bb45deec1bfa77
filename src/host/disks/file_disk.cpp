#include "host/disks/file_disk.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/process/file_io.h"
#include "host/process/interrupt.h"
#include "host/process/streams.h"

namespace host {

namespace {
// Never destroyed: the disks of the static machine outlive every other static.
std::vector<const FileDisk*>& Existing() {
  static auto* disks = new std::vector<const FileDisk*>;
  return *disks;
}
}  // namespace

const std::vector<const FileDisk*>& FileDisk::All() { return Existing(); }

FileDisk::FileDisk(std::string path, int fd, uint64_t total, uint16_t size)
    : path_(std::move(path)), fd_(fd), total_(total), size_(size) {
  Existing().push_back(this);
}

FileDisk::~FileDisk() {
  if (fd_ >= 0) close(fd_);
  std::erase(Existing(), this);
}

bool FileDisk::ReadMedium(uint64_t offset, uint8_t* out, size_t length) {
  errno = 0;
  return ReadFully(fd_, out, length, offset);
}

bool FileDisk::WriteMedium(uint64_t offset, const uint8_t* in, size_t length, std::string& why) {
  errno = 0;
  if (WriteFully(fd_, in, length, offset) && fdatasync(fd_) == 0) return true;
  why = std::strerror(errno != 0 ? errno : EIO);
  return false;
}

bool FileDisk::MakeMediumWritable() {
  const int fd = OpenForWriting();
  if (fd < 0) return false;
  close(fd_);
  fd_ = fd;
  return true;
}

namespace {
uint64_t Step(uint64_t lane, uint64_t word) {  // a bijection of word for a given lane
  const uint64_t x = (lane ^ word) * 0xFF51AFD7ED558CCDULL;
  return (x << 31) | (x >> 33);
}
uint64_t Mix(uint64_t x) {  // a bijection
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  return x ^ (x >> 29);
}
uint64_t Word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Four words in one, a bijection of each for the others fixed: a change within one of them
// always changes the sum.
uint64_t Quad(const uint8_t* bytes) {
  return Word(bytes) + Rotate(Word(bytes + 8), 16) + Rotate(Word(bytes + 16), 32) + Rotate(Word(bytes + 24), 48);
}
}  // namespace

SectorDigest DigestOf(const uint8_t* bytes, size_t count) {
  // Four lanes over groups of four 8-byte words in turn, then the words and bytes past the
  // last whole round.
  uint64_t a = 0x9E3779B97F4A7C15ULL ^ count, b = 0xD6E8FEB86659FD93ULL, c = 0x94D049BB133111EBULL,
           d = 0xBF58476D1CE4E5B9ULL;
  size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    a = Step(a, Quad(bytes + i));
    b = Step(b, Quad(bytes + i + 32));
    c = Step(c, Quad(bytes + i + 64));
    d = Step(d, Quad(bytes + i + 96));
  }
  for (; i + 8 <= count; i += 8) a = Step(a, Word(bytes + i));
  for (; i < count; ++i) b = Step(b, bytes[i]);
  return {Mix(a + Rotate(c, 23)), Mix(b + Rotate(d, 47))};
}

pc::DiskOutcome FileDisk::Read(uint64_t lba, uint32_t count, uint8_t* out) {
  // A failed or short read (the file shrank) is a controller failure; the program reports it.
  if (!ReadMedium(lba * size_, out, size_t(count) * size_))
    return pc::DiskFailure(pc::kStatusController);
  if (served_.capacity() == 0) served_.reserve(64);
  for (uint32_t i = 0; i < count; ++i) served_.push_back({lba + i, DigestOf(out + size_t(i) * size_, size_)});
  return pc::kDiskOk;
}

void FileDisk::Settle() {
  for (const Served& sector : served_) {
    const auto [known, first] = known_.emplace(sector.lba, sector.digest);
    if (!first && known->second != sector.digest) {
      // Another program wrote here between two reads, or after a write of this run.
      servedTwiceDiffering_ = true;
      known->second = sector.digest;
    }
  }
  served_.clear();
}

pc::DiskOutcome FileDisk::Refuse(const std::string& why, uint8_t status) {
  if (!why.empty()) HostDiagnostic(why);
  refused_ = true;
  refusal_ = status;
  return pc::DiskFailure(status);
}

namespace {
std::string ChangedLine(const std::string& path) {
  return "'" + path + "' was changed by another program since it was read; not written";
}
}  // namespace

bool FileDisk::ServedSectorsUnchanged() {
  std::vector<uint8_t> now(size_);
  for (const auto& [lba, served] : known_) {
    if (!ReadMedium(lba * size_, now.data(), size_)) {
      if (errno == 0) return false;  // the file ends before it now
      Refuse("cannot read '" + path_ + "' again before writing: " + std::strerror(errno) + "; not written",
             pc::kStatusController);
      return false;
    }
    if (DigestOf(now.data(), size_) != served) return false;
  }
  return true;
}

pc::DiskOutcome FileDisk::PrepareWrite(uint64_t lba, const uint8_t* in) {
  Settle();
  if (refused_) return pc::DiskFailure(refusal_);
  if (writable_) return pc::kDiskOk;
  if (!firstWriteChecked_) {
    firstWriteChecked_ = true;
    if (!AcceptsFirstWrite(lba, in)) return Refuse("", pc::kStatusWriteProtected);
  }
  if (!MakeMediumWritable()) return Refuse("", pc::kStatusWriteProtected);
  writable_ = true;
  // The lock is held: nobody who honours it changes the disk from here on.
  if (servedTwiceDiffering_ || !ServedSectorsUnchanged()) {
    if (refused_) return pc::DiskFailure(refusal_);
    return Refuse(ChangedLine(path_), pc::kStatusWriteProtected);
  }
  return pc::kDiskOk;
}

pc::DiskOutcome FileDisk::RehearseWrite(uint64_t lba, const uint8_t* in) {
  Settle();
  if (refused_) return pc::DiskFailure(refusal_);
  if (!firstWriteChecked_) {
    firstWriteChecked_ = true;
    if (!AcceptsFirstWrite(lba, in)) return Refuse("", pc::kStatusWriteProtected);
  }
  if (!ProbeWritable()) return Refuse("", pc::kStatusWriteProtected);
  if (servedTwiceDiffering_ || !ServedSectorsUnchanged()) {
    if (refused_) return pc::DiskFailure(refusal_);
    return Refuse(ChangedLine(path_), pc::kStatusWriteProtected);
  }
  return pc::kDiskOk;
}

pc::DiskOutcome FileDisk::WriteRun(uint64_t lba, uint32_t count, const uint8_t* in) {
  NoteDiskWriteBegun();
  std::string why;
  if (!WriteMedium(lba * size_, in, size_t(count) * size_, why)) {
    HostDiagnostic("writing '" + path_ + "' failed: " + why);
    // What the medium holds there is unknown; the change ends here.
    for (uint32_t i = 0; i < count; ++i) {
      known_.erase(lba + i);
      if (writtenOnce_.count(lba + i) == 0) possiblyWritten_.push_back(lba + i);
    }
    return Refuse("", pc::kStatusController);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* sector = in + size_t(i) * size_;
    known_[lba + i] = DigestOf(sector, size_);
    if (writtenOnce_.insert(lba + i).second) written_.push_back(lba + i);
  }
  return pc::kDiskOk;
}

pc::DiskOutcome FileDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  const pc::DiskOutcome ready = PrepareWrite(lba, in);
  if (ready.carry) return ready;
  if (servedTwiceDiffering_) return Refuse(ChangedLine(path_), pc::kStatusWriteProtected);
  // The medium's bytes now: a sector that already holds the new bytes is not written, and a
  // sector that no longer holds what this run read or wrote there was changed by another program.
  std::vector<uint8_t> medium(size_t(count) * size_);
  const bool compared = ReadMedium(lba * size_, medium.data(), medium.size());
  const auto same = [&](uint32_t i) {
    return compared && std::memcmp(medium.data() + size_t(i) * size_, in + size_t(i) * size_, size_) == 0;
  };
  if (compared) {
    for (uint32_t i = 0; i < count; ++i) {
      const auto known = known_.find(lba + i);
      if (known != known_.end() && known->second != DigestOf(medium.data() + size_t(i) * size_, size_))
        return Refuse(ChangedLine(path_), pc::kStatusWriteProtected);
    }
  }
  for (uint32_t i = 0; i < count;) {
    if (same(i)) {
      ++i;
      continue;
    }
    uint32_t end = i + 1;
    while (end < count && !same(end)) ++end;
    const pc::DiskOutcome outcome = WriteRun(lba + i, end - i, in + size_t(i) * size_);
    if (outcome.carry) return outcome;
    i = end;
  }
  return pc::kDiskOk;
}

}  // namespace host
