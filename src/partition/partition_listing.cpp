/*
 * Lists the partitions of one drive as text, in cylinders, blocks, or start and end sectors as
 * common::DisplayMode asks. The drive is opened first, then the primary lines are formatted from
 * disk::SectorBuffer into PrimaryLineBuffers, and then shown, with the chain of an extended entry
 * walked and printed right after that entry's line. A disk without the MBR flag gets one line with
 * a reason instead. common::LineBuffer is shared scratch space, so text put there must be shown
 * before the next formatting step reuses it.
 */
#include "partition/partition_listing.h"

#include <cstring>

#include "common/messages.h"
#include "common/switches.h"
#include "disk/bios_disk.h"
#include "disk/geometry_math.h"
#include "partition/partition_table.h"
#include "pc/format.h"
#include "pc/streams.h"
#include "survey/classify.h"
#include "survey/drive_table.h"
#include "ui/screen.h"

namespace partition {

// Finished lines packed from index 0; a first character of zero marks an unused one, which
// ShowDrivePartitions passes over.
char PrimaryLineBuffers[4][kPrimaryLineSize];

void ResetPartitionListing() { std::memset(PrimaryLineBuffers, 0, sizeof PrimaryLineBuffers); }

namespace {

// Shown where a cylinder number or a boundary test would need a geometry of zero.
const char kNoGeometry[] = "?";

const char kUnformattedEnglish[] = "    Unformatted";
// "    " and the Japanese word for unformatted, in Shift-JIS.
const char kUnformattedJapanese[] =
    "    \x96\xa2\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67";

// Where both mode bits are set the cylinder form wins, since the lines and the header test it
// before the block form.
bool CylinderMode() { return (common::DisplayMode & common::CylinderDisplay) != 0; }
bool BlockMode() { return (common::DisplayMode & common::BlockDisplay) != 0; }

// Heads times sectors per track of the BIOS geometry, as a 16-bit product.
uint16_t HeadsTimesSectors() {
  // 255 heads and 63 sectors give 16065. A product of 65536 wraps to 0 and is then treated like a
  // missing geometry.
  return uint16_t(disk::DriveParameters.legacyHeads * disk::DriveParameters.legacySectors);
}

// hs must not be 0, which FormatLine checks first. lba is 64 bits wide because the end of a
// partition may not fit in 32. With hs 16065, sector 16065 is "OK" and sector 63 is "NG".
const char* BoundaryTest(uint64_t lba, uint16_t hs) { return lba % hs == 0 ? "OK" : "NG"; }

// Writes one primary line into line, which must hold kPrimaryLineSize characters. The cylinder
// form may use common::LineBuffer on the way, so a caller's text there does not survive.
void FormatLine(char* line, int16_t i, uint32_t mb, const PartitionEntry& entry,
                const char* marker) {
  const unsigned type = entry.type;
  const char* name = TypeNameTable[entry.type];
  if (CylinderMode()) {
    // The stored CHS start is shown unless its cylinder and sector bytes are both FF; then the
    // line is worked out from the LBA fields instead.
    if (entry.startCylSec != 0xFFFF) {
      pc::FormatText(common::LineBuffer, common::kLineBufferSize, "(C=%d ,H=%d ,S=%d)           ",
                     int(disk::CylinderOf(entry.startCylSec)), int(entry.startHead),
                     int(disk::SectorIndexOf(entry.startCylSec)));
      // The precision in %19.19s cuts the padded CHS text to exactly 19 columns, which keeps the
      // marker and type aligned.
      pc::FormatText(line, kPrimaryLineSize, "  Partition[%d]:%7lu MB, %19.19s [%s]  [%2.2X]=%s",
                     int(i), (unsigned long)mb, common::LineBuffer, marker, type, name);
      return;
    }
    const uint16_t hs = HeadsTimesSectors();
    // The true exclusive end: a partition may end past sector 2^32 - 1.
    const uint64_t end = uint64_t(entry.startLba) + entry.sectorCount;
    // Leaves before the divisions below; the "?" marks are padded to the widths of the values they
    // replace.
    if (hs == 0) {
      pc::FormatText(line, kPrimaryLineSize,
                     "  Partition[%d]:%7lu MB, %2s-%2s %6s~%6s [%s]  [%2.2X]=%s", int(i),
                     (unsigned long)mb, kNoGeometry, kNoGeometry, kNoGeometry, kNoGeometry, marker,
                     type, name);
      return;
    }
    // With hs 16065, a start of 16065 and a count of 16065, the end is 32130 and the line shows
    // cylinders 1~2.
    const uint32_t startCylinder = entry.startLba / hs;
    const uint64_t endCylinder = (end + 1) / hs;
    pc::FormatText(line, kPrimaryLineSize,
                   "  Partition[%d]:%7lu MB, %2s-%2s %6ld~%6ld [%s]  [%2.2X]=%s", int(i),
                   (unsigned long)mb, BoundaryTest(entry.startLba, hs), BoundaryTest(end, hs),
                   (long)startCylinder, (long)endCylinder, marker, type, name);
    return;
  }
  if (BlockMode()) {
    pc::FormatText(line, kPrimaryLineSize, "  Partition[%d]:%7lu MB, %8lX, %8lX  [%s]  [%2.2X]=%s",
                   int(i), (unsigned long)mb, (unsigned long)entry.startLba,
                   (unsigned long)entry.sectorCount, marker, type, name);
    return;
  }
  // Without a carry the exclusive end is printed with "-1" after it: start 800 and count 1000
  // (hex) read 800~1800-1. A sum of exactly 2^32 would be cut to 0 in that form, so it takes the
  // other branch.
  if (disk::AddCarries32(entry.startLba, entry.sectorCount) == 0) {
    pc::FormatText(line, kPrimaryLineSize, "  Partition[%d]:%7lu MB, %8lX~%8lX-1 [%s]  [%2.2X]=%s",
                   int(i), (unsigned long)mb, (unsigned long)entry.startLba,
                   (unsigned long)uint32_t(entry.startLba + entry.sectorCount), marker, type, name);
  } else {
    // The inclusive end; its digit 1 (2^32) only when that end is 2^32 or more, so an end at
    // sector FFFFFFFF reads " FFFFFFFF" in the same width.
    const uint64_t last = uint64_t(entry.startLba) + entry.sectorCount - 1;
    pc::FormatText(line, kPrimaryLineSize, "  Partition[%d]:%7lu MB, %8lX~%s%8lX  [%s]  [%2.2X]=%s",
                   int(i), (unsigned long)mb, (unsigned long)entry.startLba,
                   last > 0xFFFFFFFFu ? "1" : " ", (unsigned long)uint32_t(last), marker, type,
                   name);
  }
}

}  // namespace

int16_t FormatPrimaryLines() {
  // Clears what an earlier drive left, as fewer entries may be found this time.
  for (auto& buffer : PrimaryLineBuffers) buffer[0] = '\0';
  // Stays only when no entry is listed, since the first one found overwrites buffer 0; the return
  // value is then 0.
  pc::FormatText(PrimaryLineBuffers[0], kPrimaryLineSize, "%s", "    No partitions ");
  int16_t lines = 0;
  CompactPartitionTable(disk::SectorBuffer);
  for (int16_t i = 0; i < 4; ++i) {
    const PartitionEntry& entry = *EntryView[i];
    // Both must be zero to skip an entry: type 0 with a nonzero start is still listed.
    if (entry.startLba == 0 && entry.type == 0) continue;
    // The boot flag is tested first, so an extended entry that has it shows "A" and not "X".
    const char* marker = (entry.bootIndicator & 0x80) != 0 ? "A"
                         : IsExtendedType(entry.type)     ? "X"
                                                          : " ";
    const uint16_t bytesPerSector = disk::DriveParameters.bytesPerSector;
    const uint32_t mb =
        bytesPerSector != 0 ? disk::SectorsToMegabytes(bytesPerSector, uint64_t(entry.sectorCount))
                            : 0;
    // The number shown is the entry's index i, while the buffer is the next free one.
    FormatLine(PrimaryLineBuffers[lines], i, mb, entry, marker);
    ++lines;
  }
  return lines;
}

// Prints what the last WalkExtendedChain left in LogicalPartitionList, so that walk has to come
// first. The loop is bounded by the array size as well as by count.
void PrintLogicalLines() {
  const uint16_t hs = HeadsTimesSectors();
  const uint16_t sectors = disk::DriveParameters.legacySectors;
  const LogicalPartitionListRecord& list = LogicalPartitionList;
  for (int16_t i = 0; i < list.count && i < kMaxLogicalPartitions; ++i) {
    const LogicalPartition& r = list.records[i];
    // endLba is exclusive, so the difference is the sector count; 204800 sectors then give 100 MB.
    const uint32_t size = r.endLba - r.startLba;
    const uint32_t mb = size >> 11;
    const unsigned type = r.type;
    if (CylinderMode()) {
      const char* ebrTest = kNoGeometry;
      const char* startTest = kNoGeometry;
      const char* endTest = kNoGeometry;
      if (hs != 0) {
        // With 255 heads and 63 sectors, an EBR at 16065 is "CylOK" and a start at 16128 is
        // "TrkOK", being a multiple of 63 but not of 16065.
        ebrTest = r.ebrLba % hs == 0 ? "CylOK" : "CylNG";
        if (r.startLba % hs == 0)
          startTest = "CylOK";
        else if (sectors != 0)
          startTest = r.startLba % sectors == 0 ? "TrkOK" : "CylNG";
        endTest = r.endLba % hs == 0 ? "CylOK" : "CylNG";
      }
      pc::StreamPrintf(pc::Stream::Out,
                       "    Logical%2d  %7lu MB, EBR(%8.8lX)%s-->%s~%s, FSID[%2.2X]\n", int(i),
                       (unsigned long)mb, (unsigned long)r.ebrLba, ebrTest, startTest, endTest,
                       type);
    } else if (common::DisplayMode == common::BlockDisplay) {
      pc::StreamPrintf(pc::Stream::Out,
                       "    Logical%2d  %7lu MB, EBR(%8.8lX)-->%8.8lX, %8lX, FSID[%2.2X]\n", int(i),
                       (unsigned long)mb, (unsigned long)r.ebrLba, (unsigned long)r.startLba,
                       (unsigned long)size, type);
    } else {
      pc::StreamPrintf(pc::Stream::Out,
                       "    Logical%2d  %7lu MB, EBR(%8.8lX)-->%8.8lX~%8.8lX-1, FSID[%2.2X]\n",
                       int(i), (unsigned long)mb, (unsigned long)r.ebrLba,
                       (unsigned long)r.startLba, (unsigned long)r.endLba, type);
    }
  }
}

// Chooses the column titles in the same order of modes as FormatLine, so that they match the lines
// below.
void PrintListingHeader() {
  const char* column = CylinderMode() ? " Boundary   Cylinder "
                       : BlockMode()  ? "  Location   Blocks  "
                                      : "    Start ~ End      ";
  pc::FormatText(common::LineBuffer, common::kLineBufferSize, "%s%s%s", "DiskPartition   Capacity ",
                 column, " Boot  ID  FileSystem");
  ui::PutColourLine(common::LineBuffer, 0);
}

// Title and header (flag 0 only), then the primary lines, each extended one followed by the
// logical lines of its chain; or, for a disk without a listed partition table, its reason.
// A drive that cannot be opened again (its open has shown its own report) prints nothing.
int16_t ShowDrivePartitions(disk::DriveNumber drive, int16_t flag) {
  int16_t printed = 0;
  const char* unformatted = common::DetectDosV() ? kUnformattedJapanese : kUnformattedEnglish;
  const uint16_t flags = survey::FormatFlagsOf(drive);
  if (survey::OpenDrive(drive) != 0) return 0;
  // Has to follow the open and precede the loop below, which reads both the buffers and EntryView.
  // Its return value is not needed, as empty buffers are skipped.
  FormatPrimaryLines();
  if (flag == 0) {
    pc::FormatText(common::LineBuffer, common::kLineBufferSize, common::Catalogue.MsgTargetDrive,
                   unsigned(drive));
    ui::PutColourLine(common::LineBuffer, 0);
    PrintListingHeader();
  }
  if ((flags & survey::FmtMbr) != 0) {
    // Buffer i is paired with EntryView[i], which holds only while no skipped entry stands before
    // a listed one; FormatPrimaryLines compacts the table beforehand.
    for (int i = 0; i < 4; ++i) {
      if (PrimaryLineBuffers[i][0] != '\0') {
        ui::PutColourLine(PrimaryLineBuffers[i], 0);
        // The "No partitions" line counts here too; logical lines do not.
        ++printed;
      }
      if (IsExtendedType(EntryView[i]->type)) {
        // Emptied for each extended entry, so that the lines printed after it belong to its own
        // chain.
        LogicalPartitionList.count = 0;
        LogicalPartitionList.extendedBase = EntryView[i]->startLba;
        WalkExtendedChain(drive, LogicalPartitionList.extendedBase);
        PrintLogicalLines();
      }
    }
    return printed;
  }
  // Unformatted needs the flags to equal that value exactly; the others are single-bit tests where
  // the first match wins, so a disk with both the super floppy and GPT bits is reported as a super
  // floppy.
  const char* reason;
  if (flags == survey::FmtUnformatted)
    reason = unformatted;
  else if ((flags & survey::FmtSuperFloppy) != 0)
    reason = "    Super FD formatted ";
  else if ((flags & survey::FmtGpt) != 0)
    reason = "    GPT format ";
  else if ((flags & survey::FmtApple) != 0)
    reason = "    MAC format ";
  else if ((flags & survey::FmtPc98) != 0)
    reason = "    NEC PC-98 system ";
  else
    reason = nullptr;
  if (reason != nullptr) pc::FormatText(common::LineBuffer, common::kLineBufferSize, "%s", reason);
  else
    pc::FormatText(common::LineBuffer, common::kLineBufferSize, "    %s",
                   common::Catalogue.MsgOtherSystem);
  ui::PutColourLine(common::LineBuffer, 0);
  // The reason line is not counted as a partition.
  return 0;
}

}  // namespace partition
