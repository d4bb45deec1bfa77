/*
 * Tries geometry changes on the attached disks and turns the outcomes into advice, while the disks
 * themselves stay as they are. RunAdvice goes through the drive slots; AdviseDrive reads a disk's
 * present state and has Run::Try run the program once per candidate over a temporary overlay, then
 * read the result back through it. Try replaces the attached disk, the key source and parts of the
 * global machine state and restores them afterwards, so candidates must run one after another.
 */
#include "host/run/advice_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "control/main_sequence.h"
#include "disk/mbr_layout.h"
#include "host/disks/disk_layer.h"
#include "host/disks/overlay_disk.h"
#include "host/disks/qemu_locks.h"
#include "host/images/image_metadata.h"
#include "host/images/nbd_disk.h"
#include "host/machine/drive_origin.h"
#include "host/process/file_io.h"
#include "host/report/advice_output.h"
#include "host/report/json_documents.h"
#include "host/run/change_keys.h"
#include "host/run/logical_chain.h"
#include "host/run/operation_target.h"
#include "host/run/program_run.h"
#include "pc/machine.h"

namespace host {

namespace {

using report::Candidate;
using report::DiskState;

// A disk that passes every call on to one it does not own (the attached disk, under a
// change's overlay).
class BorrowedDisk : public pc::Disk, public DiskLayer {
 public:
  // The disk is not owned and has to outlive this object; Try holds it in original for that time.
  explicit BorrowedDisk(pc::Disk* disk) : disk_(disk) {}
  pc::Disk* Below() const override { return disk_; }
  uint64_t TotalSectors() const override { return disk_->TotalSectors(); }
  uint16_t BytesPerSector() const override { return disk_->BytesPerSector(); }
  pc::DiskOutcome QueryExtended() override { return disk_->QueryExtended(); }
  pc::DiskOutcome QueryLegacy() override { return disk_->QueryLegacy(); }
  pc::DiskOutcome Read(uint64_t lba, uint32_t count, uint8_t* out) override { return disk_->Read(lba, count, out); }
  pc::DiskOutcome Write(uint64_t, uint32_t, const uint8_t*) override {
    return pc::DiskFailure(pc::kStatusWriteProtected);  // the overlay above keeps every write
  }

 private:
  pc::Disk* disk_;
};

std::string Trimmed(const char* text) {
  std::string s = text;
  // For a text of blanks only the search gives npos, and erase then clears the whole string.
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

// The keys of --change NN=OP --yes, planned from the drive list at the first key read; a drive
// the operation cannot choose ends the run (exit code 2) with why in error.
class PlannedKeys : public pc::KeySource {
 public:
  PlannedKeys(int slot, int operation) : slot_(slot), operation_(operation) {}
  bool NextKey(uint16_t& keystroke) override {
    if (!started_) {
      started_ = true;
      const DriveListView list = ScannedDriveList(operation_);
      // When planning fails, the drive list's own refusal of the disk takes precedence over the
      // planner's message, which otherwise loses its option prefix.
      if (!PlanChangeKeys(list, slot_, operation_, true, keys_, error)) {
        // The program's own words for a disk it refuses.
        if (list.refusal[size_t(slot_)] != nullptr)
          error = "the program refuses the disk: " + Trimmed(list.refusal[size_t(slot_)]);
        else if (error.compare(0, 10, "--change: ") == 0)
          error.erase(0, 10);
        // error is complete before the run is ended here, because Try reads it from this object
        // once RunProgram has returned.
        pc::M().exitHandler(2);
      }
    }
    if (next_ >= keys_.size()) return false;
    keystroke = keys_[next_++];
    return true;
  }
  std::string error;

 private:
  int slot_, operation_;
  bool started_ = false;
  std::vector<uint16_t> keys_;
  size_t next_ = 0;
};

// What the image's metadata gives the families.
report::Container ContainerOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Raw: return report::Container::Raw;
    case ImageFormat::Vpc: return report::Container::Vhd;
    case ImageFormat::Vmdk: return report::Container::Vmdk;
    case ImageFormat::Vdi: return report::Container::Vdi;
    default: return report::Container::Other;
  }
}

report::Chs ChsOf(const std::optional<MetadataGeometry>& g) {
  // A geometry the metadata does not hold becomes a default Chs.
  return g ? report::Chs{g->cylinders, g->heads, g->sectors} : report::Chs{};
}

void TakeMetadata(const ImageMetadata& metadata, DiskState& state) {
  state.container = ContainerOf(metadata.format);
  state.imagePchs = ChsOf(metadata.physical);
  state.storedLchs = ChsOf(metadata.bios);
}

// The image's metadata as the writes would leave it, read back by the probe from the file
// with the writes laid over it in memory.
bool ProbeAfterWrites(const std::string& path, const std::vector<MetadataWrite>& writes, ImageMetadata& out,
                      std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    error = "the image cannot be read again";
    return false;
  }
  const uint64_t fileSize = uint64_t(st.st_size);
  uint64_t size = fileSize;
  // The size is followed write by write: a file of 1000 bytes with 200 bytes written at 900 grows
  // to 1100, while a write that carries a new file size sets exactly that.
  for (const MetadataWrite& w : writes)
    size = w.newFileSize ? *w.newFileSize : std::max<uint64_t>(size, w.offset + w.after.size());
  const ByteReader read = [&](uint64_t offset, uint8_t* bytes, size_t length) {
    // Compared by subtraction so that offset + length cannot wrap round; the first test keeps size
    // - offset from going below zero.
    if (offset > size || length > size - offset) return false;
    // Bytes beyond the present file but within the new size read as zero unless a write covers
    // them.
    std::memset(bytes, 0, length);
    if (offset < fileSize) {
      const size_t inFile = size_t(std::min<uint64_t>(length, fileSize - offset));
      if (!ReadFully(fd, bytes, inFile, offset)) return false;
    }
    // Copies the overlap of each write with the range asked for, a later write covering an earlier
    // one. For 512 bytes read at 1024 and a write of 100 bytes at 1500, begin is 1500 and end
    // 1536, so 36 bytes land at index 476.
    for (const MetadataWrite& w : writes) {
      const uint64_t begin = std::max<uint64_t>(offset, w.offset);
      const uint64_t end = std::min<uint64_t>(offset + length, w.offset + w.after.size());
      if (begin < end) std::memcpy(bytes + (begin - offset), w.after.data() + (begin - w.offset), size_t(end - begin));
    }
    return true;
  };
  const bool ok = ProbeImage(read, size, out, error);
  close(fd);
  return ok;
}

// Holds what is the same for all candidates of one drive. Each call of Try builds its own
// Candidate and puts the attached disk back before returning, so one candidate's changes do not
// reach the next.
struct Run {
  uint8_t drive;
  int slot;
  bool logical;
  std::string chainProblem;  // with --logical: why the chain cannot be rewritten

  // Runs the change over an overlay of the drive and reads the disk back from it.
  Candidate Try(int operation, uint16_t heads, uint16_t sectors) {
    Candidate c;
    c.operation = operation;
    // Operation 7 is taken as 255 heads and 63 sectors, whatever the caller passed.
    const bool allLba = operation == 7;
    c.heads = allLba ? 255 : heads;
    c.sectors = allLba ? 63 : sectors;
    pc::Machine& m = pc::M();
    pc::AttachedDisk& attached = m.disks[size_t(slot)];
    // Ownership moves out of the slot for the length of the trial and returns at the end. The raw
    // pointer changed is valid only while the slot holds the overlay.
    std::unique_ptr<pc::Disk> original = std::move(attached.disk);
    auto overlay = std::make_unique<OverlayDisk>(std::make_unique<BorrowedDisk>(original.get()));
    OverlayDisk* changed = overlay.get();
    attached.disk = std::move(overlay);

    if (!chainProblem.empty()) {
      c.refused = chainProblem + ", so --logical cannot rewrite it";
    } else {
      // Operation 0 stands for a geometry outside the menu. It borrows entry 1: the keys choose
      // operation 1, OperationFor receives the wanted heads and sectors inside the run, and the
      // saved table entry is put back afterwards.
      PlannedKeys keys(slot, operation == 0 ? 1 : operation);
      pc::KeySource* previous = m.keySource;
      m.keys.clear();
      m.keySource = &keys;
      // Each run starts with the DOS memory the first had: a run keeps its blocks to its end.
      const uint16_t arena = m.arenaNext;
      const size_t heap = m.heapLeft;
      const control::OperationGeometry first = control::OperationTable[1];
      const int code = RunProgram([&] {
        if (operation == 0) OperationFor(heads, sectors);
      });
      m.arenaNext = arena;
      m.heapLeft = heap;
      control::OperationTable[1] = first;
      // keys is local to this block, so the machine must not go on pointing to it.
      m.keySource = previous;
      // Copied before the streams are cleared, since a refusal quotes its last line; clearing
      // keeps this run's output out of the next candidate's.
      const std::string err = m.streams[1].captured;
      for (pc::StreamState& s : m.streams) s.captured.clear();
      // Taken before any chain rewrite, so sector0 tells whether the program itself changed sector
      // 0.
      const std::vector<SectorChange> writes = changed->Changes();
      const bool sector0 = std::any_of(writes.begin(), writes.end(), [](const SectorChange& w) { return w.lba == 0; });
      // A planning error explains a refusal best, so it is tested first. Exit codes 0 and 255 are
      // both accepted, but only if the run changed something. A chain rewrite that fails adds a
      // note and does not refuse the candidate.
      if (!keys.error.empty()) {
        c.refused = keys.error;
      } else if ((code != 0 && code != 255) || writes.empty()) {
        c.refused = "the program ends with exit code " + std::to_string(code) + LastLine(err);
      } else if (logical && sector0) {
        std::string error;
        if (!RewriteChains(drive, c.heads, c.sectors, allLba, error))
          c.state.notes.push_back("the logical partitions are not all rewritten: " + error);
      }
      if (c.refused.empty()) {
        // As a run writes them: a sector that already holds its new bytes is not written.
        for (const SectorChange& w : changed->Changes())
          if (w.after != w.before) c.written.push_back(w.lba);
        // ReadDiskState replaces the whole state, so notes made earlier are set aside and added
        // again. The read has to happen while the overlay is still attached, or it would show the
        // unchanged disk.
        const std::vector<std::string> notes = c.state.notes;
        c.state = report::ReadDiskState(drive);
        c.state.notes.insert(c.state.notes.end(), notes.begin(), notes.end());
        FollowMetadata(original.get(), sector0, c);
      }
    }
    attached.disk = std::move(original);
    return c;
  }

  // Gives the last line that is not blank, in brackets after a blank: "start\nbad disk\r\n"
  // becomes " (bad disk)". Text without such a line gives an empty string, so the refusal ends
  // with the exit code.
  static std::string LastLine(const std::string& text) {
    size_t end = text.find_last_not_of("\r\n ");
    if (end == std::string::npos) return "";
    const size_t begin = text.find_last_of('\n', end);
    return " (" + text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1)) + ")";
  }

  // The image's metadata follows a change of sector 0, as at the end of a real run; a change
  // the metadata cannot follow writes nothing.
  void FollowMetadata(pc::Disk* disk, bool sector0, Candidate& c) {
    const NbdDisk* image = FindDisk<NbdDisk>(disk);
    if (image == nullptr) return;
    TakeMetadata(image->Metadata(), c.state);
    // The present metadata already taken stands when sector 0 is unchanged or the image is raw.
    if (!sector0 || image->Metadata().format == ImageFormat::Raw) return;
    std::vector<MetadataWrite> writes;
    MetadataGeometry geometry;
    std::string error;
    if (!image->PlanMetadata(c.state.sector0.data(), {c.heads, c.sectors}, writes, geometry, error)) {
      c.refused = "the image's metadata geometry could not follow the change (" + error + ")";
      c.written.clear();
      return;
    }
    ImageMetadata after;
    // Without planned writes, or when the probe fails, the state keeps the metadata taken above.
    if (!writes.empty() && ProbeAfterWrites(image->Path(), writes, after, error)) TakeMetadata(after, c.state);
  }
};

}  // namespace

bool AdviceFamilies(const Options& options, std::vector<report::FamilyChoice>& out, std::string& error) {
  if (options.biosFamilies.empty()) {
    out = report::AllFamilies();
    return true;
  }
  return report::ParseFamilies(options.biosFamilies, out, error);
}

report::DiskAdvice AdviseDrive(uint8_t drive, const std::vector<report::FamilyChoice>& families, bool logical,
                               uint16_t targetHeads, uint16_t targetSectors) {
  const int slot = drive - pc::kFirstDrive;
  DiskState now = report::ReadDiskState(drive);
  if (const NbdDisk* image = FindDisk<NbdDisk>(pc::AttachedDiskAt(drive))) TakeMetadata(image->Metadata(), now);
  Run run{drive, slot, logical, ""};
  // Walked once, before any candidate runs; a problem found here makes Try refuse each candidate
  // without starting the program.
  if (logical) run.chainProblem = WalkChains(drive).problem;
  std::vector<Candidate> candidates;
  // The menu's changes, then the geometries it lacks: LBA-assist's for the size, the target.
  std::vector<std::pair<uint16_t, uint16_t>> tried;
  for (int op = 1; op <= 7; ++op) {
    // Try restores entry 1 after each run, so the table read here still holds the menu's own
    // values.
    const control::OperationGeometry& g = control::OperationTable[op];
    candidates.push_back(run.Try(op, g.heads, g.sectors));
    tried.emplace_back(g.heads, g.sectors);
  }
  // Zero heads means no geometry was given, as with the default target. A pair already tried is
  // skipped, so a target equal to the LBA-assist geometry is run once.
  const auto extra = [&](uint16_t heads, uint16_t sectors) {
    if (heads == 0 || std::find(tried.begin(), tried.end(), std::make_pair(heads, sectors)) != tried.end()) return;
    candidates.push_back(run.Try(0, heads, sectors));
    tried.emplace_back(heads, sectors);
  };
  extra(uint16_t(report::LbaAssistHeads(now.totalSectors)), 63);
  extra(targetHeads, targetSectors);

  report::DiskAdvice advice = report::Advise(drive, now, std::move(candidates), families);
  // The origin is looked up by slot, while the disk functions above take the drive number; slot is
  // that number less kFirstDrive.
  const DriveOrigin& origin = OriginOf(slot);
  advice.path = origin.kind == DriveKind::Demo ? "" : origin.path;
  advice.kind = DriveKindName(origin.kind);
  advice.format = origin.format;
  advice.logical = logical;
  // Another program that may write the image while it is read, as --check says too.
  const std::string conflict = QemuWriteConflict(origin.qemuUse, origin.path);
  if (!conflict.empty())
    advice.notes.push_back("'" + origin.path + "' " + conflict +
                           ": what is read may change meanwhile, and a change would be refused");
  // Counted on the state before any change, as now is not touched by the trials.
  const int logicals = int(std::count_if(now.partitions.begin(), now.partitions.end(),
                                         [](const report::PartitionBytes& p) { return p.logical; }));
  if (logicals > 0 && !logical)
    advice.notes.push_back(std::to_string(logicals) + (logicals == 1 ? " logical partition keeps" : " logical partitions keep") +
                           " the old geometry in every change tried, as without --logical; --advise --logical carries "
                           "the changes through the EBR chains");
  return advice;
}

int RunAdvice(const Options& options) {
  std::vector<report::FamilyChoice> families;
  std::string error;
  if (!AdviceFamilies(options, families, error)) {
    std::fprintf(stderr, "pivlorn: %s\n", error.c_str());
    return 2;
  }
  std::vector<report::DiskAdvice> disks;
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    const uint8_t drive = uint8_t(pc::kFirstDrive + slot);
    // Slots without a disk are left out of the report and of the exit code.
    if (pc::AttachedDiskAt(drive) == nullptr) continue;
    disks.push_back(AdviseDrive(drive, families, options.logical, options.targetHeads, options.targetSectors));
  }
  // Formatted after the last disk is done, so the report goes out in one piece.
  const std::string text = options.json ? report::AdviceJson(disks, families) : report::AdviceText(disks, families);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return report::AdviceExitCode(disks);
}

}  // namespace host
