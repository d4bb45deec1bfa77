#include "partition/partition_table.h"

#include <cstring>

#include "pc/little_endian.h"
#include "disk/bios_disk.h"
#include "disk/mbr_layout.h"

namespace partition {

PartitionEntry* EntryView[4];
LogicalPartitionListRecord LogicalPartitionList;
void ResetPartitionTable() {
  for (PartitionEntry*& entry : EntryView) entry = nullptr;
  LogicalPartitionList = LogicalPartitionListRecord{};
}

namespace {

constexpr char kUnknownType[] = " ??? ";

}  // namespace

void SetEntryView(uint8_t* sector0Image) {
  for (int i = 0; i < 4; ++i)
    EntryView[i] = reinterpret_cast<PartitionEntry*>(sector0Image + disk::EntryOffset(i));
}

namespace {

// The named types; every other type is kUnknownType.
struct NamedType {
  uint8_t type;
  const char* name;
};
constexpr NamedType kNamedTypes[] = {
    {0x00, "Not used            "},
    {0x01, "FAT12(<32MB)        "},
    {0x02, "Xenix/ FAT16(<32MB) "},
    {0x03, "Xenix/usr           "},
    {0x04, "FAT16(16MB-32MB)    "},
    {0x05, "ExtDOS(MSDOS 3.3)   "},
    {0x06, "FAT16(33MB-4GB)     "},
    {0x07, "NTFS (Microsoft)    "},
    {0x08, "OS/2 ver 1          "},
    {0x0A, "OS/2 boot manager    "},
    {0x0B, "FAT32(<8GB)         "},
    {0x0C, "FAT32(Int13ex)      "},
    {0x0E, "FAT16(Int13ex)      "},
    {0x0F, "ExtDOS(Int13ex)     "},
    {0x10, "Hidden ???          "},
    {0x11, "Hidden FAT12(<32MB) "},
    {0x12, "IBM recovery/diagnos"},
    {0x14, "Hidden FAT16(<32MB) "},
    {0x16, "Hidden FAT16 (<8GB) "},
    {0x17, "OS/2 HPFS           "},
    {0x1B, "Hidden FAT32        "},
    {0x1C, "Hidden FAT32 Int13ex"},
    {0x1E, "Hidden FAT16 Int13ex"},
    {0x1F, "Hidden ExDOS Int13ex"},
    {0x20, "unused"},
    {0x21, "Reserved  "},
    {0x24, "NEC DOS3 "},
    {0x26, "Reserved  "},
    {0x27, "Windows RE hidden   "},
    {0x2A, "Athe OS File System "},
    {0x32, "NOS"},
    {0x33, "Reserved  "},
    {0x34, "Reserved  "},
    {0x35, "JFS on OS/2 or eCS  "},
    {0x36, "Reserved  "},
    {0x38, "THEOS"},
    {0x39, "THEOS"},
    {0x3A, "THEOS"},
    {0x3B, "THEOS extended HPFS "},
    {0x3C, "Ptn.Magic recovrey  "},
    {0x3D, "Hidden Netware"},
    {0x40, "MINIX/DRDOS "},
    {0x42, "Win NT5 Dynamic Disk"},
    {0x43, "Linux native"},
    {0x4D, "QNX4.x 1st"},
    {0x4E, "QNX4.x 2nd"},
    {0x4F, "QNX4.x 3rd"},
    {0x51, "Novell              "},
    {0x63, "Unix System V (SCO)   "},
    {0x64, "Netware 386  "},
    {0x65, "Netware 386  "},
    {0x66, "Netware 386  "},
    {0x67, "Novell              "},
    {0x68, "Novell              "},
    {0x69, "Novell              "},
    {0x80, "Old MINIX"},
    {0x81, "Old unix"},
    {0x82, "Linux Swap          "},
    {0x83, "Linux EXT2,EXT3,EXT4"},
    {0x84, "OS/2 hidden/hibernat"},
    {0x85, "Linux Extent        "},
    {0x86, "NT-striping,FAT16"},
    {0x87, "NT-striping,NTFS"},
    {0x88, "NT4 NTFS"},
    {0x8B, "NT4 FAT32"},
    {0x9F, "BSD/OS"},
    {0xA0, "Laptop hibernation"},
    {0xA5, "BSD/386, NetBSD"},
    {0xA6, "Open BSD"},
    {0xA7, "NextStep"},
    {0xA8, "Apple's   Mac OS-X"},
    {0xA9, "NetBSD"},
    {0xAB, "Mac OS-X boot part"},
    {0xAF, "Mac OS-X ADFS       "},
    {0xBC, "Acronis backup part."},
    {0xC0, "DR-DOS/Open DOS7 sq."},
    {0xC1, "Linux (hiden)       "},
    {0xC2, "Linux swap(hiden)   "},
    {0xC4, "DR-DOS FAT16 (<32MB)"},
    {0xC5, "DR-DOS (extended)   "},
    {0xC6, "DR-DOS FAT16 (>32MB)"},
    {0xC7, "WindowsNT stripe set"},
    {0xD8, "CP/M-86"},
    {0xDE, "DELL OEM partition  "},
    {0xEB, "Be OS "},
    {0xEC, "SKY OS file system"},
    {0xEE, "EFI-GPT formatted   "},
    {0xEF, "EFIsystem & MBR DISK"},
    {0xF2, "DOS 3.3 secondary   "},
    {0xFB, "VMware Filesystem   "},
    {0xFC, "Linux RAID "},
    {0xFE, "IBM OEM part.  (end)"},
};

struct TypeNames {
  const char* names[256];
};

constexpr TypeNames MakeTypeNames() {
  TypeNames table{};
  for (const char*& name : table.names) name = kUnknownType;
  for (const NamedType& named : kNamedTypes) table.names[named.type] = named.name;
  return table;
}

constexpr TypeNames kTypeNames = MakeTypeNames();

}  // namespace

const char* const* const TypeNameTable = kTypeNames.names;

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
