#include "host/undo/restore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/machine/detach.h"
#include "host/machine/open_disk.h"
#include "host/disks/read_only_disk.h"
#include "host/process/interrupt.h"
#include "host/images/image_metadata.h"
#include "host/images/nbd_disk.h"
#include "host/cli/options.h"
#include "host/process/streams.h"
#include "host/undo/closing_lines.h"
#include "host/undo/sector_change_words.h"
#include "pc/disk_service.h"
#include "pc/machine.h"

namespace host {

namespace {

// The first check that fails is the plan's problem.
void Fail(RestorePlan& plan, const std::string& what) {
  if (plan.problem.empty()) plan.problem = what;
}

// Per sector of the backup: the bytes before its first write and after its last, and the
// sectors in the order first written.
struct Span {
  const std::vector<uint8_t>* saved;
  const std::vector<uint8_t>* written;
};
struct Spans {
  std::map<uint64_t, Span> bySector;
  std::vector<uint64_t> order;
};

Spans SpansOf(const Backup& backup) {
  Spans spans;
  for (const BackupRecord& record : backup.records) {
    auto [at, fresh] = spans.bySector.try_emplace(record.lba, Span{&record.before, &record.after});
    if (fresh) spans.order.push_back(record.lba);
    else at->second.written = &record.after;
  }
  return spans;
}

// A record cut short: its sector was never written, unless the file was cut afterwards (then
// the backup is truncated, and says so before anything else). True when it is truncated.
bool CheckTornRecord(const Backup& backup, pc::Disk& disk, RestorePlan& plan) {
  if (backup.tornBytes == 0) return false;
  std::vector<uint8_t> now(backup.disk.bytesPerSector);
  if (backup.tornLba && !backup.tornBefore.empty() && *backup.tornLba < backup.disk.totalSectors &&
      !disk.Read(*backup.tornLba, 1, now.data()).carry && now == backup.tornBefore) {
    plan.notes.push_back("the backup ends in a record cut short; sector " + std::to_string(*backup.tornLba) +
                         " still holds its saved bytes");
    return false;
  }
  plan.truncated = true;
  Fail(plan, "the backup is truncated (its last record is cut short)");
  return true;
}

// Sector 0 as it was: the saved bytes when the change wrote it, else the disk's own (which a
// truncated backup may no longer name: then it tells nothing).
void CheckSector0(const Backup& backup, const Spans& spans, pc::Disk& disk, bool truncated, RestorePlan& plan) {
  const DiskIdentity& id = backup.disk;
  std::vector<uint8_t> sector0(id.bytesPerSector);
  const auto zero = spans.bySector.find(0);
  if (zero != spans.bySector.end()) {
    if (Sha256(zero->second.saved->data(), id.bytesPerSector) != id.sector0)
      Fail(plan, "the backup does not match itself (sector 0)");
  } else if (disk.Read(0, 1, sector0.data()).carry) {
    Fail(plan, "sector 0 of the disk cannot be read");
  } else if (Sha256(sector0.data(), id.bytesPerSector) != id.sector0 && !truncated) {
    Fail(plan, "it is a backup of another disk (sector 0 differs from the one the backup was made of)");
  }
}

// Each sector, last written first: put back, already put back, or changed since (put back only
// with force; what a failed write left there is the change's own).
void PlanSectors(const Backup& backup, const Spans& spans, pc::Disk& disk, bool force, RestorePlan& plan) {
  const auto failedWrite = [&](uint64_t lba) {
    return backup.failed && lba >= backup.failedLba && lba - backup.failedLba < backup.failedCount;
  };
  for (auto lba = spans.order.rbegin(); lba != spans.order.rend(); ++lba) {
    const Span& span = spans.bySector.at(*lba);
    RestoreStep step{*lba, std::vector<uint8_t>(backup.disk.bytesPerSector), *span.saved};
    if (disk.Read(*lba, 1, step.now.data()).carry) {
      Fail(plan, "sector " + std::to_string(*lba) + " cannot be read");
      continue;
    }
    if (step.now == *span.saved) {
      plan.alreadyRestored.push_back(*lba);
      continue;
    }
    if (step.now != *span.written) {
      if (failedWrite(*lba)) {
        plan.notes.push_back("sector " + std::to_string(*lba) +
                             " holds neither its saved bytes nor the bytes written: its write failed; it is put back");
      } else {
        plan.changedSince.push_back(*lba);
        if (!force) continue;
      }
    }
    plan.steps.push_back(std::move(step));
  }
  if (!plan.changedSince.empty())
    Fail(plan, SectorsNamed(plan.changedSince) +
                   " changed since the backup was written (neither the bytes written nor the saved bytes)");
}

// Of a truncated backup, --force puts back what its last record still holds.
void PlanTornSector(const Backup& backup, const Spans& spans, pc::Disk& disk, RestorePlan& plan) {
  std::vector<uint8_t> now(backup.disk.bytesPerSector);
  if (!backup.tornLba || *backup.tornLba >= backup.disk.totalSectors) {
    plan.unnamedSector = true;
  } else if (spans.bySector.count(*backup.tornLba) == 0 && backup.tornBefore.empty()) {
    plan.unrestorable.push_back(*backup.tornLba);
  } else if (spans.bySector.count(*backup.tornLba) == 0 && !disk.Read(*backup.tornLba, 1, now.data()).carry &&
             now != backup.tornBefore) {
    plan.steps.insert(plan.steps.begin(), RestoreStep{*backup.tornLba, now, backup.tornBefore});
  }
}

}  // namespace

RestorePlan PlanRestore(const Backup& backup, pc::Disk& disk, bool force) {
  RestorePlan plan;
  const DiskIdentity& id = backup.disk;
  if (disk.BytesPerSector() != id.bytesPerSector || disk.TotalSectors() != id.totalSectors) {
    plan.problem = "it is a backup of another disk ('" + id.path + "', " + std::to_string(id.totalSectors) +
                   " sectors of " + std::to_string(id.bytesPerSector) + " bytes; this disk has " +
                   std::to_string(disk.TotalSectors()) + " of " + std::to_string(disk.BytesPerSector()) + ")";
    plan.forcible = false;
    return plan;  // nothing can be compared
  }
  const bool truncated = CheckTornRecord(backup, disk, plan);
  const Spans spans = SpansOf(backup);
  CheckSector0(backup, spans, disk, truncated, plan);
  PlanSectors(backup, spans, disk, force, plan);
  if (truncated && force) PlanTornSector(backup, spans, disk, plan);
  return plan;
}

int WriteRestore(const RestorePlan& plan, pc::Disk& disk, uint8_t& status) {
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    const pc::DiskOutcome outcome = disk.Write(plan.steps[i].lba, 1, plan.steps[i].saved.data());
    if (outcome.carry) {
      status = outcome.status != 0 ? outcome.status : 0xFF;
      return int(i);
    }
  }
  return -1;
}


namespace {

// The metadata parts of a backup as writes: undo puts the saved bytes back (last part first),
// redo writes the change's bytes again. Each write's before is what the file must hold.
std::vector<MetadataWrite> MetadataWrites(const Backup& backup, bool undo) {
  std::vector<MetadataWrite> writes;
  for (const MetadataRecord& r : backup.metadata) {
    MetadataWrite w;
    w.offset = r.offset;
    w.before = undo ? r.after : r.before;
    w.after = undo ? r.before : r.after;
    if (!undo) w.newFileSize = r.newFileSize;
    else if (r.after.size() > r.before.size()) w.newFileSize = r.offset + r.before.size();
    writes.push_back(std::move(w));
  }
  if (undo) std::reverse(writes.begin(), writes.end());
  return writes;
}

// Writes metadata parts to the image file at path under an exclusive lock.
bool WriteMetadata(const std::string& path, const std::vector<MetadataWrite>& writes, std::string& why) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot be opened for writing: ") + std::strerror(errno);
    return false;
  }
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  bool ok = false;
  if (locked != 0) why = "is held by another process";
  else if (!(ok = ApplyMetadataWrites(fd, writes, why)) && why.rfind("the image changed", 0) == 0)
    why = "no longer holds what the change wrote";
  close(fd);
  return ok;
}

// The sectors of the plan that still differ from their saved bytes, and sector 0 when it
// differs from the one the backup was made of: what the restore can tell is not as before.
std::vector<uint64_t> StillDiffering(const Backup& backup, const RestorePlan& plan, pc::Disk& disk) {
  std::vector<uint64_t> differing;
  const size_t size = backup.disk.bytesPerSector;
  std::vector<uint8_t> now(size);
  bool zeroSeen = false;
  for (const RestoreStep& step : plan.steps) {
    zeroSeen = zeroSeen || step.lba == 0;
    if (disk.Read(step.lba, 1, now.data()).carry || now != step.saved) differing.push_back(step.lba);
  }
  for (uint64_t lba : plan.alreadyRestored) zeroSeen = zeroSeen || lba == 0;
  if (!zeroSeen && !disk.Read(0, 1, now.data()).carry && Sha256(now.data(), size) != backup.disk.sector0)
    differing.insert(differing.begin(), 0);
  return differing;
}

// Marks the backup as being restored, before the first write, so that a restore cut short
// is told as such by later runs; false after a line.
bool MarkBegun(int fd, const std::string& file, uint32_t records) {
  std::string error;
  if (AppendToBackup(fd, file, EncodeMark("RBGN", records), error)) return true;
  HostDiagnostic("not restored from '" + file + "': it cannot be marked as being restored (" + error +
                 "), so a restore cut short could not be told; nothing was written");
  return false;
}

// What a forced restore of a truncated backup could not give back, as its line says it.
std::string NotRestorable(const RestorePlan& plan, const std::string& path) {
  std::string line = "the backup is truncated: ";
  if (!plan.unrestorable.empty())
    line += "could not restore " + std::string(plan.unrestorable.size() == 1 ? "sector " : "sectors ") +
            SectorList(plan.unrestorable) + " of '" + path + "' (its record is cut short before its saved bytes); ";
  if (plan.unnamedSector) line += "could not restore the sector of its last record (cut short before its number); ";
  return line + "any sector the change wrote after its last record is not named in it and was not restored";
}

// --dry-run --restore: what would be written, and what could not be put back; the exit code.
int ShowRestore(const Backup& backup, const RestorePlan& plan, const std::string& path, const std::string& lost) {
  if (!backup.metadata.empty())
    HostDiagnostic("would put back the metadata of '" + path + "' (" + std::to_string(backup.metadata.size()) +
                   (backup.metadata.size() == 1 ? " part" : " parts") + " of the file)");
  for (const RestoreStep& step : plan.steps)
    HostDiagnostic("would write sector " + std::to_string(step.lba) + " of '" + path + "'" +
                   DescribeSectorChange(step.lba, step.now, step.saved));
  if (!lost.empty()) {
    HostDiagnostic(lost);
    return 2;
  }
  if (plan.steps.empty()) HostDiagnostic("'" + path + "' already holds the saved bytes; nothing would be written");
  return 0;
}

// Writes the plan's steps after the mark that a restore began, then checks the disk against
// the backup. True when every sector is as it was before the change; else false with the
// exit code in code.
bool PutBack(const Options& options, const Backup& backup, const RestorePlan& plan, int fd, pc::Disk& disk,
             const std::string& path, const std::string& lost, bool& begun, bool& wrote, int& code) {
  const std::string& file = options.restoreFile;
  code = 2;
  if (!begun && !MarkBegun(fd, file, uint32_t(backup.records.size()))) return false;
  begun = true;
  wrote = true;
  uint8_t status = 0;
  const int failed = WriteRestore(plan, disk, status);
  std::vector<uint64_t> done;
  for (int i = 0; i < (failed < 0 ? int(plan.steps.size()) : failed); ++i) done.push_back(plan.steps[size_t(i)].lba);
  if (failed >= 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%02Xh", unsigned(status));
    HostDiagnostic("restoring '" + path + "' from '" + file + "' failed at sector " +
                   std::to_string(plan.steps[size_t(failed)].lba) + " (status " + text + ")" +
                   (done.empty() ? "; nothing was restored" : "; restored " + SectorsNamed(done)) +
                   "; run the restore again once the disk can be written");
    code = FinalExitCode(status);
    return false;
  }
  HostDiagnostic("restored " + SectorsNamed(done) + " of '" + path + "' from '" + file + "'");
  code = FinalExitCode(2);
  if (!lost.empty()) {
    HostDiagnostic(lost);
    return false;
  }
  const std::vector<uint64_t> differing = StillDiffering(backup, plan, disk);
  if (!differing.empty()) {
    HostDiagnostic(SectorsNamed(differing) + " of '" + path + (differing.size() == 1 ? "' still differs" : "' still differ") +
                   " from the disk as it was before the change");
    return false;
  }
  return true;
}

// The checks and the writes of --restore on the disk at path; the exit code. fd is the
// backup, locked; marks go to it. begun: its mark that a restore began is there (set when
// this adds it); wrote: a sector write was made.
int RestoreOnto(const Options& options, const Backup& backup, int fd, pc::Disk& disk, const std::string& path,
                bool& begun, bool& wrote) {
  const std::string& file = options.restoreFile;
  const RestorePlan plan = PlanRestore(backup, disk, options.force);
  if (!plan.problem.empty()) {
    if (!options.force || !plan.forcible) {
      HostDiagnostic("not restored from '" + file + "': " + plan.problem + "; nothing was written" +
                     (plan.forcible ? " (--force writes the saved bytes all the same)" : ""));
      return 2;
    }
    HostDiagnostic("--force: restoring from '" + file + "' although " + plan.problem);
  }
  for (const std::string& note : plan.notes) HostDiagnostic(note);
  if (backup.tornMetadata)
    HostDiagnostic("the backup ends in a record of the image's metadata cut short; that metadata was never written");
  const std::string lost = plan.truncated ? NotRestorable(plan, path) : "";
  if (options.dryRun) return ShowRestore(backup, plan, path, lost);
  if (plan.steps.empty()) {
    if (!lost.empty()) {
      HostDiagnostic(lost + "; nothing was written");
      return 2;
    }
    HostDiagnostic("'" + path + "' already holds the saved bytes of every sector in '" + file + "'; nothing was written");
  } else {
    int code = 0;
    if (!PutBack(options, backup, plan, fd, disk, path, lost, begun, wrote, code)) return code;
  }
  std::string error;
  if (!backup.restored && !AppendToBackup(fd, file, EncodeMark("UNDO", uint32_t(backup.records.size())), error))
    HostDiagnostic("cannot mark the backup '" + file + "' as restored: " + error);
  return FinalExitCode(0);
}

}  // namespace

bool LoadRestoreSource(const Options& options, RestoreSource& out) {
  std::string error;
  // Locked for the whole run: no change or other restore writes it meanwhile, and later
  // runs see this restore going on.
  const std::string& file = options.restoreFile;
  const bool writes = !options.dryRun && !options.readOnly;
  out.fd = OpenBackupFile(file, writes, true, error);
  if (out.fd < 0 && writes && (errno == EACCES || errno == EROFS)) out.fd = OpenBackupFile(file, false, true, error);
  if (out.fd < 0 || !ReadBackupFrom(out.fd, file, out.backup, error)) {
    HostDiagnostic(error + "; nothing was written");
    return false;
  }
  // The disk the backup names, or the one --disk gives.
  out.path = out.backup.disk.path;
  out.sectorSize = out.backup.disk.bytesPerSector;
  for (int slot = 0; slot < pc::kDriveSlots; ++slot)
    if (!options.diskPaths[size_t(slot)].empty()) {
      out.path = options.diskPaths[size_t(slot)];
      out.sectorSize = options.sectorSize[size_t(slot)] != 0 ? options.sectorSize[size_t(slot)] : out.sectorSize;
    }
  struct stat st {};
  if (stat(out.path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) out.sectorSize = 0;
  out.metadata = !out.backup.metadata.empty() && !options.dryRun && !options.readOnly;
  return true;
}

int RunRestore(const Options& options, const RestoreSource& source, const std::string& nbdMissing) {
  const std::string& file = options.restoreFile;
  const Backup& backup = source.backup;
  const std::string& path = source.path;
  const bool metadata = source.metadata;
  std::string error;
  // The image's own metadata goes back first: a VHD sized by its geometry has its old size
  // again before its sectors are compared.
  const int fd = source.fd;
  bool begun = false, wrote = false;
  const uint32_t records = uint32_t(backup.records.size());
  if (metadata) {
    if (!MarkBegun(fd, file, records)) return 2;
    begun = true;
  }
  // A restore that in the end wrote nothing says so in the backup as well.
  const auto nothingWritten = [&] {
    std::string ignored;
    if (begun) AppendToBackup(fd, file, EncodeMark("RNOT", records), ignored);
  };
  if (metadata && !WriteMetadata(path, MetadataWrites(backup, true), error)) {
    nothingWritten();
    HostDiagnostic("not restored from '" + file + "': the metadata of '" + path + "' " + error + "; nothing was written");
    return 2;
  }
  const auto redo = [&] {
    std::string why;
    if (metadata && !WriteMetadata(path, MetadataWrites(backup, false), why))
      HostDiagnostic("the metadata of '" + path + "' stays restored: " + why);
    else
      nothingWritten();
  };
  // Probed now, after the metadata went back.
  std::unique_ptr<FileDisk> opened = OpenDiskPath(path, ProbeDiskPath(path), source.sectorSize, nbdMissing, error);
  // An image's check (run while its server started) has its say first.
  auto* image = dynamic_cast<NbdDisk*>(opened.get());
  if (!opened || (image != nullptr && !image->AwaitCheck(error))) {
    opened.reset();
    redo();
    HostDiagnostic(error + "; nothing was written");
    return 2;
  }
  std::unique_ptr<pc::Disk> disk = std::move(opened);
  if (options.readOnly) disk = std::make_unique<ReadOnlyDisk>(std::move(disk));
  // On the machine as drive 80h, so that the end of the run finishes it as any other disk.
  pc::AttachDisk(pc::kFirstDrive, std::move(disk));
  const int code = RestoreOnto(options, backup, fd, *pc::AttachedDiskAt(pc::kFirstDrive), path, begun, wrote);
  std::vector<std::string> notes;
  const bool finished = FinishDisks(std::nullopt, notes);
  for (const std::string& note : notes) HostDiagnostic(note);
  // A restore that wrote no sector leaves the metadata as it found it too.
  if (code == 2 && !wrote) redo();
  else if (metadata) HostDiagnostic("restored the metadata of '" + path + "' from '" + file + "'");
  return finished || code != 0 ? code : 2;
}

}  // namespace host
