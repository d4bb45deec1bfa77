#include "host/undo/backup_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/process/file_io.h"

namespace host {

namespace {

bool Fail(std::string& error, const std::string& what) {
  error = what;
  return false;
}

// What is wrong with a variable that should name an absolute folder ("" when nothing).
std::string VariableProblem(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::string(name) + " is not set";
  if (value[0] == '\0') return std::string(name) + " is empty";
  if (value[0] != '/') return std::string(name) + " is not an absolute path ('" + value + "')";
  return "";
}

bool EndsWith(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string BackupFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/pivlorn";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/pivlorn";
  return "";
}

std::string BackupFolderProblem() {
  return "no folder for backups: " + VariableProblem("XDG_STATE_HOME") + ", and " + VariableProblem("HOME");
}

bool BackupFolderTrusted(const std::string& folder, std::string& why) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return errno == ENOENT || Fail(why, "cannot use the backup folder '" + folder + "': " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Fail(why, "the backup folder '" + folder + "' is not a folder");
  if (st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  return Fail(why, "the backup folder '" + folder + "' is not used: it belongs to user " + std::to_string(st.st_uid) +
                       " and has mode " + mode + " (it must be the user's own and writable by no one else)");
}

bool MakeBackupFolder(const std::string& folder, std::string& error) {
  if (folder.empty()) return Fail(error, BackupFolderProblem());
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail(error, "cannot create the backup folder '" + part + "': " + std::strerror(errno));
  }
  return BackupFolderTrusted(folder, error);
}

bool BackupRoomFree(const std::string& folder, uint64_t room, std::string& error) {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) return true;  // the real run will tell
  const uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : 4096;
  // The blocks of the file, and one more for the folder's entry.
  const uint64_t needed = (room + block - 1) / block + 1;
  if (uint64_t(fs.f_bavail) >= needed) return true;
  return Fail(error, NoRoomForBackup(folder, room, ENOSPC));
}

bool RehearseBackupFolder(const std::string& folder, uint64_t room, std::string& error) {
  if (folder.empty()) return Fail(error, BackupFolderProblem());
  // The deepest part that exists must let the rest (or the file) be made in it.
  std::string existing = folder;
  struct stat st {};
  while (stat(existing.c_str(), &st) != 0) {
    const size_t slash = existing.rfind('/');
    if (slash == std::string::npos || slash == 0) {
      existing = "/";
      break;
    }
    existing.resize(slash);
  }
  if (existing == folder) {
    if (!BackupFolderTrusted(folder, error)) return false;
  } else {
    const std::string part = folder.substr(0, folder.find('/', existing.size() + 1));
    if (faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return Fail(error, "cannot create the backup folder '" + part + "': " + std::strerror(errno));
  }
  return BackupRoomFree(existing, room, error);
}

std::string AttemptSuffix(int attempt) {
  if (attempt <= 0) return "";
  const std::string pid = "-" + std::to_string(getpid());
  return attempt == 1 ? pid : pid + "-" + std::to_string(attempt);
}

std::string BackupFileName(const std::string& folder, const std::string& diskPath, int64_t when, int attempt) {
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
  return folder + "/" + name + "-" + stamp + AttemptSuffix(attempt) + kBackupSuffix;
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool LinkBackup(const std::string& folder, const std::string& backupPath, std::string& link, std::string& error) {
  if (!MakeBackupFolder(folder, error)) return false;
  const std::string target = CanonicalPath(backupPath);
  const std::string name = target.substr(target.rfind('/') + 1);
  // Names taken already are followed by new ones: the pid makes them this run's own.
  for (int attempt = 0;; ++attempt) {
    const std::string path = folder + "/" + name + AttemptSuffix(attempt) + kBackupLinkSuffix;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && attempt < 1000000) continue;
    if (fd < 0) return Fail(error, "cannot create '" + path + "': " + std::strerror(errno));
    const std::string line = target + "\n";
    const bool ok = WriteFully(fd, reinterpret_cast<const uint8_t*>(line.data()), line.size(), 0) && fdatasync(fd) == 0;
    close(fd);
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folderFd >= 0 && fsync(folderFd) == 0;
    if (folderFd >= 0) close(folderFd);
    if (!ok || !synced) {
      unlink(path.c_str());
      return Fail(error, "cannot write '" + path + "'");
    }
    link = path;
    return true;
  }
}

namespace {

// The first line of a link file (the backup it stands for); false when it has none.
bool ReadLinkTarget(const std::string& linkPath, std::string& target) {
  std::string ignored;
  const int fd = OpenBackupFile(linkPath, false, false, ignored);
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

// The disk a backup file belongs to, from its header alone; false where the file is not a
// regular file or its header is not whole and sound (such a file belongs to no disk). Size
// limits are left to the full read of the files that match.
bool ReadBackupHeader(const std::string& path, DiskIdentity& disk) {
  std::string ignored;
  const int fd = OpenBackupFile(path, false, false, ignored);
  if (fd < 0) return false;
  uint8_t bytes[kMostBackupHeader];
  size_t size = 0;
  while (size < sizeof bytes) {
    const ssize_t got = pread(fd, bytes + size, sizeof bytes - size, off_t(size));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += size_t(got);
  }
  close(fd);
  return ParseBackupHeader(bytes, size, disk);
}

}  // namespace

std::vector<BackupHeader> ReadBackupHeaders(const std::string& folder, std::string* untrusted) {
  std::vector<BackupHeader> headers;
  std::string why;
  if (!BackupFolderTrusted(folder, why)) {
    if (untrusted != nullptr) *untrusted = why;
    return headers;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return headers;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Only regular files (or entries whose kind the listing does not tell: opened to see).
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    BackupHeader header{folder + "/" + name, {}};
    if (EndsWith(name, kBackupLinkSuffix)) {
      if (!ReadLinkTarget(header.path, header.path)) continue;
    } else if (!EndsWith(name, kBackupSuffix)) {
      continue;
    }
    if (ReadBackupHeader(header.path, header.disk)) headers.push_back(std::move(header));
  }
  closedir(dir);
  return headers;
}

namespace {

// What the disk holds of a backup's change: whether every sector of its records holds its
// bytes before (of its first record) and whether every one holds its bytes after (of its
// last). Neither when a sector cannot be read or the disk is of another size.
struct DiskHolds {
  bool before = false, after = false;
};
DiskHolds WhatTheDiskHolds(const Backup& backup, pc::Disk& disk) {
  const size_t size = backup.disk.bytesPerSector;
  if (disk.BytesPerSector() != size || disk.TotalSectors() != backup.disk.totalSectors) return {};
  std::vector<uint64_t> order;
  std::vector<const std::vector<uint8_t>*> before, after;
  for (const BackupRecord& record : backup.records) {
    const auto at = std::find(order.begin(), order.end(), record.lba);
    if (at == order.end()) {
      order.push_back(record.lba);
      before.push_back(&record.before);
      after.push_back(&record.after);
    } else {
      after[size_t(at - order.begin())] = &record.after;
    }
  }
  DiskHolds holds{true, !order.empty()};
  std::vector<uint8_t> now(size);
  for (size_t i = 0; i < order.size(); ++i) {
    if (disk.Read(order[i], 1, now.data()).carry) return {};
    holds.before = holds.before && now == *before[i];
    holds.after = holds.after && now == *after[i];
  }
  return holds;
}

// Adds the completion mark to a planned change that the disk shows complete, so that later
// changes of the same sectors do not make it look cut short.
void MarkComplete(const std::string& path, uint32_t records) {
  std::string ignored;
  const int fd = OpenBackupFile(path, true, true, ignored);
  if (fd < 0) return;
  AppendToBackup(fd, path, EncodeMark("DONE", records), ignored);
  close(fd);
}

}  // namespace

std::vector<UnfinishedBackup> FindUnfinishedBackups(const std::vector<BackupHeader>& headers, const std::string& diskPath,
                                                    uint16_t bytesPerSector, uint64_t totalSectors, pc::Disk* disk) {
  std::vector<UnfinishedBackup> found;
  for (const BackupHeader& header : headers) {
    if (header.disk.path != diskPath || header.disk.bytesPerSector != bytesPerSector ||
        header.disk.totalSectors != totalSectors)
      continue;
    std::string ignored;
    const int fd = OpenBackupFile(header.path, false, false, ignored);
    if (fd < 0) continue;
    if (BackupInUse(fd)) {
      close(fd);
      found.push_back({header.path, BackupState::InProgress});
      continue;
    }
    Backup backup;
    const bool whole = ReadBackupFrom(fd, header.path, backup, ignored);
    close(fd);
    // A header that did not reach the medium: the run wrote nothing.
    if (backup.disk.bytesPerSector == 0) continue;
    if (backup.disk.path != diskPath || backup.disk.bytesPerSector != bytesPerSector ||
        backup.disk.totalSectors != totalSectors)
      continue;
    if (!whole) {
      found.push_back({header.path, BackupState::CutShort});  // a damaged file is shown
      continue;
    }
    if (!backup.restoreBegun && (backup.restored || backup.complete)) continue;
    // Without a disk to read: only a backup without records is told to hold nothing.
    const DiskHolds holds = disk != nullptr ? WhatTheDiskHolds(backup, *disk) : DiskHolds{backup.records.empty(), false};
    if (backup.restoreBegun) {
      // A restore that put every sector back, or wrote none over a complete change, ended.
      if (holds.before || (holds.after && backup.complete)) continue;
      found.push_back({header.path, BackupState::RestoreCutShort});
      continue;
    }
    // Nothing of the change on the disk (a record being written was never followed by its
    // sector's write): nothing to undo.
    if (holds.before) continue;
    if (backup.failed) {
      found.push_back({header.path, BackupState::Failed});
      continue;
    }
    if (backup.planned && holds.after) {
      MarkComplete(header.path, uint32_t(backup.records.size()));
      continue;
    }
    found.push_back({header.path, BackupState::CutShort});
  }
  std::sort(found.begin(), found.end(),
            [](const UnfinishedBackup& a, const UnfinishedBackup& b) { return a.path < b.path; });
  return found;
}

std::vector<UnfinishedBackup> FindUnfinishedBackups(const std::string& folder, const std::string& diskPath,
                                                    uint16_t bytesPerSector, uint64_t totalSectors, pc::Disk* disk) {
  return FindUnfinishedBackups(ReadBackupHeaders(folder), diskPath, bytesPerSector, totalSectors, disk);
}

}  // namespace host
