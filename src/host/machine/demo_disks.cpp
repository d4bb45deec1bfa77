#include "host/machine/demo_disks.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "disk/boot_sector_layout.h"
#include "disk/mbr_layout.h"
#include "pc/little_endian.h"
#include "host/disks/memory_disk.h"
#include "pc/machine.h"

namespace host {

namespace {

// The sample geometry of the partitioned disks: 255 heads, 63 sectors per track.
constexpr uint32_t kHeads = 255;
constexpr uint32_t kSectors = 63;

void PutText(uint8_t* p, const char* text) { std::memcpy(p, text, std::strlen(text)); }

// The CHS triple of an LBA for 255 x 63; beyond cylinder 1023 the beyond-CHS form.
void PutChs(uint8_t* p, uint32_t lba) {
  const uint32_t cylinder = lba / (kHeads * kSectors);
  const uint32_t rest = lba % (kHeads * kSectors);
  if (cylinder > 1023) {
    p[0] = 254;
    p[1] = 0xFF;
    p[2] = 0xFF;
    return;
  }
  p[0] = uint8_t(rest / kSectors);
  p[1] = uint8_t(((rest % kSectors) + 1) | ((cylinder >> 2) & 0xC0));
  p[2] = uint8_t(cylinder);
}

// One partition-table entry at slot of a 512-byte sector, CHS fields from the LBAs.
void PutEntry(uint8_t* sector, int slot, bool active, uint8_t type, uint32_t start,
              uint32_t count) {
  uint8_t* e = sector + disk::EntryOffset(slot);
  e[0] = active ? 0x80 : 0x00;
  PutChs(e + 1, start);
  e[4] = type;
  PutChs(e + 5, start + count - 1);
  pc::PutLe32(e + 8, start);
  pc::PutLe32(e + 12, count);
}

void PutBootSignature(uint8_t* sector) {
  sector[disk::kBootSignatureOffset] = disk::kBootSignature0;
  sector[disk::kBootSignatureOffset + 1] = disk::kBootSignature1;
}

// The first bytes of an MBR's boot code (any non-zero start: the common boot code kind).
void PutBootCodeStart(uint8_t* sector) {
  sector[0] = 0xFA;  // cli
  sector[1] = 0xFC;  // cld
}

void PutSignature(uint8_t* sector, uint32_t signature) {
  pc::PutLe32(sector + disk::kDiskSignatureOffset, signature);
}

// A GPT header in sector 1: the signature, revision 1.0 and the header size.
void PutGptHeader(MemoryDisk& disk) {
  uint8_t header[512] = {};
  PutText(header, "EFI PART");
  pc::PutLe32(header + 8, 0x00010000);
  pc::PutLe32(header + 12, 92);
  pc::PutLe32(header + 24, 1);  // this header's LBA
  disk.Put(1, header, sizeof header);
}

// The fields of a FAT or NTFS boot sector that the demo volumes fill in.
struct Volume {
  const char* oemName;
  uint8_t sectorsPerCluster;
  uint16_t reservedSectors;
  uint8_t fats;
  uint16_t rootEntries;
  uint16_t sectorsPerFat16;
  uint32_t hiddenSectors;  // the partition's start
  uint32_t totalSectors;
};

// The BIOS parameter block common to FAT and NTFS, for 255 heads and 63 sectors per track,
// and the boot sector's jump and signature.
void PutBiosParameters(uint8_t* boot, const Volume& v, uint8_t jump) {
  boot[0] = 0xEB;
  boot[1] = jump;
  boot[2] = 0x90;
  PutText(boot + disk::kBootOemName, v.oemName);
  pc::PutLe16(boot + disk::kBpbBytesPerSector, 512);
  boot[disk::kBpbSectorsPerCluster] = v.sectorsPerCluster;
  pc::PutLe16(boot + disk::kBpbReservedSectors, v.reservedSectors);
  boot[disk::kBpbFatCount] = v.fats;
  pc::PutLe16(boot + disk::kBpbRootEntries, v.rootEntries);
  boot[disk::kBpbMedia] = 0xF8;  // fixed disk
  pc::PutLe16(boot + disk::kBpbSectorsPerFat16, v.sectorsPerFat16);
  pc::PutLe16(boot + disk::kBpbSectorsPerTrack, uint16_t(kSectors));
  pc::PutLe16(boot + disk::kBpbHeads, uint16_t(kHeads));
  pc::PutLe32(boot + disk::kBpbHiddenSectors, v.hiddenSectors);
  PutBootSignature(boot);
}

// The extended FAT parameters at at (kFat16DriveNumber, or kFat32DriveNumber): drive, serial,
// label, file system name.
void PutFatVolumeName(uint8_t* boot, size_t at, uint32_t serial, const char* system) {
  boot[at] = 0x80;
  boot[at + 2] = 0x29;
  pc::PutLe32(boot + at + 3, serial);
  PutText(boot + at + 7, "NO NAME    ");
  PutText(boot + at + 18, system);
}

// A FAT16 volume over the partition at start (32 sectors a cluster, 512 root entries).
void PutFat16Volume(MemoryDisk& disk, uint32_t start, uint32_t count) {
  uint8_t boot[512] = {};
  PutBiosParameters(boot, {"PIVLORN ", 32, 1, 2, 512, 129, start, count}, 0x3C);
  pc::PutLe32(boot + disk::kBpbTotalSectors32, count);
  PutFatVolumeName(boot, disk::kFat16DriveNumber, 0x16D3E001, "FAT16   ");
  disk.Put(start, boot, sizeof boot);
}

// A FAT32 volume over the partition at start, with the copy of its boot sector at sector 6.
void PutFat32Volume(MemoryDisk& disk, uint32_t start, uint32_t count) {
  constexpr uint16_t kBackupSector = 6;
  uint8_t boot[512] = {};
  PutBiosParameters(boot, {"PIVLORN ", 8, 32, 2, 0, 0, start, count}, 0x58);
  pc::PutLe32(boot + disk::kBpbTotalSectors32, count);
  pc::PutLe32(boot + disk::kFat32SectorsPerFat, 1024);
  pc::PutLe32(boot + disk::kFat32RootCluster, 2);
  pc::PutLe16(boot + disk::kFat32FsInfoSector, 1);
  pc::PutLe16(boot + disk::kFat32BackupBootSector, kBackupSector);
  PutFatVolumeName(boot, disk::kFat32DriveNumber, 0x32D3E002, "FAT32   ");
  disk.Put(start, boot, sizeof boot);
  disk.Put(start + kBackupSector, boot, sizeof boot);
}

// An NTFS volume over the partition at start, with the copy of its boot sector in the
// partition's last sector, after the volume.
void PutNtfsVolume(MemoryDisk& disk, uint32_t start, uint32_t count) {
  uint8_t boot[512] = {};
  PutBiosParameters(boot, {"NTFS    ", 8, 0, 0, 0, 0, start, 0}, 0x52);
  pc::PutLe32(boot + 0x24, 0x00800080);
  pc::PutLe32(boot + disk::kNtfsTotalSectors, count - 1);  // 64 bits
  pc::PutLe32(boot + 0x30, 786432);                        // cluster of the MFT (64 bits)
  pc::PutLe32(boot + 0x38, 2);                             // cluster of its mirror (64 bits)
  boot[0x40] = 0xF6;                                       // an MFT record: 2^10 bytes
  boot[0x44] = 0x01;                                       // an index record: one cluster
  pc::PutLe32(boot + 0x48, 0x7E5D3A01);                    // serial number (64 bits)
  disk.Put(start, boot, sizeof boot);
  disk.Put(start + count - 1, boot, sizeof boot);
}

// 16 GiB: FAT16, an active NTFS partition (both formatted, so that a change patches their
// boot sectors), and an extended partition with three logical partitions whose EBRs link
// relative to the extended partition's start.
std::unique_ptr<MemoryDisk> PartitionedDisk() {
  constexpr uint32_t kTotal = 33554432;
  auto disk = std::make_unique<MemoryDisk>(kTotal);
  uint8_t mbr[512] = {};
  PutBootCodeStart(mbr);
  PutSignature(mbr, 0x019E5C2A);
  constexpr uint32_t kExtended = 9439232;
  PutEntry(mbr, 0, false, 0x06, 2048, 1048576);
  PutEntry(mbr, 1, true, 0x07, 1050624, 8388608);
  PutEntry(mbr, 2, false, 0x0F, kExtended, kTotal - kExtended);
  PutBootSignature(mbr);
  disk->Put(0, mbr, sizeof mbr);
  PutFat16Volume(*disk, 2048, 1048576);
  PutNtfsVolume(*disk, 1050624, 8388608);

  struct Logical {
    uint8_t type;
    uint32_t ebr;  // relative to the extended partition
    uint32_t size;
  };
  const Logical logicals[3] = {
      {0x07, 0, 2097152},
      {0x83, 2099200, 4194304},
      {0x82, 6295552, 1048576},
  };
  for (int i = 0; i < 3; ++i) {
    uint8_t ebr[512] = {};
    const uint32_t at = kExtended + logicals[i].ebr;
    PutEntry(ebr, 0, false, logicals[i].type, at + 2048, logicals[i].size);
    // The start is relative to this EBR, the link relative to the extended partition.
    pc::PutLe32(ebr + disk::EntryOffset(0) + disk::kEntryStartLba, 2048);
    if (i < 2) {
      const Logical& next = logicals[i + 1];
      PutEntry(ebr, 1, false, 0x05, kExtended + next.ebr, next.size + 2048);
      pc::PutLe32(ebr + disk::EntryOffset(1) + disk::kEntryStartLba, next.ebr);
    }
    PutBootSignature(ebr);
    disk->Put(at, ebr, sizeof ebr);
  }
  return disk;
}

// 8 GiB GPT disk behind a protective MBR (one entry of type EEh over the whole disk).
std::unique_ptr<MemoryDisk> GptDisk() {
  auto disk = std::make_unique<MemoryDisk>(16777216);
  uint8_t mbr[512] = {};
  std::memcpy(mbr + disk::EntryOffset(0), disk::ProtectiveEntryA,
              sizeof disk::ProtectiveEntryA);
  PutBootSignature(mbr);
  disk->Put(0, mbr, sizeof mbr);
  PutGptHeader(*disk);
  return disk;
}

// 4 GiB hybrid GPT disk: an EEh entry over the GPT area and a FAT32 partition beside it.
std::unique_ptr<MemoryDisk> HybridGptDisk() {
  auto disk = std::make_unique<MemoryDisk>(8388608);
  uint8_t mbr[512] = {};
  PutEntry(mbr, 0, false, 0xEE, 1, 2047);
  PutEntry(mbr, 1, true, 0x0C, 2048, 1048576);
  PutBootSignature(mbr);
  disk->Put(0, mbr, sizeof mbr);
  PutGptHeader(*disk);
  PutFat32Volume(*disk, 2048, 1048576);
  return disk;
}

// 1 GiB NEC PC-98 disk: the IPL mark at the start of sector 0, the maker's mark in a
// partition name of sector 1.
std::unique_ptr<MemoryDisk> Pc98Disk() {
  auto disk = std::make_unique<MemoryDisk>(2097152);
  uint8_t ipl[512] = {};
  ipl[0] = 0xEB;
  ipl[1] = 0x0A;
  ipl[2] = 0x90;
  ipl[3] = 0x90;
  PutText(ipl + 4, "IPL1");
  PutBootSignature(ipl);
  disk->Put(0, ipl, sizeof ipl);
  uint8_t table[512] = {};
  table[0] = 0xA0;  // bootable, system type
  table[1] = 0x91;
  PutText(table + 16, "NEC DEMO VOLUME ");
  disk->Put(1, table, sizeof table);
  return disk;
}

// 64 MiB disk formatted as one FAT16 volume from sector 0, without a partition table.
std::unique_ptr<MemoryDisk> SuperFloppyDisk() {
  constexpr uint32_t kTotal = 131072;
  auto disk = std::make_unique<MemoryDisk>(kTotal);
  uint8_t boot[512] = {};
  PutBiosParameters(boot, {"PIVLORN ", 4, 4, 2, 512, 128, 0, kTotal}, 0x3C);
  pc::PutLe16(boot + disk::kBpbHeads, 16);  // formatted for 16 heads
  pc::PutLe32(boot + disk::kBpbTotalSectors32, kTotal);
  PutFatVolumeName(boot, disk::kFat16DriveNumber, 0x5EED1234, "FAT16   ");
  disk->Put(0, boot, sizeof boot);
  return disk;
}

// 8 MiB disk that has never been written.
std::unique_ptr<MemoryDisk> UnformattedDisk() { return std::make_unique<MemoryDisk>(16384); }

// 2 GiB disk with an Apple partition map: the driver descriptor in sector 0, the map's own
// entry in sector 1.
std::unique_ptr<MemoryDisk> AppleDisk() {
  constexpr uint32_t kTotal = 4194304;
  auto disk = std::make_unique<MemoryDisk>(kTotal);
  uint8_t ddm[512] = {};
  ddm[0] = 'E';
  ddm[1] = 'R';
  ddm[2] = 0x02;  // block size 512, big-endian
  ddm[3] = 0x00;
  ddm[4] = uint8_t(kTotal >> 24);
  ddm[5] = uint8_t(kTotal >> 16);
  ddm[6] = uint8_t(kTotal >> 8);
  ddm[7] = uint8_t(kTotal);
  disk->Put(0, ddm, sizeof ddm);
  uint8_t map[512] = {};
  map[0] = 'P';
  map[1] = 'M';
  map[7] = 2;   // map entries
  map[11] = 1;  // first block of this entry
  map[15] = 63; // blocks of the map
  PutText(map + 16, "Apple");
  PutText(map + 48, "Apple_partition_map");
  disk->Put(1, map, sizeof map);
  return disk;
}

// 1 GiB disk with a foreign system's label: its text at the start and its magic and
// checksum bytes at the end of sector 0, where an MBR has its boot signature.
std::unique_ptr<MemoryDisk> ForeignLabelDisk() {
  auto disk = std::make_unique<MemoryDisk>(2097152);
  uint8_t label[512] = {};
  PutText(label, "PIVLORN DEMO cyl 2080 alt 2 hd 16 sec 63");
  label[508] = 0xDA;
  label[509] = 0xBE;
  label[510] = 0x20;
  label[511] = 0xC1;
  disk->Put(0, label, sizeof label);
  return disk;
}

// 3 TiB (more than 2^32 sectors, held sparse) with an MBR: a 1 GiB partition and one that
// reaches up to sector 2^32, the most an MBR entry can address.
std::unique_ptr<MemoryDisk> HugeDisk() {
  auto disk = std::make_unique<MemoryDisk>(uint64_t(6442450944));
  uint8_t mbr[512] = {};
  mbr[0] = 0xEB;
  mbr[1] = 0x63;
  mbr[2] = 0x90;
  PutText(mbr + 0x180, "GRUB");
  PutSignature(mbr, 0x7D3E1F0C);
  PutEntry(mbr, 0, true, 0x83, 2048, 2097152);
  PutEntry(mbr, 1, false, 0x83, 2099200, uint32_t(0x100000000ull - 2099200));
  PutBootSignature(mbr);
  disk->Put(0, mbr, sizeof mbr);
  return disk;
}

}  // namespace

std::unique_ptr<pc::Disk> DemoDisk(int slot) {
  switch (slot) {
    case 0: return PartitionedDisk();
    case 1: return GptDisk();
    case 2: return HybridGptDisk();
    case 3: return Pc98Disk();
    case 4: return SuperFloppyDisk();
    case 6: return UnformattedDisk();
    case 7: return AppleDisk();
    case 8: return ForeignLabelDisk();
    case 9: return HugeDisk();
    default: return nullptr;
  }
}

void AttachDemoDisks() {
  for (int slot = 0; slot < pc::kDriveSlots; ++slot)
    if (std::unique_ptr<pc::Disk> disk = DemoDisk(slot)) pc::AttachDisk(uint8_t(pc::kFirstDrive + slot), std::move(disk));
}

const char* DemoDiskName(int slot) {
  static const char* const kNames[] = {"partitioned MBR", "GPT", "hybrid GPT", "PC-98", "super floppy", "",
                                       "unformatted", "Apple partition map", "foreign label", "3 TiB, GRUB"};
  return slot >= 0 && slot < int(sizeof kNames / sizeof kNames[0]) ? kNames[slot] : "";
}

}  // namespace host
