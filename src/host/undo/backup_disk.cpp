#include "host/undo/backup_disk.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "host/process/drive_name.h"
#include "host/process/streams.h"

namespace host {

BackupDisk::BackupDisk(std::unique_ptr<pc::Disk> inner, uint8_t drive, std::string path, BackupPlan plan)
    : ForwardingDisk(std::move(inner)), drive_(drive), path_(std::move(path)), plan_(std::move(plan)) {}

pc::DiskOutcome BackupDisk::Refuse(const std::string& why) {
  if (!refused_ && !why.empty()) HostDiagnostic(DriveLabel(drive_, path_) + ": " + why);
  refused_ = true;
  refusedStatus_ = pc::kStatusWriteProtected;
  return pc::DiskFailure(refusedStatus_);
}

bool BackupDisk::StartBackup(std::string& error) {
  DiskIdentity identity;
  identity.path = CanonicalPath(path_);
  identity.bytesPerSector = inner_->BytesPerSector();
  identity.totalSectors = inner_->TotalSectors();
  std::vector<uint8_t> sector0(identity.bytesPerSector);
  if (inner_->Read(0, 1, sector0.data()).carry) {
    error = "cannot read sector 0 for the backup";
    return false;
  }
  identity.sector0 = Sha256(sector0.data(), sector0.size());
  if (!plan_.file.empty()) {
    writer_ = BackupWriter::Create(plan_.file, identity, error);
    // Linked from the backup folder before any sector is written, so later runs find it.
    if (writer_ && !LinkBackup(plan_.folder, plan_.file, error)) writer_.reset();
    return writer_ != nullptr;
  }
  if (!MakeBackupFolder(plan_.folder, error)) return false;
  const int64_t now = int64_t(std::time(nullptr));
  for (int suffix = 1; suffix < 100 && !writer_; ++suffix) {
    writer_ = BackupWriter::Create(BackupFileName(plan_.folder, path_, now, suffix), identity, error);
    if (!writer_ && errno != EEXIST) return false;
  }
  return writer_ != nullptr;
}

pc::DiskOutcome BackupDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  if (refused_) return pc::DiskFailure(refusedStatus_);
  if (!refusal_.empty()) return Refuse(refusal_);
  // The bytes saved are read here; the disk below refuses the write when another program
  // changed them since the run first read them, so they are the bytes overwritten.
  const size_t size = BytesPerSector();
  for (uint32_t i = 0; plan_.enabled && i < count; ++i) {
    std::vector<uint8_t> before(size);
    const std::vector<uint8_t> after(in + i * size, in + (i + 1) * size);
    if (inner_->Read(lba + i, 1, before.data()).carry)
      return Refuse("not written: cannot read sector " + std::to_string(lba + i) + " for the backup");
    if (before == after) continue;  // the disk below does not write it
    std::string error;
    if (!writer_ && !StartBackup(error)) return Refuse("not written: " + error);
    if (!writer_->AppendSector(lba + i, before, after, error)) return Refuse("not written: " + error);
  }
  return inner_->Write(lba, count, in);
}

bool BackupDisk::AppendMetadata(const std::vector<MetadataRecord>& records, std::string& why) {
  if (!plan_.enabled || records.empty()) return true;
  if (!writer_ && !StartBackup(why)) return false;
  for (const MetadataRecord& record : records)
    if (!writer_->AppendMetadata(record, why)) return false;
  return true;
}

bool BackupDisk::Finish() {
  if (!writer_) return true;
  std::string error;
  if (writer_->Finish(error)) return true;
  HostDiagnostic(error);
  return false;
}

}  // namespace host
