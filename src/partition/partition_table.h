// The MBR partition entry, the view of the four primary slots, their ordering, the EBR chain
// walk and the partition type names.
#pragma once
#include <cstdint>

#include "disk/bios_disk.h"

namespace partition {

struct __attribute__((packed)) PartitionEntry {
  uint8_t bootIndicator;
  uint8_t startHead;
  uint16_t startCylSec;
  uint8_t type;
  uint8_t endHead;
  uint16_t endCylSec;
  uint32_t startLba;
  uint32_t sectorCount;
};
static_assert(sizeof(PartitionEntry) == 16);

// Slot i refers to bytes 446 + 16 i of the sector-0 image (disk::EntryOffset(i)).
extern PartitionEntry* EntryView[4];
// Points the four references at the four slots of an image.
void SetEntryView(uint8_t* sector0Image);

struct LogicalPartition {
  uint16_t type;
  uint32_t ebrLba;
  uint32_t startLba;
  uint32_t endLba;  // one past the last sector
};

constexpr int kMaxLogicalPartitions = 35;
struct LogicalPartitionListRecord {
  LogicalPartition records[kMaxLogicalPartitions];
  int16_t count;            // records filled; the walk appends from here
  uint32_t extendedBase;    // start LBA of the extended partition the links are relative to
  uint8_t EbrBuffer[512];   // the EBR read last
};
extern LogicalPartitionListRecord LogicalPartitionList;

// The name of every partition type (256 of them), " ??? " for the unknown ones: a constant
// table.
extern const char* const* const TypeNameTable;

// 05h, 0Fh, 1Fh and 85h.
bool IsExtendedType(uint8_t type);
// Points EntryView at the image and sorts its present entries (type and start LBA nonzero)
// to the front by start LBA, zeroing the other slots; returns 0.
int16_t CompactPartitionTable(uint8_t* sector0Image);
// Appends the logical partitions of the EBR chain that starts at ebrLba on drive to the
// LogicalPartitionList (whose count and extendedBase the caller sets). Returns 0 at the end of
// the chain; 1 on a failed read, a missing signature, a link back to an EBR already read, or a
// full list.
int16_t WalkExtendedChain(disk::DriveNumber drive, uint32_t ebrLba);
// No view and no logical partitions, as before the start-up of a run.
void ResetPartitionTable();

}  // namespace partition
