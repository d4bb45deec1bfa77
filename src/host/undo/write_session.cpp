#include "host/undo/write_session.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <vector>

#include "host/machine/attach.h"
#include "host/process/drive_name.h"
#include "host/undo/backup.h"
#include "host/undo/backup_disk.h"
#include "host/undo/backup_folder.h"
#include "host/disks/disk_layer.h"
#include "host/disks/file_disk.h"
#ifdef PIVLORN_HAVE_NBD
#include "host/images/nbd_disk.h"
#endif
#include "host/disks/overlay_disk.h"
#include "host/process/streams.h"
#include "host/undo/closing_lines.h"
#include "host/undo/sector_change_words.h"
#include "pc/machine.h"

namespace host {

namespace {

struct Layer {
  uint8_t drive;
  std::string path;
  OverlayDisk* overlay = nullptr;  // owned by the machine
  BackupDisk* backup = nullptr;
};
std::vector<Layer> layers;
std::string refusals[pc::kDriveSlots];
ChangeTargetQuery changeTarget;
bool noBackup = false;  // --no-backup
// The lines about changes cut short, said once the disks are attached.
std::vector<std::string> heldLines;

bool CheckBackupFile(const std::string& file, std::string& error) {
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "--backup: the folder '" + folder + "' does not exist";
    return false;
  }
  if (lstat(file.c_str(), &st) == 0) {
    error = "--backup: '" + file + "' exists already (a backup is always a new file)";
    return false;
  }
  return true;
}


// In a dry run: what the change would write to an image's own metadata after the sectors.
void DryRunMetadata(const Layer& layer, const std::vector<uint8_t>& sector0) {
#ifdef PIVLORN_HAVE_NBD
  const NbdDisk* image = FindDisk<NbdDisk>(layer.overlay);
  const std::optional<ChangeTarget> target = changeTarget ? changeTarget() : std::nullopt;
  if (image == nullptr || !target || sector0.size() < 512) return;
  std::vector<MetadataWrite> writes;
  MetadataGeometry g;
  std::string why;
  const std::string format = FormatName(image->Metadata().format);
  if (!image->PlanMetadata(sector0.data(), *target, writes, g, why)) {
    HostDiagnostic("the " + format + " metadata geometry of '" + layer.path + "' could not follow the change (" +
                   why + "); a real run would write nothing");
    return;
  }
  if (writes.empty()) return;
  std::string places;
  for (const MetadataWrite& w : writes) places += (places.empty() ? "" : ", ") + std::to_string(w.offset);
  HostDiagnostic("would set the " + format + " metadata geometry of '" + layer.path + "' to " +
                 std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" + std::to_string(g.sectors) +
                 " (bytes at " + places + " of the file)");
#else
  (void)layer;
  (void)sector0;
#endif
}

// The backup folder, and its backups' headers, read once, at the first disk that has a medium.
std::string backupFolder;
std::optional<std::vector<BackupHeader>> headers;

// The lines that name the backups of a disk that did not finish (held for PrepareWrites),
// and the refusal of its writes that follows from them ("" when none).
std::string ReportUnfinished(const std::string& label, const std::vector<UnfinishedBackup>& unfinished) {
  std::string refusal;
  // One line per kind, naming the newest.
  const BackupState kinds[] = {BackupState::InProgress, BackupState::RestoreCutShort, BackupState::Failed,
                               BackupState::CutShort};
  for (BackupState kind : kinds) {
    std::vector<std::string> paths;
    for (const UnfinishedBackup& u : unfinished)
      if (u.state == kind) paths.push_back(u.path);
    if (paths.empty()) continue;
    const std::string& newest = paths.back();
    const std::string more = paths.size() > 1 ? " (and " + std::to_string(paths.size() - 1) + " older)" : "";
    const std::string command = "pivlorn --restore " + ShellWord(newest);
    std::string why;
    switch (kind) {
      case BackupState::InProgress:
        heldLines.push_back(label + ": another run is changing it now: its backup '" + newest + "'" + more +
                            " is in use; it is not to be restored while that run goes on");
        break;
      case BackupState::RestoreCutShort:
        heldLines.push_back(label + ": a restore was cut short: the backup '" + newest + "'" + more +
                            " has no mark of its end; finish it with: " + command);
        why = "finish the restore that was cut short first";
        break;
      case BackupState::Failed:
        heldLines.push_back(label + ": a change failed part-way: the backup '" + newest + "'" + more +
                            " has a failure mark; undo it with: " + command);
        why = "restore the change that failed first";
        break;
      default:
        heldLines.push_back(label + ": a change was cut short: the backup '" + newest + "'" + more +
                            " has no completion mark; undo it with: " + command);
        why = "restore the change that was cut short first";
        break;
    }
    if (refusal.empty() && !why.empty()) refusal = "not written: " + why + " (" + command + "), or give --force";
  }
  return refusal;
}

// In a dry run, at the first write of a disk: every refusal the real run would make there,
// with its line; kDiskOk when there is none.
pc::DiskOutcome RehearseFirstWrite(pc::Disk& below, const Layer& layer, const BackupPlan& plan, uint64_t lba,
                                   uint32_t count, const uint8_t* in) {
  FileDisk* medium = FindDisk<FileDisk>(&below);
  if (medium != nullptr) {
    const pc::DiskOutcome ready = medium->RehearseWrite(lba, in);
    if (ready.carry) return ready;
  }
  if (!plan.enabled || medium == nullptr) return pc::kDiskOk;
  // The room the backup would reserve: its header, and what RoomFor gives for this write.
  const size_t size = below.BytesPerSector();
  std::vector<uint8_t> sector0(size), now(size);
  size_t records = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (below.Read(lba + i, 1, now.data()).carry || std::memcmp(now.data(), in + i * size, size) != 0) ++records;
  if (records == 0) return pc::kDiskOk;
  if (below.Read(0, 1, sector0.data()).carry) return pc::kDiskOk;  // the real run says so itself
  DiskIdentity identity;
  identity.path = BackupIdentityPath(layer.path);
  const uint64_t room = EncodeBackupHeader(identity, 0).size() + BackupDisk::RoomFor(sector0, records, uint16_t(size));
  // (--backup FILE is refused with --dry-run.)
  std::string error;
  const bool ok = RehearseBackupFolder(plan.folder, room, error);
  if (ok) return pc::kDiskOk;
  HostDiagnostic(DriveLabel(layer.drive, layer.path) + ": not written: " + error);
  return pc::DiskFailure(pc::kStatusWriteProtected);
}

// The layers over one disk: in a dry run the overlay (which makes the refusals of a real
// run's first write), else for an image file or device the backup; then, when the disk's
// last change did not finish (and no --force), a refusal of its writes, whose lines are held
// for PrepareWrites.
std::unique_ptr<pc::Disk> LayerDisk(const Options& options, int slot, const DriveOrigin& origin,
                                    std::unique_ptr<pc::Disk> disk) {
  Layer layer{uint8_t(pc::kFirstDrive + slot), origin.kind == DriveKind::Demo ? "demo" : origin.path};
  const bool medium = origin.kind == DriveKind::ImageFile || origin.kind == DriveKind::BlockDevice ||
                      origin.kind == DriveKind::NbdExport;
  std::string refusal;
  if (medium) {
    if (!headers) {
      std::string untrusted;
      headers = ReadBackupHeaders(backupFolder, &untrusted);
      if (!untrusted.empty()) heldLines.push_back(untrusted);
    }
    const std::vector<UnfinishedBackup> unfinished =
        headers->empty() ? std::vector<UnfinishedBackup>{}
                         : FindUnfinishedBackups(*headers, BackupIdentityPath(origin.path), disk->BytesPerSector(),
                                                 disk->TotalSectors(), disk.get());
    refusal = ReportUnfinished(DriveLabel(layer.drive, origin.path), unfinished);
    if (options.force) refusal.clear();
  }
  const BackupPlan plan{!options.noBackup, options.backupFile, backupFolder, changeTarget};
  if (options.dryRun) {
    pc::Disk* below = disk.get();
    const BackupPlan rehearsed = medium ? plan : BackupPlan{false, "", "", {}};
    auto overlay = std::make_unique<OverlayDisk>(
        std::move(disk), [below, layer, rehearsed](uint64_t lba, uint32_t count, const uint8_t* in) {
          return RehearseFirstWrite(*below, layer, rehearsed, lba, count, in);
        });
    layer.overlay = overlay.get();
    disk = std::move(overlay);
  } else if (medium) {
    auto backup = std::make_unique<BackupDisk>(std::move(disk), layer.drive, origin.path, plan);
    layer.backup = backup.get();
    disk = std::move(backup);
  }
  refusals[slot] = refusal;
#ifdef PIVLORN_HAVE_NBD
  // Images served by qemu-nbd: the metadata their change writes goes into the backup too.
  if (layer.backup != nullptr) {
    NbdDisk::SetMetadataObserver([](const NbdDisk& image, const std::vector<MetadataWrite>& writes, std::string& why) {
      for (const Layer& l : layers) {
        if (l.backup == nullptr || FindDisk<NbdDisk>(l.backup) != &image) continue;
        std::vector<MetadataRecord> records;
        for (const MetadataWrite& w : writes) records.push_back({w.offset, w.before, w.after, w.newFileSize});
        return l.backup->AppendMetadata(records, why);
      }
      return true;
    });
  }
#endif
  if (!refusal.empty()) {
    // A refusal that holds in a dry run as well, so that it ends as the real run would.
    auto guard = std::make_unique<BackupDisk>(std::move(disk), layer.drive, origin.path, BackupPlan{false, "", "", {}});
    guard->RefuseWrites(refusal);
    disk = std::move(guard);
  }
  layers.push_back(layer);
  return disk;
}

}  // namespace

DiskLayers WriteLayers(const Options& options, ChangeTargetQuery target) {
  changeTarget = std::move(target);
  noBackup = options.noBackup;
  if (options.readOnly) return {};  // nothing is ever written
  backupFolder = BackupFolder();
  return [&options](int slot, const DriveOrigin& origin, std::unique_ptr<pc::Disk> disk) {
    return LayerDisk(options, slot, origin, std::move(disk));
  };
}

bool PrepareWrites(const Options& options, std::string& error) {
  if (!options.backupFile.empty() && !CheckBackupFile(options.backupFile, error)) return false;
  for (const std::string& line : heldLines) HostDiagnostic(line);
  heldLines.clear();
  return true;
}

std::string WriteRefusal(int slot) { return refusals[slot]; }

void FinishWrites(int exitCode) {
  for (const Layer& layer : layers)
    if (layer.backup != nullptr) layer.backup->Finish();
  // What each image file or device received, with its backup and the way back.
  const auto undo = [](uint8_t drive) {
    if (noBackup) return std::string("; no backup kept");
    for (const Layer& layer : layers)
      if (layer.drive == drive && layer.backup != nullptr && !layer.backup->BackupPath().empty()) {
        const std::string file = layer.backup->BackupPath();
        return "; backup '" + file + "'; undo with: pivlorn --restore " + ShellWord(file);
      }
    return std::string();
  };
  constexpr int kNoBootSectorPatched = 255;
  for (const std::string& line : WrittenSectorsLines(undo, exitCode == kNoBootSectorPatched)) HostDiagnostic(line);
  for (const Layer& layer : layers)
    if (layer.overlay != nullptr) {
      std::vector<uint8_t> sector0;  // as the change left it
      for (const SectorChange& change : layer.overlay->Changes()) {
        if (change.lba == 0) sector0 = change.after;
        const std::string what = DescribeSectorChange(change.lba, change.before, change.after);
        if (!what.empty())
          HostDiagnostic("would write sector " + std::to_string(change.lba) + " of '" + layer.path + "'" + what);
      }
      if (!sector0.empty()) DryRunMetadata(layer, sector0);
    }
}

}  // namespace host
