#include "host/undo/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/process/file_io.h"
#include "pc/little_endian.h"

namespace host {

namespace {

constexpr char kMagic[8] = {'P', 'I', 'V', 'L', 'B', 'K', 'U', 'P'};
constexpr size_t kMostPath = 4096;
constexpr size_t kFixedHeader = 8 + 4 + 4 + 8 + 32 + 8 + 4;  // up to the path
constexpr size_t kMarkSize = 12;
constexpr uint64_t kMostMetadata = 1 << 20;  // bytes of one metadata record's part

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
void PutCrc(std::vector<uint8_t>& out, size_t from) { Put(out, Crc32(out.data() + from, out.size() - from), 4); }

uint64_t Get(const uint8_t* p, int bytes) { return bytes == 8 ? pc::Le64(p) : pc::Le32(p); }

bool Tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool Fail(std::string& error, const std::string& what) {
  error = what;
  return false;
}

bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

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

std::vector<uint8_t> EncodeMark(const char tag[4], uint32_t records) {
  std::vector<uint8_t> out(tag, tag + 4);
  Put(out, records, 4);
  PutCrc(out, 0);
  return out;
}

namespace {

// The header of a backup of size bytes; disk and created are set only where it is sound, and
// headerEnd is where the records begin.
bool ParseHeader(const uint8_t* p, size_t size, DiskIdentity& disk, uint64_t& created, size_t& headerEnd,
                 std::string& error) {
  if (size >= 8 && std::memcmp(p, kMagic, 8) != 0) return Fail(error, "not a pivlorn backup");
  if (size < kFixedHeader) return Fail(error, "truncated (the header is cut short)");
  const uint32_t version = uint32_t(Get(p + 8, 4));
  if (version != kBackupVersion) return Fail(error, "of unknown version " + std::to_string(version));
  const uint64_t sectorSize = Get(p + 12, 4);
  const size_t pathLength = size_t(Get(p + 64, 4));
  if (pathLength > kMostPath) return Fail(error, "corrupted (the header is damaged)");
  headerEnd = kFixedHeader + pathLength + 4;
  if (size < headerEnd) return Fail(error, "truncated (the header is cut short)");
  if (Crc32(p, headerEnd - 4) != Get(p + headerEnd - 4, 4)) return Fail(error, "corrupted (the header checksum does not match)");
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

bool ParseBackup(const std::vector<uint8_t>& bytes, Backup& out, std::string& error) {
  out = Backup{};
  const uint8_t* p = bytes.data();
  const size_t size = bytes.size();
  size_t headerEnd = 0;
  if (!ParseHeader(p, size, out.disk, out.created, headerEnd, error)) return false;
  const uint64_t sectorSize = out.disk.bytesPerSector;

  const size_t recordSize = 4 + 8 + 4 + 2 * sectorSize + 4;
  size_t at = headerEnd;
  while (at < size) {
    const size_t left = size - at;
    const std::string where = "record " + std::to_string(out.records.size() + 1);
    const bool marked = out.complete || out.restored;
    if (left >= 4 && Tag(p + at, "SECT") && !marked) {
      if (left < recordSize) {
        // The record the run was writing when it was cut short.
        out.tornBytes = left;
        if (left >= 16) out.tornLba = Get(p + at + 4, 8);
        if (left >= 16 + sectorSize) out.tornBefore.assign(p + at + 16, p + at + 16 + sectorSize);
        if (left >= 16 && Get(p + at + 12, 4) != sectorSize) return Fail(error, "corrupted (" + where + " is damaged)");
        return true;
      }
      if (Get(p + at + 12, 4) != sectorSize) return Fail(error, "corrupted (" + where + " is damaged)");
      if (Crc32(p + at, recordSize - 4) != Get(p + at + recordSize - 4, 4))
        return Fail(error, "corrupted (the checksum of " + where + " does not match)");
      BackupRecord record;
      record.lba = Get(p + at + 4, 8);
      if (record.lba >= out.disk.totalSectors) return Fail(error, "corrupted (" + where + " lies outside the disk)");
      record.before.assign(p + at + 16, p + at + 16 + sectorSize);
      record.after.assign(p + at + 16 + sectorSize, p + at + 16 + 2 * sectorSize);
      out.records.push_back(std::move(record));
      at += recordSize;
      continue;
    }
    if (left >= 4 && Tag(p + at, "META") && !marked) {
      // Written after every sector record; a torn one was never applied.
      if (left < 28) {
        out.tornMetadata = true;
        return true;
      }
      const uint64_t before = Get(p + at + 12, 4), after = Get(p + at + 16, 4);
      if (before > kMostMetadata || after > kMostMetadata) return Fail(error, "corrupted (" + where + " is damaged)");
      const size_t length = size_t(28 + before + after + 4);
      if (left < length) {
        out.tornMetadata = true;
        return true;
      }
      if (Crc32(p + at, length - 4) != Get(p + at + length - 4, 4))
        return Fail(error, "corrupted (the checksum of " + where + " does not match)");
      MetadataRecord record;
      record.offset = Get(p + at + 4, 8);
      const uint64_t newSize = Get(p + at + 20, 8);
      if (newSize != ~uint64_t(0)) record.newFileSize = newSize;
      record.before.assign(p + at + 28, p + at + 28 + before);
      record.after.assign(p + at + 28 + before, p + at + 28 + before + after);
      out.metadata.push_back(std::move(record));
      at += length;
      continue;
    }
    if (left >= 4 && (Tag(p + at, "DONE") || Tag(p + at, "UNDO"))) {
      const bool done = Tag(p + at, "DONE");
      if (left < kMarkSize) return Fail(error, "truncated (a mark is cut short)");
      if (Crc32(p + at, 8) != Get(p + at + 8, 4)) return Fail(error, "corrupted (the checksum of a mark does not match)");
      if (Get(p + at + 4, 4) != out.records.size() || (done && marked))
        return Fail(error, "corrupted (a mark does not match the records)");
      (done ? out.complete : out.restored) = true;
      at += kMarkSize;
      continue;
    }
    if (left < 4 && !marked) {
      out.tornBytes = left;
      return true;
    }
    return Fail(error, marked ? "corrupted (bytes follow its marks)" : "corrupted (" + where + " is not a record)");
  }
  return true;
}

bool ReadBackupFile(const std::string& path, Backup& out, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot open the backup '" + path + "': " + std::strerror(errno));
  struct stat st {};
  std::vector<uint8_t> bytes;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_size > 64 * 1024 * 1024) ok = false;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    ok = bytes.empty() || ReadFully(fd, bytes.data(), bytes.size(), 0);
  }
  close(fd);
  if (!ok) return Fail(error, "cannot read the backup '" + path + "'");
  std::string what;
  if (!ParseBackup(bytes, out, what)) return Fail(error, "the backup '" + path + "' is " + what);
  return true;
}

BackupWriter::~BackupWriter() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<BackupWriter> BackupWriter::Create(const std::string& path, const DiskIdentity& disk,
                                                   std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create the backup '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<BackupWriter> writer(new BackupWriter(path, fd));
  if (!writer->Append(EncodeBackupHeader(disk, uint64_t(std::time(nullptr))), error)) return nullptr;
  if (!SyncFolderOf(path)) {
    error = "cannot flush the folder of the backup '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  return writer;
}

bool BackupWriter::Append(const std::vector<uint8_t>& bytes, std::string& error) {
  off_t end = lseek(fd_, 0, SEEK_END);
  errno = 0;
  if (end < 0 || !WriteFully(fd_, bytes.data(), bytes.size(), uint64_t(end)) || fdatasync(fd_) != 0) {
    error = "writing the backup '" + path_ + "' failed: " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

bool BackupWriter::AppendMetadata(const MetadataRecord& record, std::string& error) {
  return Append(EncodeMetadataRecord(record), error);
}

bool BackupWriter::AppendSector(uint64_t lba, const std::vector<uint8_t>& before,
                                const std::vector<uint8_t>& after, std::string& error) {
  if (!Append(EncodeSectorRecord(lba, before, after), error)) return false;
  ++records_;
  return true;
}

bool BackupWriter::Finish(std::string& error) { return Append(EncodeMark("DONE", records_), error); }

bool MarkBackupRestored(const std::string& path, uint32_t records, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot mark the backup '" + path + "' as restored: " + std::strerror(errno));
  const std::vector<uint8_t> mark = EncodeMark("UNDO", records);
  errno = 0;
  const bool ok = write(fd, mark.data(), mark.size()) == ssize_t(mark.size()) && fdatasync(fd) == 0;
  const int reason = errno != 0 ? errno : EIO;
  close(fd);
  if (!ok) return Fail(error, "cannot mark the backup '" + path + "' as restored: " + std::strerror(reason));
  return true;
}

std::string BackupFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/pivlorn";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/pivlorn";
  return "";
}

bool MakeBackupFolder(const std::string& folder, std::string& error) {
  if (folder.empty()) return Fail(error, "no folder for backups (neither XDG_STATE_HOME nor HOME is set)");
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail(error, "cannot create the backup folder '" + part + "': " + std::strerror(errno));
  }
  return true;
}

std::string BackupFileName(const std::string& folder, const std::string& diskPath, int64_t when, int suffix) {
  std::string name = diskPath.substr(diskPath.rfind('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  if (name.empty() || name[0] == '.') name = "disk" + name;
  if (name.size() > 64) name.resize(64);
  const time_t t = time_t(when);
  struct tm local {};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string path = folder + "/" + name + "-" + stamp;
  if (suffix > 1) path += "-" + std::to_string(suffix);
  return path + kBackupSuffix;
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool LinkBackup(const std::string& folder, const std::string& backupPath, std::string& error) {
  if (!MakeBackupFolder(folder, error)) return false;
  const std::string target = CanonicalPath(backupPath);
  std::string name = target.substr(target.rfind('/') + 1);
  for (int suffix = 1; suffix < 100; ++suffix) {
    const std::string path = folder + "/" + name + (suffix > 1 ? "-" + std::to_string(suffix) : "") + kBackupLinkSuffix;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Fail(error, "cannot create '" + path + "': " + std::strerror(errno));
    const std::string line = target + "\n";
    const bool ok = WriteFully(fd, reinterpret_cast<const uint8_t*>(line.data()), line.size(), 0) && fdatasync(fd) == 0;
    close(fd);
    if (!ok || !SyncFolderOf(path)) return Fail(error, "cannot write '" + path + "'");
    return true;
  }
  return Fail(error, "too many links to backups named '" + name + "'");
}

namespace {

// The first line of a link file (the backup it stands for); false when it has none.
bool ReadLinkTarget(const std::string& linkPath, std::string& target) {
  const int fd = open(linkPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char bytes[PATH_MAX + 1];
  size_t size = 0;
  while (size < sizeof bytes) {
    const ssize_t got = read(fd, bytes + size, sizeof bytes - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += size_t(got);
  }
  close(fd);
  const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', size));
  const size_t length = newline != nullptr ? size_t(newline - bytes) : size;
  if (length == 0) return false;
  target.assign(bytes, length);
  return true;
}

// The disk a backup file belongs to, from its header alone; false where the header is not
// whole and sound (such a file belongs to no disk). regular: the folder listing says it is a
// regular file already. Size limits are left to the full read of the files that match.
bool ReadBackupHeader(const std::string& path, bool regular, DiskIdentity& disk) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (!regular && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return false;
  }
  uint8_t bytes[kFixedHeader + kMostPath + 4];
  size_t size = 0;
  while (size < sizeof bytes) {
    const ssize_t got = pread(fd, bytes + size, sizeof bytes - size, off_t(size));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += size_t(got);
  }
  close(fd);
  uint64_t created = 0;
  size_t headerEnd = 0;
  std::string ignored;
  return ParseHeader(bytes, size, disk, created, headerEnd, ignored);
}

}  // namespace

std::vector<BackupHeader> ReadBackupHeaders(const std::string& folder) {
  std::vector<BackupHeader> headers;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return headers;
  const auto endsWith = [](const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    BackupHeader header{folder + "/" + name, {}};
    bool regular = entry->d_type == DT_REG;
    if (endsWith(name, kBackupLinkSuffix)) {
      if (!ReadLinkTarget(header.path, header.path)) continue;
      regular = false;
    } else if (!endsWith(name, kBackupSuffix)) {
      continue;
    }
    if (ReadBackupHeader(header.path, regular, header.disk)) headers.push_back(std::move(header));
  }
  closedir(dir);
  return headers;
}

std::vector<std::string> FindUnfinishedBackups(const std::vector<BackupHeader>& headers, const std::string& diskPath,
                                               uint16_t bytesPerSector, uint64_t totalSectors) {
  std::vector<std::string> found;
  for (const BackupHeader& header : headers) {
    if (header.disk.path != diskPath || header.disk.bytesPerSector != bytesPerSector ||
        header.disk.totalSectors != totalSectors)
      continue;
    Backup backup;
    std::string ignored;
    const bool whole = ReadBackupFile(header.path, backup, ignored);
    // A header that did not reach the medium: the run wrote nothing.
    if (backup.disk.bytesPerSector == 0) continue;
    if (backup.disk.path != diskPath || backup.disk.bytesPerSector != bytesPerSector ||
        backup.disk.totalSectors != totalSectors)
      continue;
    // A record cut short was never followed by its sector's write; a damaged file is shown.
    if (whole && (backup.complete || backup.restored || backup.records.empty())) continue;
    found.push_back(header.path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> FindUnfinishedBackups(const std::string& folder, const std::string& diskPath,
                                               uint16_t bytesPerSector, uint64_t totalSectors) {
  return FindUnfinishedBackups(ReadBackupHeaders(folder), diskPath, bytesPerSector, totalSectors);
}

}  // namespace host
