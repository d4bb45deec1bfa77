// The backup file of a run that writes a disk: what identifies the disk, then for every
// sector before it is first written its LBA, the bytes before and the bytes written, each
// record with a CRC-32 and on the medium before the sector is written; then the mark that
// closes the change (complete, or failed at a write), and the marks of each restore. A file
// without a closing mark is the trace of a change cut short, or of a change another run is
// still making: that run holds an exclusive flock on the file while it writes it.
//
// Layout, little-endian: "PIVLBKUP", u32 version (2; 1 is read too), u32 bytes per sector,
// u64 total sectors, SHA-256 of sector 0 as it was, u64 creation time (seconds since 1970),
// u32 path length, the path, u32 CRC-32 of the header. Records: "SECT", u64 LBA, u32 length
// (the sector size), the bytes before, the bytes after, u32 CRC-32 of the record; "META"
// records (the image file's own metadata, written after the sectors): u64 byte offset in the
// file, u32 length before, u32 length after, u64 the file's length afterwards (all ones:
// unchanged), the bytes before, the bytes after, u32 CRC-32. Marks, each the tag, u32 number
// of sector records before it, u32 CRC-32: "PLAN" (the records before it are every write the
// change is to make: it is complete once the disk holds their bytes after), "DONE" (the
// change is complete), "RBGN" (a restore begins), "UNDO" (a restore is complete), "RNOT" (a
// restore ended without writing a sector). "FAIL"
// (a write of the disk failed and the change ended there) holds, before its CRC-32, the u64
// LBA and the u32 sector count of the failed write.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/disks/checksum.h"

namespace host {

constexpr uint32_t kBackupVersion = 2;
constexpr const char* kBackupSuffix = ".pivlorn-backup";
// A file in the backup folder that holds the path of a backup made elsewhere (--backup FILE),
// so that later runs find that one too.
constexpr const char* kBackupLinkSuffix = ".pivlorn-backup-at";
// The largest backup file that is read (a run writes a few sectors).
constexpr uint64_t kMostBackupBytes = 64 * 1024 * 1024;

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
  // The failure mark: the write of failedCount sectors from failedLba failed, and the change
  // ended there (those sectors may hold the bytes before, the bytes after, or neither).
  bool failed = false;
  uint64_t failedLba = 0;
  uint32_t failedCount = 0;
  // The last plan mark covers every record and no metadata follows it: the change is complete
  // when each of their sectors holds the bytes after of its last record.
  bool planned = false;
  bool restored = false;      // the last restore mark says the restore is complete
  bool restoreBegun = false;  // the last restore mark says one began: a restore cut short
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
// The disk a backup belongs to, from the first size bytes of the file (its header); false
// where the header is not whole and sound.
bool ParseBackupHeader(const uint8_t* bytes, size_t size, DiskIdentity& disk);
// The longest header there is.
constexpr size_t kMostBackupHeader = 8 + 4 + 4 + 8 + 32 + 8 + 4 + 4096 + 4;

// Opens an existing backup or link file without blocking and refuses anything but a regular
// file (a FIFO, a device, a folder); -1 with error naming path. writable: for appending
// marks. lock: takes an exclusive flock, and fails with inUse set when another run holds one.
int OpenBackupFile(const std::string& path, bool writable, bool lock, std::string& error, bool* inUse = nullptr);
// Reads and parses the backup open at fd (path names it in error).
bool ReadBackupFrom(int fd, const std::string& path, Backup& out, std::string& error);
// Opens, reads and parses a file; error names the file.
bool ReadBackupFile(const std::string& path, Backup& out, std::string& error);
// Whether another run holds the lock of the backup open at fd (it is writing that backup).
bool BackupInUse(int fd);

// The bytes of the header, of one record and of a mark (for tests and the writer).
std::vector<uint8_t> EncodeBackupHeader(const DiskIdentity& disk, uint64_t created);
std::vector<uint8_t> EncodeSectorRecord(uint64_t lba, const std::vector<uint8_t>& before,
                                        const std::vector<uint8_t>& after);
std::vector<uint8_t> EncodeMark(const char tag[4], uint32_t records);
std::vector<uint8_t> EncodeFailMark(uint32_t records, uint64_t lba, uint32_t count);
std::vector<uint8_t> EncodeMetadataRecord(const MetadataRecord& record);
// The bytes of one sector record and of the largest mark, for a sector size.
constexpr uint64_t BackupRecordBytes(uint64_t sectorSize) { return 4 + 8 + 4 + 2 * sectorSize + 4; }
constexpr uint64_t kMostMarkBytes = 4 + 4 + 8 + 4 + 4;

// The folder of a file's path ("." for a bare name).
std::string FolderOf(const std::string& path);
// The error of a backup that found no room for its bytes in folder.
std::string NoRoomForBackup(const std::string& folder, uint64_t bytes, int reason);

// Appends bytes to the backup open at fd and flushes them; error names path.
bool AppendToBackup(int fd, const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// A backup being written. Parts are added, then written together by Commit, which (unless
// told not to) flushes them before it returns; the first Commit writes the header before
// them and flushes the folder's entry of the file too. The file is locked (flock) while
// the writer lives.
class BackupWriter {
 public:
  ~BackupWriter();
  // Creates path exclusively (mode 0600), locks it and reserves room bytes on the medium for
  // what is to be written (the file's length stays as written); nothing is written yet. Null
  // with error (and taken set when the name is taken already); the file is then gone again.
  static std::unique_ptr<BackupWriter> Create(const std::string& path, const DiskIdentity& disk, uint64_t room,
                                              std::string& error, bool* taken = nullptr);
  void AddSector(uint64_t lba, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);
  void AddMetadata(const MetadataRecord& record);
  void AddMark(const char tag[4]);
  void AddFailMark(uint64_t lba, uint32_t count);
  // Writes what was added; flush: waits until it is on the medium. When the first Commit
  // fails, the file is removed.
  bool Commit(std::string& error, bool flush = true);
  // The parts one at a time, each committed.
  bool AppendSector(uint64_t lba, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                    std::string& error);
  bool AppendMetadata(const MetadataRecord& record, std::string& error);
  bool Finish(std::string& error);  // the completion mark
  // Removes the file (and the link to it, when one was made): the backup of a run that wrote
  // nothing.
  void Remove();
  // Gives back the room reserved beyond what was written (after the last part).
  void ReleaseRoom();
  void SetLinkPath(std::string link) { link_ = std::move(link); }
  const std::string& Path() const { return path_; }
  uint32_t Records() const { return records_; }
  // The flushes the writer has made (data and folder), for the benchmark's counts.
  int Flushes() const { return flushes_; }

 private:
  BackupWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_, link_;
  int fd_;
  std::vector<uint8_t> pending_;
  uint64_t written_ = 0;  // bytes on file
  uint64_t reserved_ = 0;  // bytes reserved from the start of the file
  uint32_t records_ = 0;  // sector records added
  bool committed_ = false;
  int flushes_ = 0;
};

// Appends a restore mark to an existing backup file.
bool MarkBackupRestored(const std::string& path, uint32_t records, std::string& error);

}  // namespace host
