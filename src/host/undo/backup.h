// The backup file of a run that writes a disk: what identifies the disk, then for every
// sector before it is first written its LBA, the bytes before and the bytes written, each
// record with a CRC-32 and flushed before the sector is written; a completion mark after the
// last write of the run, and a mark for each restore. A file without the completion mark is
// the trace of a change cut short.
//
// Layout, little-endian: "PIVLBKUP", u32 version 1, u32 bytes per sector, u64 total sectors,
// SHA-256 of sector 0 as it was, u64 creation time (seconds since 1970), u32 path length,
// the path, u32 CRC-32 of the header. Records: "SECT", u64 LBA, u32 length (the sector size),
// the bytes before, the bytes after, u32 CRC-32 of the record; "META" records (the image
// file's own metadata, written after the sectors): u64 byte offset in the file, u32 length
// before, u32 length after, u64 the file's length afterwards (all ones: unchanged), the bytes
// before, the bytes after, u32 CRC-32; "DONE" and "UNDO" marks: the tag, u32 number of
// sector records before it, u32 CRC-32.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/disks/checksum.h"

namespace host {

constexpr uint32_t kBackupVersion = 1;
constexpr const char* kBackupSuffix = ".pivlorn-backup";
// A file in the backup folder that holds the path of a backup made elsewhere (--backup FILE),
// so that later runs find that one too.
constexpr const char* kBackupLinkSuffix = ".pivlorn-backup-at";

struct DiskIdentity {
  std::string path;
  uint16_t bytesPerSector = 0;
  uint64_t totalSectors = 0;
  Sha256Digest sector0{};  // of sector 0 as it was before the run wrote anything
};

struct BackupRecord {
  uint64_t lba = 0;
  std::vector<uint8_t> before, after;
};

// Bytes of the image file itself (its metadata geometry), outside the disk's sectors.
struct MetadataRecord {
  uint64_t offset = 0;
  std::vector<uint8_t> before, after;
  std::optional<uint64_t> newFileSize;
};

struct Backup {
  DiskIdentity disk;
  uint64_t created = 0;
  std::vector<BackupRecord> records;
  std::vector<MetadataRecord> metadata;
  bool tornMetadata = false;  // ends in a metadata record cut short (never applied)
  bool complete = false;  // the completion mark is there
  bool restored = false;  // a restore mark is there
  // Bytes after the last whole record of a backup without marks: a record that was being
  // written when the run was cut short (its sector was not yet written). tornLba and
  // tornBefore are known when the part that holds them is there.
  size_t tornBytes = 0;
  std::optional<uint64_t> tornLba;
  std::vector<uint8_t> tornBefore;
};

// Parses a backup file's bytes. False with what is wrong in error ("truncated", "not a
// pivlorn backup", "of unknown version 7", "corrupted: ...").
bool ParseBackup(const std::vector<uint8_t>& bytes, Backup& out, std::string& error);
// Reads and parses a file; error names the file.
bool ReadBackupFile(const std::string& path, Backup& out, std::string& error);

// The bytes of the header, of one record and of a mark (for tests and the writer).
std::vector<uint8_t> EncodeBackupHeader(const DiskIdentity& disk, uint64_t created);
std::vector<uint8_t> EncodeSectorRecord(uint64_t lba, const std::vector<uint8_t>& before,
                                        const std::vector<uint8_t>& after);
std::vector<uint8_t> EncodeMark(const char tag[4], uint32_t records);
std::vector<uint8_t> EncodeMetadataRecord(const MetadataRecord& record);

// A backup being written: each part reaches the medium before the call returns.
class BackupWriter {
 public:
  ~BackupWriter();
  // Creates path exclusively and writes the header; null with error.
  static std::unique_ptr<BackupWriter> Create(const std::string& path, const DiskIdentity& disk,
                                              std::string& error);
  bool AppendSector(uint64_t lba, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                    std::string& error);
  bool AppendMetadata(const MetadataRecord& record, std::string& error);
  bool Finish(std::string& error);  // the completion mark
  const std::string& Path() const { return path_; }
  uint32_t Records() const { return records_; }

 private:
  BackupWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  bool Append(const std::vector<uint8_t>& bytes, std::string& error);
  std::string path_;
  int fd_;
  uint32_t records_ = 0;
};

// Appends a restore mark to an existing backup file.
bool MarkBackupRestored(const std::string& path, uint32_t records, std::string& error);

// $XDG_STATE_HOME/pivlorn (an absolute XDG_STATE_HOME), else ~/.local/state/pivlorn; "" when
// neither can be told.
std::string BackupFolder();
// Creates the folder and its parents (mode 0700); false with error.
bool MakeBackupFolder(const std::string& folder, std::string& error);
// "FOLDER/NAME-YYYYMMDD-HHMMSS.pivlorn-backup", NAME the disk path's last part in safe
// characters; suffix n > 1 adds "-n" before the extension.
std::string BackupFileName(const std::string& folder, const std::string& diskPath, int64_t when, int suffix = 1);

// The path as the backups record it: absolute, symbolic links resolved where it exists.
std::string CanonicalPath(const std::string& path);

// Writes the link to a backup made outside the folder; false with error.
bool LinkBackup(const std::string& folder, const std::string& backupPath, std::string& error);

// A backup file in a folder (or linked from it) and the disk its header names.
struct BackupHeader {
  std::string path;
  DiskIdentity disk;
};

// The backup files in folder (or linked from it) whose header is whole and sound, read once
// for several disks.
std::vector<BackupHeader> ReadBackupHeaders(const std::string& folder);

// Of those, the backups without a completion or restore mark that hold at least one record
// (or a record cut short) and belong to a disk with this path and size.
std::vector<std::string> FindUnfinishedBackups(const std::vector<BackupHeader>& headers, const std::string& diskPath,
                                               uint16_t bytesPerSector, uint64_t totalSectors);
std::vector<std::string> FindUnfinishedBackups(const std::string& folder, const std::string& diskPath,
                                               uint16_t bytesPerSector, uint64_t totalSectors);

}  // namespace host
