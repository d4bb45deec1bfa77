/*
 * Finds why a chain walk stopped by reading again the last EBR it listed and then the one that
 * links to.
 */
#include "host/report/ebr_chain.h"

#include "disk/bios_disk.h"
#include "disk/mbr_layout.h"
#include "pc/little_endian.h"

namespace host {

ChainStop WhyTheWalkStopped(uint8_t drive, uint32_t extendedBase, const partition::LogicalPartition* records,
                            size_t count) {
  if (count >= size_t(partition::kMaxLogicalPartitions)) return {ChainStop::Why::TooLong, 0};
  uint8_t ebr[512];
  uint32_t next = extendedBase;
  if (count > 0) {
    const uint32_t last = records[count - 1].ebrLba;
    if (disk::ReadSectorsAt(ebr, disk::DriveNumber(drive), last, 1) != 0) return {ChainStop::Why::Unreadable, last};
    // Links count from the extended partition's start, not from the EBR holding them: base 2048
    // and link 1000 give 3048.
    next = extendedBase + pc::Le32(ebr + disk::EntryOffset(1) + disk::kEntryStartLba);
    for (size_t i = 0; i < count; ++i)
      if (records[i].ebrLba == next) return {ChainStop::Why::LeadsBack, next};
  }
  if (disk::ReadSectorsAt(ebr, disk::DriveNumber(drive), next, 1) != 0) return {ChainStop::Why::Unreadable, next};
  // Reached by elimination; the signature itself is not tested here.
  return {ChainStop::Why::NoSignature, next};
}

}  // namespace host
