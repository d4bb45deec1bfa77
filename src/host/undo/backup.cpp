/*
 * Writes, reads and checks the undo file that lets a change to a disk be taken back. The Encode
 * functions build the header, records and marks byte by byte, and ParseBackup takes the same
 * layout apart with fixed offsets, so the two sides must change together. BackupWriter queues
 * encoded parts in memory and Commit puts them on file in one write, by default flushed, so that a
 * caller can touch the disk only after its old bytes are stored. The parser tells an end cut
 * short, which it accepts and reports, from damage, which it refuses. The flock on the open file
 * shows other runs that a change is still going on.
 */
#include "host/undo/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/process/file_io.h"
#include "host/process/interrupt.h"
#include "pc/little_endian.h"

namespace host {

namespace {

constexpr char kMagic[8] = {'P', 'I', 'V', 'L', 'B', 'K', 'U', 'P'};
constexpr size_t kMostPath = 4096;
// The sum is 68: version at 8, sector size at 12, total sectors at 16, digest at 24, creation time
// at 56 and path length at 64. ParseHeader reads at these literal offsets, so a field inserted
// here moves every later one.
constexpr size_t kFixedHeader = 8 + 4 + 4 + 8 + 32 + 8 + 4;  // up to the path
// Tag, record count and CRC-32, 4 bytes each. A failure mark puts an 8-byte LBA and a 4-byte count
// before its CRC-32, which gives 24.
constexpr size_t kMarkSize = 12;
constexpr size_t kFailMarkSize = 24;
constexpr uint64_t kMostMetadata = 1 << 20;  // bytes of one metadata record's part

// Least significant byte first, whatever the host's byte order: 0x0203 in 4 bytes becomes 03 02 00
// 00.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
// Covers everything from that offset to the present end, so it has to be the last thing added to a
// header, record or mark.
void PutCrc(std::vector<uint8_t>& out, size_t from) { Put(out, Crc32(out.data() + from, out.size() - from), 4); }

// Only 8 selects the wide read; any other width reads 4 bytes. The caller must have checked that
// the bytes are there.
uint64_t Get(const uint8_t* p, int bytes) { return bytes == 8 ? pc::Le64(p) : pc::Le32(p); }

bool Tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool Fail(std::string& error, const std::string& what) {
  error = what;
  return false;
}

// Callers set errno to 0 before a write, so a write that fails without setting it still gets a
// reason, EIO, instead of "Success" or a stale error.
std::string Reason(int error) { return std::strerror(error != 0 ? error : EIO); }

bool SyncFolderOf(const std::string& path) {
  const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  // close may change errno, and Commit builds its message from the errno of the failed fsync, so
  // the value is kept across it.
  const int reason = errno;
  close(fd);
  errno = reason;
  return ok;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b" gives "a", and "b" gives ".". "/b" is a case of its own because cutting at slash 0 would
  // leave an empty path.
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NoRoomForBackup(const std::string& folder, uint64_t bytes, int reason) {
  return "no room for a backup of " + std::to_string(bytes) + " bytes in '" + folder + "': " + Reason(reason);
}

std::vector<uint8_t> EncodeBackupHeader(const DiskIdentity& disk, uint64_t created) {
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  Put(out, kBackupVersion, 4);
  Put(out, disk.bytesPerSector, 4);
  Put(out, disk.totalSectors, 8);
  out.insert(out.end(), disk.sector0.begin(), disk.sector0.end());
  Put(out, created, 8);
  Put(out, disk.path.size(), 4);
  out.insert(out.end(), disk.path.begin(), disk.path.end());
  PutCrc(out, 0);
  return out;
}

// Only one length is stored, that of the bytes after, so before must have the same size or the
// parser would look for after and the checksum in the wrong place. With 512-byte sectors a record
// takes 4 + 8 + 4 + 1024 + 4 = 1044 bytes.
std::vector<uint8_t> EncodeSectorRecord(uint64_t lba, const std::vector<uint8_t>& before,
                                        const std::vector<uint8_t>& after) {
  std::vector<uint8_t> out = {'S', 'E', 'C', 'T'};
  Put(out, lba, 8);
  Put(out, after.size(), 4);
  out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), after.begin(), after.end());
  PutCrc(out, 0);
  return out;
}

// Unlike a sector record, it stores both lengths, as a change to the image file may replace a part
// by a longer or shorter one. The fixed part before the data is 28 bytes.
std::vector<uint8_t> EncodeMetadataRecord(const MetadataRecord& record) {
  std::vector<uint8_t> out = {'M', 'E', 'T', 'A'};
  Put(out, record.offset, 8);
  Put(out, record.before.size(), 4);
  Put(out, record.after.size(), 4);
  Put(out, record.newFileSize ? *record.newFileSize : ~uint64_t(0), 8);
  out.insert(out.end(), record.before.begin(), record.before.end());
  out.insert(out.end(), record.after.begin(), record.after.end());
  PutCrc(out, 0);
  return out;
}

// Takes exactly four characters of tag and needs no terminator. The count has to equal the sector
// records that precede the mark in the file, as ParseMark refuses the whole backup otherwise;
// metadata records are not counted.
std::vector<uint8_t> EncodeMark(const char tag[4], uint32_t records) {
  std::vector<uint8_t> out(tag, tag + 4);
  Put(out, records, 4);
  PutCrc(out, 0);
  return out;
}

std::vector<uint8_t> EncodeFailMark(uint32_t records, uint64_t lba, uint32_t count) {
  std::vector<uint8_t> out = {'F', 'A', 'I', 'L'};
  Put(out, records, 4);
  Put(out, lba, 8);
  Put(out, count, 4);
  PutCrc(out, 0);
  return out;
}

namespace {

// The header of a backup of size bytes; disk and created are set only where it is sound, and
// headerEnd is where the records begin.
bool ParseHeader(const uint8_t* p, size_t size, DiskIdentity& disk, uint64_t& created, size_t& headerEnd,
                 std::string& error) {
  // Tested before the length, so that a short file of another kind is called foreign and not
  // truncated. Below 8 bytes the magic cannot be compared, and the file counts as truncated.
  if (size >= 8 && std::memcmp(p, kMagic, 8) != 0) return Fail(error, "not a pivlorn backup");
  if (size < kFixedHeader) return Fail(error, "truncated (the header is cut short)");
  const uint32_t version = uint32_t(Get(p + 8, 4));
  if (version != kBackupVersion && version != 1) return Fail(error, "of unknown version " + std::to_string(version));
  const uint64_t sectorSize = Get(p + 12, 4);
  const size_t pathLength = size_t(Get(p + 64, 4));
  // The length is not yet covered by a verified checksum, so it is bounded before it is used to
  // find that checksum. A path of 10 bytes puts the end of the header at 68 + 10 + 4 = 82.
  if (pathLength > kMostPath) return Fail(error, "corrupted (the header is damaged)");
  headerEnd = kFixedHeader + pathLength + 4;
  if (size < headerEnd) return Fail(error, "truncated (the header is cut short)");
  if (Crc32(p, headerEnd - 4) != Get(p + headerEnd - 4, 4)) return Fail(error, "corrupted (the header checksum does not match)");
  // A power of two from 128 to 32768; the upper bound also makes the narrowing to 16 bits below
  // lossless. The value then sets the size of every sector record.
  if (sectorSize < 128 || sectorSize > 32768 || (sectorSize & (sectorSize - 1)) != 0)
    return Fail(error, "corrupted (the header is damaged)");
  disk.bytesPerSector = uint16_t(sectorSize);
  disk.totalSectors = Get(p + 16, 8);
  std::memcpy(disk.sector0.data(), p + 24, 32);
  created = Get(p + 56, 8);
  disk.path.assign(reinterpret_cast<const char*>(p + kFixedHeader), pathLength);
  return true;
}

}  // namespace

// The bytes may be just the beginning of a file, provided the whole header is among them;
// kMostBackupHeader bytes are enough for any path length accepted here.
bool ParseBackupHeader(const uint8_t* bytes, size_t size, DiskIdentity& disk) {
  uint64_t created = 0;
  size_t headerEnd = 0;
  std::string ignored;
  return ParseHeader(bytes, size, disk, created, headerEnd, ignored);
}

namespace {

// Where the parse of a backup's records stands: the bytes, the next record's place, and the
// marks met so far.
struct RecordParse {
  const uint8_t* p;
  size_t size;
  size_t at;
  uint64_t sectorSize;
  bool closed = false;        // a completion or failure mark is there
  bool restoreMarks = false;  // a restore mark is there
  bool plan = false;          // a plan mark is there, after planRecords and planMetadata
  size_t planRecords = 0, planMetadata = 0;
};
// What one step of the parse found: go on after it, stop at a record cut short, or a fault
// (error says which).
enum class Step { Next, Stop, Fault };

Step Faulty(std::string& error, const std::string& what) {
  error = what;
  return Step::Fault;
}

// A sector record; the one the run was writing when it was cut short ends the parse.
Step ParseSectorRecord(RecordParse& r, Backup& out, const std::string& where, std::string& error) {
  const uint8_t* p = r.p + r.at;
  const size_t left = r.size - r.at, recordSize = size_t(BackupRecordBytes(r.sectorSize));
  // What can be told of a torn record depends on how far it got. With 512-byte sectors, 600 bytes
  // of 1044 give both the LBA (from 16 bytes on) and the bytes before (from 528 on), while 100
  // bytes give the LBA alone. A length field that is there but wrong means damage, not a cut.
  if (left < recordSize) {
    out.tornBytes = left;
    if (left >= 16) out.tornLba = Get(p + 4, 8);
    if (left >= 16 + r.sectorSize) out.tornBefore.assign(p + 16, p + 16 + r.sectorSize);
    if (left >= 16 && Get(p + 12, 4) != r.sectorSize) return Faulty(error, "corrupted (" + where + " is damaged)");
    return Step::Stop;
  }
  if (Get(p + 12, 4) != r.sectorSize) return Faulty(error, "corrupted (" + where + " is damaged)");
  // A record of full length with a wrong checksum is a fault, not a torn end, and the whole backup
  // is refused.
  if (Crc32(p, recordSize - 4) != Get(p + recordSize - 4, 4))
    return Faulty(error, "corrupted (the checksum of " + where + " does not match)");
  BackupRecord record;
  record.lba = Get(p + 4, 8);
  if (record.lba >= out.disk.totalSectors) return Faulty(error, "corrupted (" + where + " lies outside the disk)");
  record.before.assign(p + 16, p + 16 + r.sectorSize);
  record.after.assign(p + 16 + r.sectorSize, p + 16 + 2 * r.sectorSize);
  out.records.push_back(std::move(record));
  r.at += recordSize;
  return Step::Next;
}

// A metadata record, written after every sector record; a torn one was never applied.
Step ParseMetadataRecord(RecordParse& r, Backup& out, const std::string& where, std::string& error) {
  const uint8_t* p = r.p + r.at;
  const size_t left = r.size - r.at;
  if (left < 28) {
    out.tornMetadata = true;
    return Step::Stop;
  }
  const uint64_t before = Get(p + 12, 4), after = Get(p + 16, 4);
  // Without this bound, a huge damaged length would reach past the end of the file and pass for a
  // record cut short. It also keeps the sum below small: two parts of 16 bytes make 28 + 16 + 16 +
  // 4 = 64.
  if (before > kMostMetadata || after > kMostMetadata) return Faulty(error, "corrupted (" + where + " is damaged)");
  const size_t length = size_t(28 + before + after + 4);
  if (left < length) {
    out.tornMetadata = true;
    return Step::Stop;
  }
  if (Crc32(p, length - 4) != Get(p + length - 4, 4))
    return Faulty(error, "corrupted (the checksum of " + where + " does not match)");
  MetadataRecord record;
  record.offset = Get(p + 4, 8);
  const uint64_t newSize = Get(p + 20, 8);
  // All ones is the encoder's sign for a file length that does not change, so newFileSize stays
  // empty.
  if (newSize != ~uint64_t(0)) record.newFileSize = newSize;
  record.before.assign(p + 28, p + 28 + before);
  record.after.assign(p + 28 + before, p + 28 + before + after);
  out.metadata.push_back(std::move(record));
  r.at += length;
  return Step::Next;
}

bool IsMark(const uint8_t* p, size_t left) {
  if (left < 4) return false;
  for (const char* tag : {"DONE", "FAIL", "PLAN", "RBGN", "UNDO", "RNOT"})
    if (Tag(p, tag)) return true;
  return false;
}

// A mark: the change's completion or failure (once, before any restore), its plan (before
// both), or a restore's begin, completion or abandon.
Step ParseMark(RecordParse& r, Backup& out, bool marked, std::string& error) {
  const uint8_t* p = r.p + r.at;
  const size_t left = r.size - r.at;
  const bool done = Tag(p, "DONE"), failure = Tag(p, "FAIL"), planMark = Tag(p, "PLAN");
  const bool begun = Tag(p, "RBGN"), undone = Tag(p, "UNDO"), abandoned = Tag(p, "RNOT");
  const size_t length = failure ? kFailMarkSize : kMarkSize;
  if (left < length) return Faulty(error, "truncated (a mark is cut short)");
  if (Crc32(p, length - 4) != Get(p + length - 4, 4))
    return Faulty(error, "corrupted (the checksum of a mark does not match)");
  // A closing mark or a plan is refused once a closing or restore mark has been met. Restore marks
  // have no such limit, since a backup may be restored more than once, or restored after a change
  // that never got its closing mark.
  const bool misplaced = ((done || failure) && marked) || (planMark && marked);
  if (Get(p + 4, 4) != out.records.size() || misplaced)
    return Faulty(error, "corrupted (a mark does not match the records)");
  if (done) out.complete = true;
  if (failure) {
    out.failed = true;
    out.failedLba = Get(p + 8, 8);
    out.failedCount = uint32_t(Get(p + 16, 4));
  }
  if (done || failure) r.closed = true;
  // A later plan mark replaces the earlier one. It does not close the backup, so records may still
  // follow; ParseBackup compares these counts with the final ones.
  if (planMark) {
    r.plan = true;
    r.planRecords = out.records.size();
    r.planMetadata = out.metadata.size();
  }
  if (begun || undone || abandoned) {
    r.restoreMarks = true;
    // Each restore mark sets both flags, so the last one decides. RBGN then UNDO ends as restored;
    // another RBGN turns that back into a restore begun, and RNOT clears both.
    out.restoreBegun = begun;
    out.restored = undone;
  }
  r.at += length;
  return Step::Next;
}

}  // namespace

// Walks the file from the end of the header, one record or mark per turn. A torn end stops the
// walk and still returns true, with the torn fields set; damage returns false, and out may then
// hold the parts read before it.
bool ParseBackup(const std::vector<uint8_t>& bytes, Backup& out, std::string& error) {
  out = Backup{};
  size_t headerEnd = 0;
  if (!ParseHeader(bytes.data(), bytes.size(), out.disk, out.created, headerEnd, error)) return false;
  RecordParse r{bytes.data(), bytes.size(), headerEnd, out.disk.bytesPerSector};
  while (r.at < r.size) {
    const uint8_t* p = r.p + r.at;
    const size_t left = r.size - r.at;
    const std::string where = "record " + std::to_string(out.records.size() + 1);
    // Taken before the step, so a mark is judged by the marks ahead of it and not by itself. Once
    // it is true, a SECT or META tag falls through to the error below.
    const bool marked = r.closed || r.restoreMarks;  // no record may follow
    Step step = Step::Next;
    if (left >= 4 && Tag(p, "SECT") && !marked) {
      step = ParseSectorRecord(r, out, where, error);
    } else if (left >= 4 && Tag(p, "META") && !marked) {
      step = ParseMetadataRecord(r, out, where, error);
    } else if (IsMark(p, left)) {
      step = ParseMark(r, out, marked, error);
    } else if (left < 4 && !marked) {
      out.tornBytes = left;
      step = Step::Stop;
    } else {
      return Fail(error, marked ? "corrupted (bytes follow its marks)" : "corrupted (" + where + " is not a record)");
    }
    if (step == Step::Fault) return false;
    if (step == Step::Stop) break;
  }
  // A plan holds only if nothing came after it. With PLAN after 3 sector records and a fourth one
  // following, 3 differs from 4 and planned is false until a new PLAN covers all four.
  out.planned = r.plan && r.planRecords == out.records.size() && r.planMetadata == out.metadata.size() &&
                out.tornBytes == 0 && !out.tornMetadata;
  return true;
}

// The caller owns the descriptor returned and has to close it, which also ends a lock taken here.
int OpenBackupFile(const std::string& path, bool writable, bool lock, std::string& error, bool* inUse) {
  if (inUse != nullptr) *inUse = false;
  // Without blocking: a FIFO must be refused, not waited for.
  const int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the backup '" + path + "': " + Reason(errno);
    return -1;
  }
  struct stat st {};
  // Checked on the open descriptor and not on the path, so the file examined is the one that will
  // be read, even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "'" + path + "' is not a regular file";
    return -1;
  }
  if (lock) {
    int locked;
    do locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    // Only EWOULDBLOCK refuses the file. After any other flock error the descriptor is still
    // returned, without a lock.
    if (locked != 0 && errno == EWOULDBLOCK) {
      close(fd);
      if (inUse != nullptr) *inUse = true;
      error = "the backup '" + path + "' is in use by another run (a change or a restore that is still going on)";
      return -1;
    }
  }
  return fd;
}

// Tries a shared lock, which fails while another open of the file holds the exclusive one but lets
// several such checks run side by side. Don't call it with a descriptor that holds the lock
// itself: flock would convert that lock and the unlock below would drop it.
bool BackupInUse(int fd) {
  int locked;
  do locked = flock(fd, LOCK_SH | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno == EWOULDBLOCK;
  flock(fd, LOCK_UN);
  return false;
}

bool ReadBackupFrom(int fd, const std::string& path, Backup& out, std::string& error) {
  struct stat st {};
  std::vector<uint8_t> bytes;
  // The size is bounded before the buffer is allocated. An empty file skips the read and is then
  // reported as truncated by the parser.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMostBackupBytes;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    ok = bytes.empty() || ReadFully(fd, bytes.data(), bytes.size(), 0);
  }
  if (!ok) return Fail(error, "cannot read the backup '" + path + "'");
  // The parser's messages are worded to complete this sentence, as in "the backup 'x' is truncated
  // (a mark is cut short)"; new ones have to fit after "is".
  std::string what;
  if (!ParseBackup(bytes, out, what)) return Fail(error, "the backup '" + path + "' is " + what);
  return true;
}

// Takes no lock, so it can read a backup that another run is still writing; its end may then look
// torn.
bool ReadBackupFile(const std::string& path, Backup& out, std::string& error) {
  out = Backup{};
  const int fd = OpenBackupFile(path, false, false, error);
  if (fd < 0) return false;
  const bool ok = ReadBackupFrom(fd, path, out, error);
  close(fd);
  return ok;
}

bool AppendToBackup(int fd, const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const off_t end = lseek(fd, 0, SEEK_END);
  errno = 0;
  if (end < 0 || !WriteFully(fd, bytes.data(), bytes.size(), uint64_t(end)) || fdatasync(fd) != 0)
    return Fail(error, "writing the backup '" + path + "' failed: " + Reason(errno));
  return true;
}

// Closing the descriptor ends the flock. Parts added but not committed are dropped, and the file
// itself stays.
BackupWriter::~BackupWriter() {
  if (fd_ >= 0) close(fd_);
  ForgetRemoval(path_);
  if (!link_.empty()) ForgetRemoval(link_);
}

// O_EXCL makes the creation fail on a name that exists, so an earlier backup is never overwritten.
// The header is only queued here and reaches the file with the first Commit.
std::unique_ptr<BackupWriter> BackupWriter::Create(const std::string& path, const DiskIdentity& disk, uint64_t room,
                                                   std::string& error, bool* taken) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (taken != nullptr) *taken = fd < 0 && errno == EEXIST;
  if (fd < 0) {
    error = "cannot create the backup '" + path + "': " + Reason(errno);
    return nullptr;
  }
  // A run that ends by a signal before it writes the disk leaves no backup behind.
  RemoveIfEndedBeforeWrites(path);
  std::unique_ptr<BackupWriter> writer(new BackupWriter(path, fd));
  // Held until the run ends: other runs see that this change is still going on.
  flock(fd, LOCK_EX | LOCK_NB);
  const std::vector<uint8_t> header = EncodeBackupHeader(disk, uint64_t(std::time(nullptr)));
  // The room for everything the run may write, so that the backup cannot run out of it
  // part-way through a change; the file's length stays that of what is written.
  int reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(header.size() + room));
  // Only a lack of room ends the run here. Other errors, such as a file system without fallocate,
  // leave reserved_ at 0 and the backup goes on without a reservation.
  if (reserved != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    const int reason = errno;
    writer->Remove();
    error = NoRoomForBackup(FolderOf(path), header.size() + room, reason);
    return nullptr;
  }
  if (reserved == 0) writer->reserved_ = header.size() + room;
  writer->pending_ = header;
  return writer;
}

void BackupWriter::AddSector(uint64_t lba, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  const std::vector<uint8_t> record = EncodeSectorRecord(lba, before, after);
  pending_.insert(pending_.end(), record.begin(), record.end());
  // Marks added later carry this count, so it has to rise with each sector record and with nothing
  // else.
  ++records_;
}

void BackupWriter::AddMetadata(const MetadataRecord& record) {
  const std::vector<uint8_t> bytes = EncodeMetadataRecord(record);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

void BackupWriter::AddMark(const char tag[4]) {
  const std::vector<uint8_t> mark = EncodeMark(tag, records_);
  pending_.insert(pending_.end(), mark.begin(), mark.end());
}

void BackupWriter::AddFailMark(uint64_t lba, uint32_t count) {
  const std::vector<uint8_t> mark = EncodeFailMark(records_, lba, count);
  pending_.insert(pending_.end(), mark.begin(), mark.end());
}

// written_ and pending_ change only after success. When a Commit after the first one fails, the
// parts stay queued, and the next call writes them again at the same place, over whatever part got
// there. With nothing queued it returns at once, without a flush.
bool BackupWriter::Commit(std::string& error, bool flush) {
  if (pending_.empty()) return true;
  errno = 0;
  bool ok = WriteFully(fd_, pending_.data(), pending_.size(), written_);
  if (ok && flush) {
    ok = fdatasync(fd_) == 0;
    ++flushes_;
  }
  // Flushing a new file does not by itself store its name: after a power cut the data could be on
  // the medium with no entry leading to it.
  if (ok && flush && !committed_) {
    // The file's entry in its folder reaches the medium with it.
    ok = SyncFolderOf(path_);
    if (!ok) {
      error = "cannot flush the folder of the backup '" + path_ + "': " + Reason(errno);
      Remove();
      return false;
    }
    ++flushes_;
  }
  if (!ok) {
    // The message is built before Remove, whose unlink may change errno.
    error = "writing the backup '" + path_ + "' failed: " + Reason(errno);
    // A file whose header could not be written holds nothing of use.
    if (!committed_) Remove();
    return false;
  }
  written_ += pending_.size();
  pending_.clear();
  committed_ = true;
  return true;
}

// The caller may write the sector only after this returns true; until then the old bytes may not
// be on the medium.
bool BackupWriter::AppendSector(uint64_t lba, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                std::string& error) {
  AddSector(lba, before, after);
  return Commit(error);
}

bool BackupWriter::AppendMetadata(const MetadataRecord& record, std::string& error) {
  AddMetadata(record);
  return Commit(error);
}

bool BackupWriter::Finish(std::string& error) {
  AddMark("DONE");
  return Commit(error);
}

void BackupWriter::ReleaseRoom() {
  // A truncation to the length written frees the blocks beyond it on most file systems; the
  // others free them when told so.
  if (reserved_ > written_ && ftruncate(fd_, off_t(written_)) == 0)
    fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(written_), off_t(reserved_ - written_));
  reserved_ = 0;
}

// The descriptor stays open until the writer is destroyed. Emptying the queue keeps a following
// Commit from writing the dropped parts to the unlinked file.
void BackupWriter::Remove() {
  unlink(path_.c_str());
  if (!link_.empty()) unlink(link_.c_str());
  pending_.clear();
}

// records must be the number of sector records in that file: the mark is appended unchecked, and a
// wrong count would make ParseBackup refuse the backup from then on. No lock is taken, so it also
// works while the caller holds one through another descriptor.
bool MarkBackupRestored(const std::string& path, uint32_t records, std::string& error) {
  std::string why;
  const int fd = OpenBackupFile(path, true, false, why);
  if (fd < 0) return Fail(error, "cannot mark the backup '" + path + "' as restored: " + why);
  const bool ok = AppendToBackup(fd, path, EncodeMark("UNDO", records), why);
  close(fd);
  if (!ok) return Fail(error, "cannot mark the backup '" + path + "' as restored: " + why);
  return true;
}

}  // namespace host
