#include "host/undo/backup_disk.h"

#include <cstdio>
#include <ctime>

#include "host/disks/file_disk.h"
#include "host/machine/open_disk.h"
#include "host/process/drive_name.h"
#include "host/process/interrupt.h"
#include "host/process/streams.h"
#include "host/undo/backup_folder.h"
#include "host/undo/change_plan.h"

namespace host {

std::string BackupIdentityPath(const std::string& path) { return IsNbdUri(path) ? path : CanonicalPath(path); }

namespace {
// What names a backup file: the disk path's last part; for an NBD URI, "nbd-" and its
// export name (without the query), or "nbd-export".
std::string NameSource(const std::string& path) {
  if (!IsNbdUri(path)) return path;
  std::string rest = path.substr(path.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  const std::string exportName = slash == std::string::npos ? "" : rest.substr(slash + 1);
  return "nbd-" + (exportName.empty() ? std::string("export") : exportName);
}
}  // namespace

BackupDisk::BackupDisk(std::unique_ptr<pc::Disk> inner, uint8_t drive, std::string path, BackupPlan plan)
    : ForwardingDisk(std::move(inner)), drive_(drive), path_(std::move(path)), plan_(std::move(plan)) {}

pc::DiskOutcome BackupDisk::Refuse(const std::string& why) {
  if (!refused_ && !why.empty()) HostDiagnostic(DriveLabel(drive_, path_) + ": " + why);
  refused_ = true;
  refusedStatus_ = pc::kStatusWriteProtected;
  return pc::DiskFailure(refusedStatus_);
}

pc::DiskOutcome BackupDisk::EndChange(uint64_t lba, uint32_t count, const std::string& why) {
  // Refused part-way through a change: it ends here, as after a failed write.
  if (writer_ && !failed_) {
    failed_ = true;
    failedLba_ = lba;
    failedCount_ = count;
  }
  return Refuse(why);
}

uint64_t BackupDisk::RoomFor(const std::vector<uint8_t>& sector0, size_t records, uint16_t sectorSize) {
  const uint64_t sectors = uint64_t(MostChangeSectors(sector0)) + records;
  return 2 * sectors * BackupRecordBytes(sectorSize) + 4 * kMostMarkBytes;
}

bool BackupDisk::StartBackup(const std::vector<BackupRecord>& records, std::string& error) {
  DiskIdentity identity;
  identity.path = BackupIdentityPath(path_);
  identity.bytesPerSector = inner_->BytesPerSector();
  identity.totalSectors = inner_->TotalSectors();
  std::vector<uint8_t> sector0(identity.bytesPerSector);
  if (records.front().lba == 0) {
    sector0 = records.front().before;
  } else if (inner_->Read(0, 1, sector0.data()).carry) {
    error = "cannot read sector 0 for the backup";
    return false;
  }
  identity.sector0 = Sha256(sector0.data(), sector0.size());
  // A change begins with sector 0: what it writes after it is foreseen from the table.
  const std::optional<ChangeTarget> target = plan_.target ? plan_.target() : std::nullopt;
  const bool plan = target && records.size() == 1 && records.front().lba == 0;
  std::vector<PlannedSector> foreseen;
  if (plan) foreseen = PlanBootSectorWrites(*inner_, sector0, target->first, target->second);
  const uint64_t room = RoomFor(sector0, records.size(), identity.bytesPerSector);

  if (!plan_.file.empty()) {
    writer_ = BackupWriter::Create(plan_.file, identity, room, error);
    // Linked from the backup folder before any sector is written, so later runs find it.
    std::string link;
    if (writer_ && !LinkBackup(plan_.folder, plan_.file, link, error)) {
      writer_->Remove();
      writer_.reset();
    }
    if (writer_) {
      writer_->SetLinkPath(link);
      RemoveIfEndedBeforeWrites(link);
    }
  } else {
    if (!MakeBackupFolder(plan_.folder, error)) return false;
    const int64_t now = int64_t(std::time(nullptr));
    // A name taken already (another disk of the same name, in the same second) is followed
    // by this run's own.
    for (int attempt = 0; !writer_; ++attempt) {
      bool taken = false;
      writer_ = BackupWriter::Create(BackupFileName(plan_.folder, NameSource(path_), now, attempt), identity, room, error, &taken);
      if (!writer_ && (!taken || attempt >= 1000000)) return false;
    }
  }
  if (!writer_) return false;
  for (const BackupRecord& r : records) writer_->AddSector(r.lba, r.before, r.after);
  for (const PlannedSector& p : foreseen) {
    writer_->AddSector(p.lba, p.before, p.after);
    foreseen_[p.lba] = {p.before, p.after};
  }
  if (plan) writer_->AddMark("PLAN");
  planHolds_ = plan;
  if (writer_->Commit(error)) return true;
  writer_.reset();
  foreseen_.clear();
  return false;
}

bool BackupDisk::DiskWritten() const {
  if (const FileDisk* medium = FindDisk<FileDisk>(inner_.get()))
    return !medium->Written().empty() || !medium->PossiblyWritten().empty();
  return wroteBelow_;
}

pc::DiskOutcome BackupDisk::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
  if (refused_) return pc::DiskFailure(refusedStatus_);
  if (!refusal_.empty()) return Refuse(refusal_);
  // The medium is readied first: a write it refuses (held by another program, changed since
  // it was read, a failed write before) leaves no backup behind.
  if (FileDisk* medium = FindDisk<FileDisk>(inner_.get())) {
    const pc::DiskOutcome ready = medium->PrepareWrite(lba, in);
    if (ready.carry) return ready;
  } else if (failed_) {
    return pc::DiskFailure(refusedStatus_);
  }
  // The bytes saved are read here; the disk below refuses the write when another program
  // changed them since the run first read them, so they are the bytes overwritten.
  const size_t size = BytesPerSector();
  if (plan_.enabled) {
    std::vector<BackupRecord> records;
    for (uint32_t i = 0; i < count; ++i) {
      BackupRecord record{lba + i, std::vector<uint8_t>(size), std::vector<uint8_t>(in + i * size, in + (i + 1) * size)};
      if (inner_->Read(lba + i, 1, record.before.data()).carry)
        return EndChange(lba, count, "not written: cannot read sector " + std::to_string(lba + i) + " for the backup");
      if (record.before == record.after) continue;  // the disk below does not write it
      const auto foreseen = foreseen_.find(lba + i);
      if (foreseen != foreseen_.end()) {
        const bool same = foreseen->second.first == record.before && foreseen->second.second == record.after;
        foreseen_.erase(foreseen);
        if (same) continue;  // in the backup already
      }
      if (writer_) planHolds_ = false;
      records.push_back(std::move(record));
    }
    std::string error;
    if (!records.empty() && !writer_) {
      if (!StartBackup(records, error)) return Refuse("not written: " + error);
    } else if (!records.empty()) {
      for (const BackupRecord& r : records) writer_->AddSector(r.lba, r.before, r.after);
      if (!writer_->Commit(error)) return EndChange(lba, count, "not written: " + error);
    }
  }
  const pc::DiskOutcome outcome = inner_->Write(lba, count, in);
  if (outcome.carry && !failed_) {
    failed_ = true;
    failedLba_ = lba;
    failedCount_ = count;
    refusedStatus_ = outcome.status;
  }
  if (!outcome.carry) wroteBelow_ = true;
  return outcome;
}

bool BackupDisk::AppendMetadata(const std::vector<MetadataRecord>& records, std::string& why) {
  if (!plan_.enabled || records.empty()) return true;
  if (!writer_) {
    why = "no backup was made of the sectors";
    return false;
  }
  metadataKept_ = true;
  for (const MetadataRecord& record : records) writer_->AddMetadata(record);
  return writer_->Commit(why);
}

bool BackupDisk::Finish() {
  if (!writer_) return true;
  std::string error;
  if (!DiskWritten()) {
    // Nothing of the change reached the disk: nothing to undo.
    writer_->Remove();
    writer_.reset();
    return true;
  }
  if (failed_) writer_->AddFailMark(failedLba_, failedCount_);
  else writer_->AddMark("DONE");
  // A change that went as planned is told complete by its plan and the disk: its mark need
  // not wait for the medium.
  const bool asPlanned = planHolds_ && foreseen_.empty() && !failed_ && !metadataKept_;
  const bool committed = writer_->Commit(error, !asPlanned);
  writer_->ReleaseRoom();
  if (committed) return true;
  HostDiagnostic(error);
  return false;
}

}  // namespace host
