// The MBR partition entry, the view of the four primary slots, their ordering, the EBR chain
// walk and the partition type names.
#pragma once
#include <cstdint>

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

constexpr int kPartitionTableOffset = 446;

// Slot i refers to bytes 446 + 16 i of the sector-0 image.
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
  int16_t count;
  uint32_t extendedBase;
  uint8_t EbrBuffer[512];
};
extern LogicalPartitionListRecord LogicalPartitionList;

extern const char* TypeNameTable[256];

void BuildTypeNameTable();
bool IsExtendedType(uint8_t type);
int16_t CompactPartitionTable(uint8_t* sector0Image);
int16_t WalkExtendedChain(uint32_t ebrLba);
// No view, no logical partitions and no type names, as before the start-up of a run.
void ResetPartitionTable();

}  // namespace partition
