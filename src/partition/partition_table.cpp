#include "partition/partition_table.h"

namespace partition {

PartitionEntry* EntryView[4];
LogicalPartitionListRecord LogicalPartitionList;
const char* TypeNameTable[256];

void SetEntryView(uint8_t* sector0Image) {
  for (int i = 0; i < 4; ++i)
    EntryView[i] = reinterpret_cast<PartitionEntry*>(sector0Image + kPartitionTableOffset + 16 * i);
}
void BuildTypeNameTable() {}
bool IsExtendedType(uint8_t) { return false; }
int16_t CompactPartitionTable(uint8_t*) { return 0; }
int16_t WalkExtendedChain(uint32_t) { return 1; }

}  // namespace partition
