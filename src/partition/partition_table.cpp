#include "partition/partition_table.h"

#include <cstring>

#include "pc/little_endian.h"
#include "disk/bios_disk.h"
#include "disk/mbr_layout.h"

namespace partition {

PartitionEntry* EntryView[4];
LogicalPartitionListRecord LogicalPartitionList;
const char* TypeNameTable[256];

void ResetPartitionTable() {
  for (PartitionEntry*& entry : EntryView) entry = nullptr;
  LogicalPartitionList = LogicalPartitionListRecord{};
  for (const char*& name : TypeNameTable) name = nullptr;
}

namespace {

const char kUnknownType[] = " ??? ";

}  // namespace

void SetEntryView(uint8_t* sector0Image) {
  for (int i = 0; i < 4; ++i)
    EntryView[i] = reinterpret_cast<PartitionEntry*>(sector0Image + disk::EntryOffset(i));
}

void BuildTypeNameTable() {
  const char** T = TypeNameTable;
  for (int i = 0; i < 256; ++i) T[i] = kUnknownType;
  T[0x00] = "Not used            ";
  T[0x01] = "FAT12(<32MB)        ";
  T[0x02] = "Xenix/ FAT16(<32MB) ";
  T[0x03] = "Xenix/usr           ";
  T[0x04] = "FAT16(16MB-32MB)    ";
  T[0x05] = "ExtDOS(MSDOS 3.3)   ";
  T[0x06] = "FAT16(33MB-4GB)     ";
  T[0x07] = "NTFS (Microsoft)    ";
  T[0x08] = "OS/2 ver 1          ";
  T[0x0A] = "OS/2 boot manager    ";
  T[0x0B] = "FAT32(<8GB)         ";
  T[0x0C] = "FAT32(Int13ex)      ";
  T[0x0E] = "FAT16(Int13ex)      ";
  T[0x0F] = "ExtDOS(Int13ex)     ";
  T[0x10] = "Hidden ???          ";
  T[0x11] = "Hidden FAT12(<32MB) ";
  T[0x12] = "IBM recovery/diagnos";
  T[0x14] = "Hidden FAT16(<32MB) ";
  T[0x16] = "Hidden FAT16 (<8GB) ";
  T[0x17] = "OS/2 HPFS           ";
  T[0x1B] = "Hidden FAT32        ";
  T[0x1C] = "Hidden FAT32 Int13ex";
  T[0x1E] = "Hidden FAT16 Int13ex";
  T[0x1F] = "Hidden ExDOS Int13ex";
  T[0x20] = "unused";
  T[0x21] = "Reserved  ";
  T[0x24] = "NEC DOS3 ";
  T[0x26] = "Reserved  ";
  T[0x27] = "Windows RE hidden   ";
  T[0x2A] = "Athe OS File System ";
  T[0x32] = "NOS";
  T[0x33] = "Reserved  ";
  T[0x34] = "Reserved  ";
  T[0x35] = "JFS on OS/2 or eCS  ";
  T[0x36] = "Reserved  ";
  T[0x38] = "THEOS";
  T[0x39] = "THEOS";
  T[0x3A] = "THEOS";
  T[0x3B] = "THEOS extended HPFS ";
  T[0x3C] = "Ptn.Magic recovrey  ";
  T[0x3D] = "Hidden Netware";
  T[0x40] = "MINIX/DRDOS ";
  T[0x42] = "Win NT5 Dynamic Disk";
  T[0x43] = "Linux native";
  T[0x4D] = "QNX4.x 1st";
  T[0x4E] = "QNX4.x 2nd";
  T[0x4F] = "QNX4.x 3rd";
  T[0x51] = "Novell              ";
  T[0x63] = "Unix System V (SCO)   ";
  T[0x64] = "Netware 386  ";
  T[0x65] = "Netware 386  ";
  T[0x66] = "Netware 386  ";
  T[0x67] = "Novell              ";
  T[0x68] = "Novell              ";
  T[0x69] = "Novell              ";
  T[0x80] = "Old MINIX";
  T[0x81] = "Old unix";
  T[0x82] = "Linux Swap          ";
  T[0x83] = "Linux EXT2,EXT3,EXT4";
  T[0x84] = "OS/2 hidden/hibernat";
  T[0x85] = "Linux Extent        ";
  T[0x86] = "NT-striping,FAT16";
  T[0x87] = "NT-striping,NTFS";
  T[0x88] = "NT4 NTFS";
  T[0x8B] = "NT4 FAT32";
  T[0x9F] = "BSD/OS";
  T[0xA0] = "Laptop hibernation";
  T[0xA5] = "BSD/386, NetBSD";
  T[0xA6] = "Open BSD";
  T[0xA7] = "NextStep";
  T[0xA8] = "Apple's   Mac OS-X";
  T[0xA9] = "NetBSD";
  T[0xAB] = "Mac OS-X boot part";
  T[0xAF] = "Mac OS-X ADFS       ";
  T[0xBC] = "Acronis backup part.";
  T[0xC0] = "DR-DOS/Open DOS7 sq.";
  T[0xC1] = "Linux (hiden)       ";
  T[0xC2] = "Linux swap(hiden)   ";
  T[0xC4] = "DR-DOS FAT16 (<32MB)";
  T[0xC5] = "DR-DOS (extended)   ";
  T[0xC6] = "DR-DOS FAT16 (>32MB)";
  T[0xC7] = "WindowsNT stripe set";
  T[0xD8] = "CP/M-86";
  T[0xDE] = "DELL OEM partition  ";
  T[0xEB] = "Be OS ";
  T[0xEC] = "SKY OS file system";
  T[0xEE] = "EFI-GPT formatted   ";
  T[0xEF] = "EFIsystem & MBR DISK";
  T[0xF2] = "DOS 3.3 secondary   ";
  T[0xFB] = "VMware Filesystem   ";
  T[0xFC] = "Linux RAID ";
  T[0xFE] = "IBM OEM part.  (end)";
}

bool IsExtendedType(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x1F || type == 0x85;
}

// Puts the present entries (type and start LBA both nonzero) into slots 0..n-1 in ascending
// start-LBA order, equal starts keeping their slot order, and zeroes the other slots. Entries
// with a type of 0 take no part in the ordering, whatever their start LBA.
int16_t CompactPartitionTable(uint8_t* sector0Image) {
  SetEntryView(sector0Image);
  uint32_t start[4];
  bool candidate[4];
  int16_t present = 0;
  for (int i = 0; i < 4; ++i) {
    start[i] = EntryView[i]->startLba;
    candidate[i] = EntryView[i]->type != 0 && start[i] != 0;
    if (candidate[i]) ++present;
  }
  if (present == 0) return 0;

  uint8_t scratch[4][16];
  std::memset(scratch, 0, sizeof scratch);
  bool taken[4] = {false, false, false, false};
  for (int placed = 0; placed < present; ++placed) {
    int best = -1;
    for (int i = 0; i < 4; ++i) {
      if (!candidate[i] || taken[i]) continue;
      if (best < 0 || start[i] < start[best]) best = i;
    }
    taken[best] = true;
    std::memcpy(scratch[placed], EntryView[best], 16);
  }
  std::memcpy(sector0Image + disk::kPartitionTableOffset, scratch, sizeof scratch);
  return 0;
}

// The chain on disk: every EBR holds in its first entry one logical partition, its start
// relative to that EBR, and in its second entry the link to the next EBR, relative to the
// start of the extended partition (extendedBase); a link of 0 ends the chain.
//
// Follows the EBR chain from ebrLba into the LogicalPartitionList, link by link. The walk
// stores at most kMaxLogicalPartitions records and refuses a link back to an EBR it has
// already read; both end it with 1, as a failed read or a missing signature does.
int16_t WalkExtendedChain(disk::DriveNumber drive, uint32_t ebrLba) {
  LogicalPartitionListRecord& list = LogicalPartitionList;
  uint8_t* const ebr = list.EbrBuffer;
  uint32_t visited[kMaxLogicalPartitions + 1];
  int visitedCount = 0;
  uint32_t e = ebrLba;
  for (;;) {
    if (disk::ReadSectorsAt(ebr, drive, e, 1) != 0) return 1;
    if (!disk::HasBootSignature(ebr)) return 1;
    visited[visitedCount++] = e;

    const uint8_t* first = ebr + disk::EntryOffset(0);
    const uint8_t type = first[disk::kEntryType];
    const uint32_t rel = pc::Le32(first + disk::kEntryStartLba);
    const uint32_t size = pc::Le32(first + disk::kEntrySectorCount);
    const uint32_t next = pc::Le32(ebr + disk::EntryOffset(1) + disk::kEntryStartLba);

    if (rel == 0) {
      if (list.count >= 0 && list.count < kMaxLogicalPartitions) {
        LogicalPartition& r = list.records[list.count];
        r.type = type;
        r.ebrLba = e;
        r.startLba = e + rel;
        r.endLba = e + rel + size;
      }
      return 0;
    }
    if (list.count < 0 || list.count >= kMaxLogicalPartitions) return 1;
    LogicalPartition& record = list.records[list.count];
    record.type = type;
    record.ebrLba = e;
    record.startLba = e + rel;
    record.endLba = e + rel + size;
    ++list.count;
    if (next == 0) return 0;

    const uint32_t following = list.extendedBase + next;
    for (int i = 0; i < visitedCount; ++i)
      if (visited[i] == following) return 1;
    if (visitedCount > kMaxLogicalPartitions) return 1;
    e = following;
  }
}

}  // namespace partition
