// The folder of the backups: where it is, whether it may be trusted, the names of new
// backups and of links to backups made elsewhere, and the reading of the backups it holds to
// find the changes of a disk that did not end (cut short, failed, still in progress, or a
// restore cut short).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/undo/backup.h"
#include "pc/disk.h"

namespace host {

// $XDG_STATE_HOME/pivlorn (an absolute XDG_STATE_HOME), else ~/.local/state/pivlorn; "" when
// neither can be told.
std::string BackupFolder();
// Why BackupFolder() is "": which of the two variables is missing, empty or relative.
std::string BackupFolderProblem();
// Whether an existing folder may hold this user's backups: a folder (links followed) owned by
// the user and writable by no one else; false with a line naming it, its owner and its mode.
// A folder that does not exist yet is trusted (it is made mode 0700).
bool BackupFolderTrusted(const std::string& folder, std::string& why);
// Creates the folder and its parents (mode 0700) and checks that it is trusted; false with
// error.
bool MakeBackupFolder(const std::string& folder, std::string& error);
// What MakeBackupFolder and the creation of a file in it would refuse, found without making
// anything, and whether the file system has room bytes free there: false with the same error.
bool RehearseBackupFolder(const std::string& folder, uint64_t room, std::string& error);
// Whether the file system of the existing folder has room bytes free for a new file; false
// with error.
bool BackupRoomFree(const std::string& folder, uint64_t room, std::string& error);

// "FOLDER/NAME-YYYYMMDD-HHMMSS.pivlorn-backup", NAME the disk path's last part in safe
// characters; attempt n > 0 adds "-PID" (n = 1) or "-PID-n" before the extension, so that a
// name taken already is followed by new ones without end.
std::string BackupFileName(const std::string& folder, const std::string& diskPath, int64_t when, int attempt = 0);
// The part that attempt adds to a name ("", "-PID", "-PID-n").
std::string AttemptSuffix(int attempt);

// The path as the backups record it: absolute, symbolic links resolved where it exists.
std::string CanonicalPath(const std::string& path);

// Writes the link to a backup made outside the folder, flushed; its path in link. False with
// error.
bool LinkBackup(const std::string& folder, const std::string& backupPath, std::string& link, std::string& error);

// A backup file in a folder (or linked from it) and the disk its header names.
struct BackupHeader {
  std::string path;
  DiskIdentity disk;
};

// The backup files in folder (or linked from it) whose header is whole and sound, read once
// for several disks. Entries that are not regular files are skipped. A folder that is not
// trusted is not read: untrusted then holds the line that says why.
std::vector<BackupHeader> ReadBackupHeaders(const std::string& folder, std::string* untrusted = nullptr);

// What a backup of a disk says about the change it was made for.
enum class BackupState {
  Finished,         // complete, or restored
  NothingWritten,   // cut short before the disk was written: every sector holds its bytes before
  InProgress,       // another run holds its lock: that run is writing the disk now
  CutShort,         // no closing mark (or damaged): the disk may hold part of the change
  Failed,           // a write of the disk failed, and the change ended there
  RestoreCutShort,  // a restore of it began and did not end
};
struct UnfinishedBackup {
  std::string path;
  BackupState state = BackupState::CutShort;
};

// Of those headers, the backups of the disk with this path and size that did not finish, in
// the order of their names. disk (when given) is read to tell a backup without a closing mark
// whose disk holds nothing of the change (left out) or all of its planned change (complete:
// its completion mark is then added, when the file can be locked).
std::vector<UnfinishedBackup> FindUnfinishedBackups(const std::vector<BackupHeader>& headers, const std::string& diskPath,
                                                    uint16_t bytesPerSector, uint64_t totalSectors,
                                                    pc::Disk* disk = nullptr);
std::vector<UnfinishedBackup> FindUnfinishedBackups(const std::string& folder, const std::string& diskPath,
                                                    uint16_t bytesPerSector, uint64_t totalSectors,
                                                    pc::Disk* disk = nullptr);

}  // namespace host
