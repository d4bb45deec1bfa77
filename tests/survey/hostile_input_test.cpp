// Hostile disks through the drive scan and the partition listing: random and half-structured
// sector 0 and EBR bytes, sizes from nothing to 2^33 sectors, odd sector sizes and every kind
// of failure the BIOS can report. Each outcome must be the defined list line or result, every
// text buffer must stay terminated inside its size, and nothing may crash or hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/switches.h"
#include "control/status_listing.h"
#include "partition/partition_listing.h"
#include "partition/partition_table.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"
#include "support/random.h"
#include "survey/classify.h"
#include "survey/drive_table.h"
#include "ui/pull_down.h"

namespace {

using testsupport::PutLe32;

using testsupport::Rng;

constexpr uint8_t kFirstDrive = 0x80;
// Nine of the thirteen entries are 512, because a disk with another sector size is never listed
// and would leave the partition code untested.
constexpr uint16_t kSectorSizes[] = {512, 512, 512, 512, 512, 512, 512, 512, 512, 520, 1024, 4096, 8192};
// The types 05h, 0Fh and 85h stand here twice, which makes extended partitions and thus EBR chains
// more frequent.
constexpr uint8_t kTypes[] = {0x00, 0x05, 0x0F, 0x85, 0x1F, 0x05, 0x0F, 0x85, 0x07, 0x0B,
                              0x0C, 0x0E, 0x06, 0x01, 0x83, 0xEE, 0xC5, 0x42, 0xFF, 0x09};
// Contains 0 on purpose: a call can fail and still report the status of success.
constexpr uint8_t kStatuses[] = {0x00, 0x01, 0x04, 0x20, 0x80, 0xAA, 0xBB, 0xFF};
// Texts that the sector classification searches for, so that random sectors also reach its less
// common branches.
const char* const kMarkers[] = {"GRUB", "LILO", "MBM ", "NEC ", "IPL1", "EFI PART",
                                "Apple", "FAT3", "NTLD", "FAT "};

// One disk of a scenario: its size, sector size, contents and injected failures.
struct DiskPlan {
  // A plan is plain data, built before the child process starts, so the parent can still describe
  // the disks after a crash. Sectors absent from the contents are left as the new disk has them.
  uint64_t sectors = 0;
  uint16_t bytesPerSector = 512;
  std::optional<pc::LegacyGeometry> geometry;  // nullopt: derived from sector 0 at attach
  std::map<uint64_t, std::vector<uint8_t>> contents;
  std::optional<uint8_t> failExtended, failLegacy;
  // Keyed by LBA in ascending order; ExpectedOutcome relies on the first element being the lowest
  // failing sector.
  std::map<uint64_t, uint8_t> failReads;
  // A disk that goes bad after the scan: 1 48h fails, 2 08h fails, 3 sector 0 unreadable.
  int lateFailure = 0;
  uint8_t lateStatus = 0;
};
using Scenario = std::array<std::optional<DiskPlan>, survey::kDriveSlots>;

// Picks 13 to 15 replace the zeros at the end of the table by a random size below 2^24 + 3, a
// random one of up to about 2^33, and 400000h sectors, which are 2 GiB. The random sizes start at
// 4, the least that the scan can read.
uint64_t RandomSize(Rng& rng) {
  const uint64_t sizes[] = {0,           1,           2,           3,
                            4,           5,           63,          2048,
                            0x100000,    0xFFFFFFFFu, 1ull << 32,  (1ull << 32) + 1,
                            1ull << 33,  0,           0,           0};
  const uint32_t pick = rng.Below(std::size(sizes));
  if (pick == 13) return 4 + rng.Below(0xFFFFFF);
  if (pick == 14) return 4 + (rng.Next() % (1ull << 33));
  if (pick == 15) return 0x400000;
  if (pick < 4 && rng.Chance(50)) return 0x400000;  // fewer tiny disks, more that get listed
  return sizes[pick];
}

// An LBA near the interesting places: the start, the end of the disk, past it, the 32-bit top.
uint32_t RandomLba(Rng& rng, uint64_t sectors) {
  // The result is cut to the 32 bits of a table field. On a disk of 2^32 sectors, the first LBA
  // past the end therefore becomes 0.
  switch (rng.Below(9)) {
    case 0: return 0;
    case 1: return 1 + rng.Below(63);
    case 2: return uint32_t(sectors > 0 ? sectors - 1 : 0);
    case 3: return uint32_t(sectors);
    case 4: return uint32_t(sectors + rng.Below(100000));
    case 5: return 0xFFFFFFFFu;
    case 6: return 0xFFFFFFFFu - rng.Below(64);
    case 7: return uint32_t(rng.Next());
    // Lands between LBA 63 and the last sector. The cap keeps the range small enough for a 32-bit
    // random number on the huge disks.
    default: return sectors > 64 ? uint32_t(63 + rng.Below(std::min<uint64_t>(sectors - 63, 0x7FFFFFFF))) : 63;
  }
}

// The sum of start and count is what is under attack here. For start 2048, case 4 gives FFFFF800h,
// a sum of exactly 2^32, and case 5 gives FFFFF801h or more, whose sum is 1 or more after the
// wrap. For start 0, case 4 comes out as 0.
uint32_t RandomCount(Rng& rng, uint32_t start, uint64_t sectors) {
  switch (rng.Below(7)) {
    case 0: return 0;
    case 1: return 1 + rng.Below(4096);
    case 2: return uint32_t(sectors > start ? sectors - start : 1);
    case 3: return 0xFFFFFFFFu;
    case 4: return uint32_t(0x100000000ull - start);  // ends exactly at 2^32: the carry form
    case 5: return uint32_t(0x100000000ull - start + 1 + rng.Below(100));  // wraps around
    default: return uint32_t(rng.Next());
  }
}

void PutEntryBytes(uint8_t* entry, Rng& rng, uint8_t type, uint32_t start, uint32_t count) {
  entry[0] = rng.Chance(30) ? 0x80 : rng.Chance(20) ? uint8_t(rng.Next()) : 0;
  if (rng.Chance(40)) {
    // The bytes FE FF FF stand for head 254, sector 63 and cylinder 1023, the usual filling for
    // places that CHS cannot express.
    entry[1] = 254;
    entry[2] = entry[3] = 0xFF;
    entry[5] = 254;
    entry[6] = entry[7] = 0xFF;
  } else {
    // Index 4 is left out because it holds the type, which is set below.
    for (int i : {1, 2, 3, 5, 6, 7}) entry[i] = uint8_t(rng.Next());
  }
  entry[4] = type;
  PutLe32(entry + 8, start);
  PutLe32(entry + 12, count);
}

// The size must be at least 512. The signature stays at 510 in larger sectors too, and does not
// move to their end.
std::vector<uint8_t> SignedSector(uint16_t size, bool signature) {
  std::vector<uint8_t> sector(size, 0);
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

// Drops a sector beyond the end of the disk without a word, so callers may plan chains that leave
// the disk. A second write to the same LBA replaces the first.
void PutIfInside(DiskPlan& plan, uint64_t lba, std::vector<uint8_t> bytes) {
  if (lba < plan.sectors) plan.contents[lba] = std::move(bytes);
}

// An EBR chain from base: links forward, then an ending of some hostile kind.
void BuildChain(Rng& rng, DiskPlan& plan, uint32_t base, std::vector<uint32_t>& ebrs) {
  // Several lengths lie close to 35, the greatest number of logical partitions the listing takes,
  // so that the list is tested just below, at and above its limit.
  const uint32_t lengths[] = {1, 2, 3, 5, 10, 34, 35, 36, 40, 45, 60};
  const uint32_t links = rng.Chance(80) ? rng.Pick(lengths) : rng.Below(50);
  // Offsets from the first EBR, each 1 to 4096 sectors after the one before. The list starts with
  // the first EBR itself at 0.
  std::vector<uint32_t> offsets{0};
  for (uint32_t i = 1; i < links; ++i) offsets.push_back(offsets.back() + 1 + rng.Below(4096));
  for (uint32_t i = 0; i < links; ++i) {
    // A 32-bit sum, which may wrap around for a base near the top; the resulting sector is kept if
    // it lies on the disk.
    const uint32_t e = base + offsets[i];
    std::vector<uint8_t> ebr = SignedSector(plan.bytesPerSector, !rng.Chance(3));
    if (rng.Chance(10))
      for (size_t b = 0; b < 446; ++b) ebr[b] = uint8_t(rng.Next());
    // The start of the logical partition, counted from its own EBR. A value of 0 would put the
    // partition on top of the EBR.
    const uint32_t rel = rng.Chance(4) ? 0 : rng.Chance(70) ? 1 + rng.Below(63) : uint32_t(rng.Next());
    PutEntryBytes(&ebr[446], rng, rng.Pick(kTypes), rel, RandomCount(rng, rel, plan.sectors));
    uint32_t next = 0;
    if (i + 1 < links) {
      // Links are counted from the base of the chain and not from the EBR that holds them. With
      // base 2048 and offsets 0, 10 and 25, the second EBR at 2058 links to the third with 25.
      next = offsets[i + 1];
    } else {
      switch (rng.Below(7)) {
        case 0: next = 0; break;                                         // a proper end
        case 1: next = offsets[i]; break;                                // a link to itself
        case 2: next = offsets[rng.Below(i + 1)]; break;                 // a loop back
        case 3: next = uint32_t(plan.sectors - base + rng.Below(1000)); break;  // past the end
        // The sum with the base is exactly 2^32: for base 2048 the field is FFFFF800h, and the
        // 32-bit address becomes 0, the partition table itself. The next case lands on sectors 1
        // to 8.
        case 4: next = uint32_t(0x100000000ull - base); break;           // wraps to sector 0
        case 5: next = uint32_t(0x100000000ull - base + 1 + rng.Below(8)); break;
        default: next = uint32_t(rng.Next()); break;
      }
    }
    // The type is drawn from the whole list, so a link may carry a type that is not an extended
    // one.
    PutEntryBytes(&ebr[462], rng, rng.Pick(kTypes), next, uint32_t(rng.Next()));
    if (rng.Chance(10)) PutEntryBytes(&ebr[478], rng, rng.Pick(kTypes), uint32_t(rng.Next()), 1);
    // Recorded even when the EBR lies outside the disk; RandomDisk picks from this list when it
    // places read failures.
    ebrs.push_back(e);
    PutIfInside(plan, e, std::move(ebr));
  }
}

// The plan depends on nothing but the generator, so one seed gives the same disk again. Adding or
// moving a draw changes all that follows it, and with it the disks of the known seeds.
DiskPlan RandomDisk(Rng& rng) {
  DiskPlan plan;
  plan.sectors = RandomSize(rng);
  plan.bytesPerSector = rng.Pick(kSectorSizes);
  if (!rng.Chance(30)) {
    // Zero sectors per track and 256 heads are possible here. CheckListLine works out how such
    // values must appear.
    plan.geometry = pc::LegacyGeometry{uint16_t(1 + rng.Below(1024)), uint16_t(1 + rng.Below(256)),
                                       uint16_t(rng.Below(64))};
  }

  std::vector<uint8_t> sector0 = SignedSector(plan.bytesPerSector, rng.Chance(85));
  std::vector<uint32_t> ebrs;
  // Noise and an empty sector have one chance in five each; the other three go to partition
  // tables.
  switch (rng.Below(5)) {
    case 0:  // noise, signature or not
      for (auto& b : sector0) b = uint8_t(rng.Next());
      if (rng.Chance(50)) {
        sector0[510] = 0x55;
        sector0[511] = 0xAA;
      }
      break;
    case 1:  // nothing but zeros (and perhaps the signature)
      break;
    default:  // a partition table of hostile entries
      if (rng.Chance(50))
        for (size_t b = 0; b < 446; ++b) sector0[b] = uint8_t(rng.Next());
      for (int slot = 0; slot < 4; ++slot) {
        if (rng.Chance(20)) continue;
        const uint8_t type = rng.Pick(kTypes);
        uint32_t start = RandomLba(rng, plan.sectors);
        // Most extended entries lead into the disk, so that their chains are walked.
        if (partition::IsExtendedType(type) && plan.sectors > 64 && rng.Chance(70))
          start = 1 + rng.Below(std::min<uint64_t>(plan.sectors - 1, 0xFFFFFFFFu));
        PutEntryBytes(&sector0[446 + 16 * slot], rng, type, start, RandomCount(rng, start, plan.sectors));
        // Up to four chains are laid on the same disk and share one list of EBRs. Where they
        // cross, the sector written last stays.
        if (partition::IsExtendedType(type) && rng.Chance(85)) BuildChain(rng, plan, start, ebrs);
      }
      break;
  }
  if (rng.Chance(15)) {  // a marker of some other format somewhere in sectors 0-1
    const char* marker = rng.Pick(kMarkers);
    // Below 1016, so the longest marker, of eight characters, still ends within the first 1024
    // bytes.
    const size_t at = rng.Below(1024 - 8);
    // A position past the end of a 512-byte sector is dropped, and a marker crossing the end is
    // cut to the bytes that fit.
    if (at < sector0.size()) std::memcpy(&sector0[at], marker, std::min(std::strlen(marker), sector0.size() - at));
  }
  PutIfInside(plan, 0, std::move(sector0));
  // Sectors 1 to 3 complete the four that the scan reads in one call. Writing them last may
  // replace an EBR placed there by a chain.
  for (uint64_t lba = 1; lba < 4; ++lba) {
    if (!rng.Chance(20)) continue;
    std::vector<uint8_t> sector(plan.bytesPerSector);
    for (auto& b : sector) b = uint8_t(rng.Next());
    // Both texts are copied with a fixed length of eight, since the second one consists of zeros
    // and has no length by strlen.
    if (rng.Chance(30)) std::memcpy(sector.data(), rng.Chance(50) ? "EFI PART" : "\0\0\0\0\0\0\0\0", 8);
    PutIfInside(plan, lba, std::move(sector));
  }

  if (rng.Chance(8)) plan.failExtended = rng.Pick(kStatuses);
  if (rng.Chance(8)) plan.failLegacy = rng.Pick(kStatuses);
  const int failures = rng.Chance(25) ? 1 + int(rng.Below(3)) : 0;
  for (int i = 0; i < failures; ++i) {
    uint64_t lba = rng.Below(4);
    // More than half of the failures go to an EBR if there is one, so that the listing meets them
    // after the scan has succeeded. A repeated LBA replaces the status and leaves fewer failures
    // than drawn.
    if (!ebrs.empty() && rng.Chance(60)) lba = ebrs[rng.Below(ebrs.size())];
    plan.failReads[lba] = rng.Pick(kStatuses);
  }
  if (rng.Chance(10)) {
    plan.lateFailure = 1 + int(rng.Below(3));
    plan.lateStatus = rng.Pick(kStatuses);
  }
  return plan;
}

// Fills about three of four slots and leaves the others without a disk. The seed alone determines
// the result, so the number in a failure message is enough to repeat it.
Scenario RandomScenario(uint64_t seed) {
  Rng rng(seed);
  Scenario scenario;
  for (auto& slot : scenario)
    if (rng.Chance(75)) slot = RandomDisk(rng);
  return scenario;
}

// The child's machine: English texts or the DOS/V ones, the type names, a screen save buffer.
void PrepareMachine(bool japanese = false) {
  // Call recording is turned off, as these runs make a great many calls and check none of them.
  pc::M().trace = false;
  common::Catalogue = common::EnglishCatalogue;
  if (japanese) {
    pc::M().biosType = pc::BiosTypeAnswer::Japanese;
    pc::M().leadBytes = pc::LeadByteAnswer::Table;
    common::ApplyJapaneseCatalogue();
  }
  common::DisplayMode = 0;
  uint16_t segment = 0;
  if (pc::DosAllocate(1024, segment)) common::ScreenSaveBuffer = pc::Far{segment, 0};
  // Prepared only if it is still unprepared: a second preparation would end the process with an
  // internal error.
  if (survey::DriveTable[0].listLine == nullptr) survey::InitDriveTable();
}

void Attach(uint8_t drive, const DiskPlan& plan) {
  auto disk = std::make_unique<host::MemoryDisk>(plan.sectors, plan.bytesPerSector);
  // The contents go in before the disk is attached, because a plan without a geometry has one
  // derived from sector 0 at that moment.
  for (const auto& [lba, bytes] : plan.contents) disk->Put(lba, bytes.data(), bytes.size());
  if (plan.failExtended) disk->FailExtendedQuery(*plan.failExtended);
  if (plan.failLegacy) disk->FailLegacyQuery(*plan.failLegacy);
  for (const auto& [lba, status] : plan.failReads) disk->FailReadAt(lba, status);
  // Ownership passes to the machine here. Later changes to the disk have to go through
  // AttachedDiskAt.
  pc::AttachDisk(drive, std::move(disk), plan.geometry);
}

enum class ScanOutcome { Inaccessible, IoError, Usable };

// What the scan must make of a disk. A failed read is an I/O error whatever its status byte.
ScanOutcome ExpectedOutcome(const DiskPlan* plan) {
  // The order of the tests follows that of the scan. Both queries come before any read, so a disk
  // that fails a query is inaccessible whatever its sectors hold.
  if (plan == nullptr || plan->failExtended || plan->failLegacy) return ScanOutcome::Inaccessible;
  // Four sectors that would not fit the 16 KiB SectorBuffer are not read at all.
  if (uint32_t(plan->bytesPerSector) * 4 > 16384) return ScanOutcome::Inaccessible;
  // The scan reads four sectors at once, so a smaller disk fails the read. This holds for
  // 4096-byte sectors too, which otherwise count as inaccessible.
  if (plan->sectors < 4) return ScanOutcome::IoError;
  // The memory disk reports the failure of the lowest failing sector of the four.
  const auto first = plan->failReads.begin();
  if (first != plan->failReads.end() && first->first < 4) return ScanOutcome::IoError;
  // Comes after the read failures on purpose: an unsuitable size counts only once the read has
  // succeeded.
  if (plan->bytesPerSector != 512) return ScanOutcome::Inaccessible;
  return ScanOutcome::Usable;
}

// The separate declaration carries the attribute that lets the compiler check the arguments
// against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // A text longer than 255 characters is cut to fit.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Looks no further than the given size, so it can be used on a buffer that has lost its closing
// zero.
bool Terminated(const char* buffer, size_t size) { return std::memchr(buffer, 0, size) != nullptr; }

// The list line of slot k, checked field by field against the disk (the kind label excepted).
void CheckListLine(int k, const DiskPlan* plan, std::string& faults) {
  const survey::DriveSlot& slot = survey::DriveTable[k];
  const unsigned drive = kFirstDrive + unsigned(k);
  // Has to come before the line is made into a string, which would otherwise read on past the
  // buffer.
  if (!Terminated(slot.listLine, survey::kListLineSize)) {
    faults += Format("slot %d: list line not terminated within 128 bytes\n", k);
    return;
  }
  const std::string line = slot.listLine;
  const ScanOutcome outcome = ExpectedOutcome(plan);
  if (outcome != ScanOutcome::Usable) {
    const std::string expected =
        Format(" DiskDrive[%2X]   !!! %s !!!", drive,
               outcome == ScanOutcome::IoError ? "MBR I/O error" : "Inaccessible");
    if (line != expected) faults += Format("slot %d: \"%s\", expected \"%s\"\n", k, line.c_str(), expected.c_str());
    if (slot.driveNumber != -1) faults += Format("slot %d: drive number %d for an unusable disk\n", k, int(slot.driveNumber));
    if (slot.itemState != ui::ItemUnavailable) faults += Format("slot %d: item state %u\n", k, unsigned(slot.itemState));
    return;
  }
  if (slot.driveNumber != int16_t(drive)) faults += Format("slot %d: drive number %d\n", k, int(slot.driveNumber));
  const uint64_t total = plan->sectors;
  // Taken from the machine and not from the plan, since the plan may have left the geometry to be
  // derived.
  const pc::LegacyGeometry g = pc::LegacyGeometryOf(uint8_t(drive));
  // The BIOS reports the highest cylinder number in ten bits: 1024 becomes 1023 and is shown as
  // 1024 again, while 0 cylinders are shown as 1. Heads go the same way through eight bits, and
  // the sector count keeps its low six bits.
  const int cylinders = (g.cylinders > 0 ? (g.cylinders - 1) & 0x3FF : 0) + 1;
  const int heads = uint8_t(g.heads > 0 ? g.heads - 1 : 0) + 1;
  const int sectors = g.sectors & 0x3F;
  // The precision 0 in the upper half prints nothing for a zero value, so a disk below 2^32
  // sectors gets two blanks there. One of 2^33 sectors gets " 2" before 00000000.
  const std::string head = Format(" DiskDrive[%2x]%8lu MB (%4lu GB)%2.0lX%8.8lX  ", drive,
                                  (unsigned long)(total >> 11), (unsigned long)(total >> 21),
                                  (unsigned long)(total >> 32), (unsigned long)uint32_t(total));
  const std::string tail = Format(" %4d/%3d/%2d, %d ", cylinders, heads, sectors, 512);
  std::string signature;
  // Read from the disk itself, because the shared SectorBuffer has been overwritten by the drives
  // scanned after this one.
  const std::vector<uint8_t> s0 =
      pc::AttachedDiskAt(uint8_t(drive)) != nullptr
          ? static_cast<host::MemoryDisk*>(pc::AttachedDiskAt(uint8_t(drive)))->Get(0, 512)
          : std::vector<uint8_t>(512, 0);
  if (s0[440] | s0[441] | s0[442] | s0[443])
    signature = Format("%2.2X%2.2X%2.2X%2.2X", unsigned(s0[440]), unsigned(s0[441]),
                       unsigned(s0[442]), unsigned(s0[443]));
  else
    signature = (slot.formatFlags & survey::FmtMbr) ? "        " : common::Catalogue.MsgNone;
  // The length is tested first, and the later comparisons depend on it: a shorter line would put
  // their positions outside the text. The four characters after the head are the kind label, which
  // is left unchecked.
  const bool shape = line.size() == head.size() + 4 + 1 + 8 + tail.size() &&
                     line.compare(0, head.size(), head) == 0 &&
                     line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                     line[head.size() + 4] == ' ' &&
                     line.compare(head.size() + 5, 8, signature) == 0;
  if (!shape)
    faults += Format("slot %d: \"%s\", expected \"%s<label> %s%s\"\n", k, line.c_str(), head.c_str(),
                     signature.c_str(), tail.c_str());
  const uint16_t state = (total >> 32) != 0 ? ui::ItemMarked : 0;
  if (slot.itemState != state) faults += Format("slot %d: item state %u\n", k, unsigned(slot.itemState));
}

// Called after the scan, after each listing and after the status listing, with the place named in
// the fault, so an overrun can be traced to the call that caused it.
void CheckSharedBuffers(const char* where, std::string& faults) {
  for (int i = 0; i < 4; ++i)
    if (!Terminated(partition::PrimaryLineBuffers[i], partition::kPrimaryLineSize))
      faults += Format("%s: primary line %d not terminated within 82 bytes\n", where, i);
  if (!Terminated(common::LineBuffer, common::kLineBufferSize))
    faults += Format("%s: LineBuffer not terminated within 172 bytes\n", where);
  const int count = partition::LogicalPartitionList.count;
  // The count is tested for being negative as well, since it is a signed number.
  if (count < 0 || count > partition::kMaxLogicalPartitions)
    faults += Format("%s: %d logical partitions recorded\n", where, count);
}

// Counts the prefix at the start of a line and not within one. A last line without a line feed is
// counted too; an empty text gives 0.
size_t CountLines(const std::string& text, const char* prefix) {
  size_t lines = 0;
  const size_t length = std::strlen(prefix);
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, length, prefix) == 0) ++lines;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// What the child hands back: filled by the body, sent when the child ends, however it ends.
std::string ChildReport;

// Scans the scenario's disks and lists every drive in every mode, with and without the title.
std::string RunScenario(const Scenario& scenario, bool japanese) {
  // The signal's default action ends the process, so an endless loop in a chain costs 30 seconds
  // at most.
  alarm(30);  // a hang ends the child, and the missing report fails the test
  PrepareMachine(japanese);
  for (int k = 0; k < survey::kDriveSlots; ++k)
    if (scenario[size_t(k)]) Attach(uint8_t(kFirstDrive + k), *scenario[size_t(k)]);

  std::string faults;
  // The lines are checked directly after the scan, while the disks still behave as ExpectedOutcome
  // assumes.
  survey::ScanDrives();
  for (int k = 0; k < survey::kDriveSlots; ++k)
    CheckListLine(k, scenario[size_t(k)] ? &*scenario[size_t(k)] : nullptr, faults);
  CheckSharedBuffers("scan", faults);

  // Disks that fail after the scan cannot be opened for their listing, which then prints nothing.
  std::array<bool, survey::kDriveSlots> unopenable{};
  for (int k = 0; k < survey::kDriveSlots; ++k) {
    const DiskPlan* plan = scenario[size_t(k)] ? &*scenario[size_t(k)] : nullptr;
    if (plan == nullptr || plan->lateFailure == 0) continue;
    // The cast holds because Attach puts nothing but MemoryDisk objects on the machine.
    auto* disk = static_cast<host::MemoryDisk*>(pc::AttachedDiskAt(uint8_t(kFirstDrive + k)));
    if (plan->lateFailure == 1) disk->FailExtendedQuery(plan->lateStatus);
    if (plan->lateFailure == 2) disk->FailLegacyQuery(plan->lateStatus);
    if (plan->lateFailure == 3) disk->FailReadAt(0, plan->lateStatus);
    unopenable[size_t(k)] = plan->lateFailure != 3 || plan->lateStatus != 0;
  }

  for (uint16_t mode = 0; mode < 4; ++mode) {
    common::DisplayMode = mode;
    // Flag 0 asks for the title line and -1 leaves it out; the title check below depends on this.
    for (int16_t flag : {int16_t(0), int16_t(-1)}) {
      for (int k = 0; k < survey::kDriveSlots; ++k) {
        const uint16_t drive = uint16_t(kFirstDrive + k);
        // A drive that cannot be opened shows a box waiting for a key. The keys are set anew for
        // each listing, so leftovers do not add up.
        pc::M().keys.assign(4, pc::kKeyEsc);
        // Emptied before each listing, so that the counts below concern one drive in one mode.
        pc::StreamOf(pc::Stream::Out).captured.clear();
        const int16_t printed = partition::ShowDrivePartitions(drive, flag);
        const std::string where = Format("mode %u flag %d drive %2X", unsigned(mode), int(flag), unsigned(drive));
        CheckSharedBuffers(where.c_str(), faults);

        const std::string& out = pc::StreamOf(pc::Stream::Out).captured;
        const bool usable = survey::DriveTable[k].driveNumber != -1;
        const bool listed = usable && !unopenable[size_t(k)] &&
                            (survey::DriveTable[k].formatFlags & survey::FmtMbr) != 0;
        // A disk with an empty table prints the "No partitions" line in place of partition lines,
        // and it counts as one in the reported number. A listed disk therefore reports 1 to 4.
        const size_t primaries = CountLines(out, "  Partition[") + CountLines(out, "    No partitions ");
        if (listed ? (printed < 1 || printed > 4) : printed != 0)
          faults += where + Format(": %d primary lines reported\n", int(printed));
        if (primaries != size_t(printed))
          faults += where + Format(": %zu primary lines printed, %d reported\n", primaries, int(printed));
        // Each of the four primary entries can start a chain, and one chain gives at most 35
        // lines, which makes 140 in all.
        if (CountLines(out, "    Logical") > 4u * partition::kMaxLogicalPartitions)
          faults += where + ": more logical lines than four chains can hold\n";
        if (!listed && CountLines(out, "    Logical") != 0) faults += where + ": logical lines for an unlisted disk\n";
        char title[64];
        std::snprintf(title, sizeof title, common::Catalogue.MsgTargetDrive, unsigned(drive));
        const bool titled = out.find(title) != std::string::npos;
        // The title is checked for usable drives: it must appear with flag 0 when the drive can be
        // opened, and must be absent otherwise.
        if (usable && titled != (flag == 0 && !unopenable[size_t(k)]))
          faults += where + ": title line shown wrongly\n";
        if (unopenable[size_t(k)] && !out.empty()) faults += where + ": output for a drive that failed to open\n";
      }
    }
  }
  common::DisplayMode = 0;
  // More keys than the twelve drives, for a status listing that goes over the whole table at once.
  pc::M().keys.assign(16, pc::kKeyEsc);
  control::PrintDriveStatus();
  CheckSharedBuffers("status listing", faults);
  // The first line shows that the run came to its end. Without it, an empty fault list could not
  // be told from a child that stopped early.
  return "done\n" + faults;
}

// Gives sizes and failures but not the sector contents, which can be had again from the seed.
std::string Describe(const Scenario& scenario) {
  std::string text;
  for (int k = 0; k < survey::kDriveSlots; ++k) {
    if (!scenario[size_t(k)]) continue;
    const DiskPlan& p = *scenario[size_t(k)];
    text += Format("  %2X: %llu sectors of %u bytes%s%s, %zu read failures, late failure %d\n",
                   unsigned(kFirstDrive + k), (unsigned long long)p.sectors, unsigned(p.bytesPerSector),
                   p.failExtended ? ", 48h fails" : "", p.failLegacy ? ", 08h fails" : "",
                   p.failReads.size(), p.lateFailure);
  }
  return text;
}

class HostileScanTest : public testsupport::MachineTest {};

// Even seeds run with the DOS/V texts.
TEST_F(HostileScanTest, RandomDisksScanAndListWithinBounds) {
  for (uint64_t seed = 1; seed <= 48; ++seed) {
    const Scenario scenario = RandomScenario(seed * 0x1000193u);
    const testsupport::ProcessResult result = testsupport::RunProcess(
        [&scenario, seed] { ChildReport = RunScenario(scenario, seed % 2 == 0); },
        [] { return ChildReport; });
    // Stops at the first child that did not finish, while faults found by a finished child are
    // reported for each seed in turn.
    ASSERT_EQ(result.report.substr(0, 5), "done\n")
        << "seed " << seed << ": the child crashed, hung or ended early (exit " << result.exitCode
        << ")\n" << Describe(scenario);
    EXPECT_EQ(result.report.substr(5), "") << "seed " << seed << "\n" << Describe(scenario);
    // The process must not have been ended by the program itself, as an internal error would do.
    EXPECT_FALSE(result.exited) << "seed " << seed << ": the run ended the process";
  }
}

// Exactly defined outcomes of tiny, huge and odd disks, and of each kind of BIOS failure.
struct ScanCase {
  // The status matters only when failure is not 0. The last field gives the exact line for an
  // unusable disk.
  const char* name;
  uint64_t sectors;
  uint16_t bytesPerSector;
  int failure;  // 0 none, 1 48h, 2 08h, 3 read of sector 0, 4 read of sector 3
  uint8_t status;
  const char* line;  // nullptr: a usable disk
};

TEST_F(HostileScanTest, SizesSectorSizesAndFailuresGiveTheirLines) {
  const ScanCase cases[] = {
      {"no sectors", 0, 512, 0, 0, " DiskDrive[80]   !!! MBR I/O error !!!"},
      {"one sector", 1, 512, 0, 0, " DiskDrive[80]   !!! MBR I/O error !!!"},
      {"three sectors", 3, 512, 0, 0, " DiskDrive[80]   !!! MBR I/O error !!!"},
      {"four sectors", 4, 512, 0, 0, nullptr},
      {"2^33 sectors", 1ull << 33, 512, 0, 0, nullptr},
      {"520-byte sectors", 1000, 520, 0, 0, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"1024-byte sectors", 1000, 1024, 0, 0, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"4096-byte sectors", 1000, 4096, 0, 0, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"4096-byte sectors, three of them", 3, 4096, 0, 0, " DiskDrive[80]   !!! MBR I/O error !!!"},
      {"8192-byte sectors", 1000, 8192, 0, 0, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"48h fails", 1000, 512, 1, 0x01, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"48h fails with status 0", 1000, 512, 1, 0x00, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"08h fails", 1000, 512, 2, 0xAA, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"08h fails with status 0", 1000, 512, 2, 0x00, " DiskDrive[80]   !!! Inaccessible !!!"},
      {"sector 0 unreadable", 1000, 512, 3, 0x20, " DiskDrive[80]   !!! MBR I/O error !!!"},
      {"sector 3 unreadable", 1000, 512, 4, 0xFF, " DiskDrive[80]   !!! MBR I/O error !!!"},
      {"sector 3 unreadable on 4096-byte sectors", 1000, 4096, 4, 0x04,
       " DiskDrive[80]   !!! MBR I/O error !!!"},
  };
  for (const ScanCase& c : cases) {
    DiskPlan plan;
    plan.sectors = c.sectors;
    plan.bytesPerSector = c.bytesPerSector;
    plan.geometry = pc::LegacyGeometry{1024, 255, 63};
    // One partition from sector 63 with 937 sectors, which ends exactly at the end of the
    // 1000-sector disks.
    std::vector<uint8_t> mbr = testsupport::MbrImage({{0x80, 1, 1, 0x07, 254, 0xFFFF, 63, 937}});
    // Larger sectors get zeros behind the 512 bytes of the table; nothing is cut, as no size in
    // the list is smaller.
    mbr.resize(c.bytesPerSector, 0);
    PutIfInside(plan, 0, mbr);
    if (c.failure == 1) plan.failExtended = c.status;
    if (c.failure == 2) plan.failLegacy = c.status;
    if (c.failure == 3) plan.failReads[0] = c.status;
    if (c.failure == 4) plan.failReads[3] = c.status;
    Scenario scenario;
    scenario[0] = plan;
    // The whole road runs, its bounds checked; the list line of the disk comes back.
    const testsupport::ProcessResult result = testsupport::RunProcess(
        [&scenario] {
          const std::string faults = RunScenario(scenario, false);
          // The list line goes in front of a separator, so that the report carries it together
          // with the faults of the whole run.
          ChildReport = std::string(survey::DriveTable[0].listLine) + "|" + faults;
        },
        [] { return ChildReport; });
    const std::string line = result.report.substr(0, result.report.find('|'));
    // Without a separator the whole report is taken as the line and the rest is empty, so a child
    // that ended early fails here.
    EXPECT_EQ(result.report.substr(line.size()), "|done\n") << c.name;
    if (c.line != nullptr) {
      EXPECT_EQ(line, c.line) << c.name;
    } else {
      EXPECT_EQ(line.substr(0, 14), " DiskDrive[80]") << c.name;
      EXPECT_EQ(line.find("!!!"), std::string::npos) << c.name;
    }
  }
}

// The EBR chain of one extended partition, as listed: how many logical lines each hostile
// chain gives. A loop may be followed until the list is full, never further.
struct ChainCase {
  // The two bounds are equal where the chain has a definite end. For loops they run from the
  // number of distinct EBRs to the full list of 35, since the listing may go round until it is
  // full.
  const char* name;
  uint32_t links;
  int ending;  // 0 end, 1 self link, 2 loop to the second EBR, 3 past the disk, 4 to sector 0,
               // 5 the last EBR without its signature, 6 the first start field 0
  size_t fewest, most;
};

TEST_F(HostileScanTest, HostileChainsListBoundedLogicalLines) {
  constexpr uint64_t kSectors = 0x400000;
  // The first EBR. The others follow at distances of 100 sectors, so the last of 45 lies at 2048 +
  // 44 * 100 = 6448, well within the disk.
  constexpr uint32_t kBase = 2048;
  const ChainCase cases[] = {
      {"three links ending", 3, 0, 3, 3},
      {"self link", 2, 1, 2, 35},
      {"loop back", 5, 2, 5, 35},
      {"link past the end of the disk", 4, 3, 4, 4},
      {"link wrapping to sector 0", 4, 4, 4, 35},
      {"unsigned last EBR", 4, 5, 3, 3},
      {"first start field 0", 3, 6, 0, 0},
      {"35 links", 35, 0, 35, 35},
      {"36 links", 36, 0, 35, 35},
      {"45 links", 45, 0, 35, 35},
      {"45 links and a loop", 45, 2, 35, 35},
  };
  // An EBR counts only if it is signed, so four links with an unsigned last one give 3 lines. A
  // start field of 0 in the first EBR stops the listing before any line, although two more EBRs
  // follow.
  for (const ChainCase& c : cases) {
    DiskPlan plan;
    plan.sectors = kSectors;
    plan.geometry = pc::LegacyGeometry{1024, 255, 63};
    PutIfInside(plan, 0, testsupport::MbrImage({{0, 254, 0xFFFF, 0x0F, 254, 0xFFFF, kBase, 0x100000}}));
    for (uint32_t i = 0; i < c.links; ++i) {
      const uint32_t e = kBase + 100 * i;
      const bool last = i + 1 == c.links;
      std::vector<uint8_t> ebr = testsupport::MbrImage(
          {{0, 254, 0xFFFF, 0x83, 254, 0xFFFF, (c.ending == 6 && i == 0) ? 0u : 63u, 37},
           {0, 254, 0xFFFF, 0x05, 254, 0xFFFF, 100 * (i + 1), 100}},
          !(last && c.ending == 5));
      if (last) {
        // Indexed by the ending, with links counted from kBase: 100 * i is the last EBR itself,
        // 100 is the second one, and kSectors leads 2048 sectors past the end. Endings 5 and 6
        // finish with 0, since their defect lies elsewhere.
        const uint32_t next[] = {0, 100 * i, 100, uint32_t(kSectors), uint32_t(0x100000000ull - kBase), 0, 0};
        // The start field of the second entry: 446 + 16 + 8 = 470.
        PutLe32(&ebr[470], next[c.ending]);
      }
      PutIfInside(plan, e, ebr);
    }
    Scenario scenario;
    scenario[0] = plan;
    const testsupport::ProcessResult result = testsupport::RunProcess(
        [&scenario] {
          alarm(30);
          PrepareMachine();
          Attach(kFirstDrive, *scenario[0]);
          // The listing works from the drive table, so the scan has to come first.
          survey::ScanDrives();
          pc::M().keys.assign(4, pc::kKeyEsc);
          partition::ShowDrivePartitions(kFirstDrive, -1);
          ChildReport = pc::StreamOf(pc::Stream::Out).captured;
        },
        [] { return ChildReport; });
    const size_t logical = CountLines(result.report, "    Logical");
    EXPECT_GE(logical, c.fewest) << c.name << "\n" << result.report;
    EXPECT_LE(logical, c.most) << c.name << "\n" << result.report;
    // The extended partition itself must be listed even when its chain gives no line.
    EXPECT_NE(result.report.find("  Partition[0]:"), std::string::npos) << c.name;
  }
}

}  // namespace

namespace {

// Intended: a read failing with status 0 is an I/O error, so drive 81h is never described by
// the sectors of drive 80h left in the buffer.
TEST_F(HostileScanTest, ReadFailureWithStatusZeroIsAnIoError) {
  Scenario scenario;
  for (int k = 0; k < 2; ++k) {
    DiskPlan plan;
    plan.sectors = 0x400000;
    plan.geometry = pc::LegacyGeometry{1024, 255, 63};
    std::vector<uint8_t> mbr = testsupport::MbrImage({{0, 254, 0xFFFF, 0x07, 254, 0xFFFF, 2048, 4096}});
    // The two disks differ in nothing but this signature, so a line for 81h made from the buffer
    // of 80h would show 11223344.
    const uint8_t signature[2][4] = {{0x11, 0x22, 0x33, 0x44}, {0x55, 0x66, 0x77, 0x88}};
    std::memcpy(&mbr[440], signature[k], 4);
    PutIfInside(plan, 0, mbr);
    scenario[size_t(k)] = plan;
  }
  // Changes the copy stored in the scenario, and with it the disk that the child attaches.
  scenario[1]->failReads[0] = 0x00;
  const testsupport::ProcessResult result = testsupport::RunProcess(
      [&scenario] {
        PrepareMachine();
        for (int k = 0; k < 2; ++k) Attach(uint8_t(kFirstDrive + k), *scenario[size_t(k)]);
        survey::ScanDrives();
        ChildReport = survey::DriveTable[1].listLine;
      },
      [] { return ChildReport; });
  EXPECT_EQ(result.report, " DiskDrive[81]   !!! MBR I/O error !!!");
}

}  // namespace
