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
#include "host/cli/options.h"
#include "host/process/streams.h"
#include "host/undo/closing_lines.h"
#include "host/undo/sector_change_words.h"
#include "pc/disk_service.h"
#include "pc/machine.h"

namespace host {

RestorePlan PlanRestore(const Backup& backup, pc::Disk& disk, bool force) {
  RestorePlan plan;
  const DiskIdentity& id = backup.disk;
  const auto fail = [&](const std::string& what) {
    if (plan.problem.empty()) plan.problem = what;
  };
  if (disk.BytesPerSector() != id.bytesPerSector || disk.TotalSectors() != id.totalSectors) {
    plan.problem = "it is a backup of another disk ('" + id.path + "', " + std::to_string(id.totalSectors) +
                   " sectors of " + std::to_string(id.bytesPerSector) + " bytes; this disk has " +
                   std::to_string(disk.TotalSectors()) + " of " + std::to_string(disk.BytesPerSector()) + ")";
    plan.forcible = false;
    return plan;  // nothing can be compared
  }
  const size_t size = id.bytesPerSector;

  // Per sector: the bytes before its first write and after its last.
  struct Span {
    const std::vector<uint8_t>* saved;
    const std::vector<uint8_t>* written;
  };
  std::map<uint64_t, Span> spans;
  std::vector<uint64_t> order;
  for (const BackupRecord& record : backup.records) {
    auto [at, fresh] = spans.try_emplace(record.lba, Span{&record.before, &record.after});
    if (fresh) order.push_back(record.lba);
    else at->second.written = &record.after;
  }

  // Sector 0 as it was: the saved bytes when the change wrote it, else the disk's own.
  std::vector<uint8_t> sector0(size);
  const auto zero = spans.find(0);
  if (zero != spans.end()) {
    if (Sha256(zero->second.saved->data(), size) != id.sector0) fail("the backup does not match itself (sector 0)");
  } else if (disk.Read(0, 1, sector0.data()).carry) {
    fail("sector 0 of the disk cannot be read");
  } else if (Sha256(sector0.data(), size) != id.sector0) {
    fail("it is a backup of another disk (sector 0 differs from the one the backup was made of)");
  }

  for (auto lba = order.rbegin(); lba != order.rend(); ++lba) {
    const Span& span = spans.at(*lba);
    RestoreStep step{*lba, std::vector<uint8_t>(size), *span.saved};
    if (disk.Read(*lba, 1, step.now.data()).carry) {
      fail("sector " + std::to_string(*lba) + " cannot be read");
      continue;
    }
    if (step.now == *span.saved) {
      plan.alreadyRestored.push_back(*lba);
      continue;
    }
    if (step.now != *span.written) {
      plan.changedSince.push_back(*lba);
      if (!force) continue;
    }
    plan.steps.push_back(std::move(step));
  }
  if (!plan.changedSince.empty())
    fail(SectorsNamed(plan.changedSince) +
         " changed since the backup was written (neither the bytes written nor the saved bytes)");

  // A record cut short: its sector was never written, unless the file was cut afterwards.
  if (backup.tornBytes > 0) {
    std::vector<uint8_t> now(size);
    if (backup.tornLba && !backup.tornBefore.empty() && *backup.tornLba < id.totalSectors &&
        !disk.Read(*backup.tornLba, 1, now.data()).carry && now == backup.tornBefore)
      plan.note = "the backup ends in a record cut short; sector " + std::to_string(*backup.tornLba) +
                  " still holds its saved bytes";
    else
      fail("the backup is truncated (its last record is cut short)");
  }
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

// The checks and the writes of --restore on the disk at path; the exit code.
int RestoreOnto(const Options& options, const Backup& backup, pc::Disk& disk, const std::string& path) {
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
  if (!plan.note.empty()) HostDiagnostic(plan.note);
  if (backup.tornMetadata)
    HostDiagnostic("the backup ends in a record of the image's metadata cut short; that metadata was never written");
  if (options.dryRun) {
    if (!backup.metadata.empty())
      HostDiagnostic("would put back the metadata of '" + path + "' (" + std::to_string(backup.metadata.size()) +
                     (backup.metadata.size() == 1 ? " part" : " parts") + " of the file)");
    for (const RestoreStep& step : plan.steps)
      HostDiagnostic("would write sector " + std::to_string(step.lba) + " of '" + path + "'" +
                     DescribeSectorChange(step.lba, step.now, step.saved));
    if (plan.steps.empty()) HostDiagnostic("'" + path + "' already holds the saved bytes; nothing would be written");
    return 0;
  }
  if (plan.steps.empty()) {
    HostDiagnostic("'" + path + "' already holds the saved bytes of every sector in '" + file + "'; nothing was written");
  } else {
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
      return FinalExitCode(status);
    }
    HostDiagnostic("restored " + SectorsNamed(done) + " of '" + path + "' from '" + file + "'");
  }
  std::string error;
  if (!backup.restored && !MarkBackupRestored(file, uint32_t(backup.records.size()), error)) HostDiagnostic(error);
  return FinalExitCode(0);
}

}  // namespace

bool LoadRestoreSource(const Options& options, RestoreSource& out) {
  std::string error;
  if (!ReadBackupFile(options.restoreFile, out.backup, error)) {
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
  if (metadata && !WriteMetadata(path, MetadataWrites(backup, true), error)) {
    HostDiagnostic("not restored from '" + file + "': the metadata of '" + path + "' " + error + "; nothing was written");
    return 2;
  }
  const auto redo = [&] {
    std::string why;
    if (metadata && !WriteMetadata(path, MetadataWrites(backup, false), why))
      HostDiagnostic("the metadata of '" + path + "' stays restored: " + why);
  };
  // Probed now, after the metadata went back.
  std::unique_ptr<pc::Disk> disk = OpenDiskPath(path, ProbeDiskPath(path), source.sectorSize, nbdMissing, error);
  if (!disk) {
    redo();
    HostDiagnostic(error + "; nothing was written");
    return 2;
  }
  if (options.readOnly) disk = std::make_unique<ReadOnlyDisk>(std::move(disk));
  // On the machine as drive 80h, so that the end of the run finishes it as any other disk.
  pc::AttachDisk(pc::kFirstDrive, std::move(disk));
  const int code = RestoreOnto(options, backup, *pc::AttachedDiskAt(pc::kFirstDrive), path);
  std::vector<std::string> notes;
  const bool finished = FinishDisks(std::nullopt, notes);
  for (const std::string& note : notes) HostDiagnostic(note);
  // A restore that wrote no sector leaves the metadata as it found it too.
  if (code == 2) redo();
  else if (metadata) HostDiagnostic("restored the metadata of '" + path + "' from '" + file + "'");
  return finished || code != 0 ? code : 2;
}

}  // namespace host
