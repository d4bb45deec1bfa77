// Why the program's own walk of an EBR chain (partition::WalkExtendedChain) stopped before the
// chain's end, for the lines of --check and of --logical.
#pragma once
#include <cstddef>
#include <cstdint>

#include "partition/partition_table.h"

namespace host {

struct ChainStop {
  // The list of logical partitions was full, a link led back to an EBR already read, or an
  // EBR could not be read or had no boot signature.
  enum class Why { TooLong, LeadsBack, Unreadable, NoSignature };
  Why why = Why::NoSignature;
  uint32_t lba = 0;  // the EBR it concerns
};

// For a walk of drive from extendedBase that returned 1 with the count records given, read
// again through the BIOS disk service.
ChainStop WhyTheWalkStopped(uint8_t drive, uint32_t extendedBase, const partition::LogicalPartition* records,
                            size_t count);

}  // namespace host
