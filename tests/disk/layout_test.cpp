// The layout headers' helpers: the CHS triple as stored, the one rule for what a boot sector
// is, and where its backup lies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/boot_sector_layout.h"
#include "disk/mbr_layout.h"

namespace {

TEST(MbrLayout, UnpacksTheStoredTriple) {
  struct Case {
    uint8_t bytes[3];
    disk::ChsTriple triple;
  };
  // In the third case 0x82 is binary 10 000010: the top bits give 0x200 and the rest sector 2, so
  // with the low byte 0x34 the cylinder is 0x234.
  const Case cases[] = {
      {{0x00, 0x01, 0x00}, {0, 0, 1}},
      {{0xFE, 0xFF, 0xFF}, {1023, 254, 63}},  // the beyond-CHS form
      {{0x10, 0x82, 0x34}, {0x234, 16, 2}},   // cylinder bits 9-8 from the sector byte
      {{0x05, 0x00, 0x07}, {7, 5, 0}},        // a sector field of 0 stays 0
  };
  for (const Case& c : cases) EXPECT_EQ(disk::UnpackChs(c.bytes), c.triple);
}

// Sets only the sector size and the signature; the zeros elsewhere let a test add just the fields
// its case needs.
std::vector<uint8_t> BootSector(uint16_t bytesPerSector) {
  std::vector<uint8_t> b(512, 0);
  pc::PutLe16(&b[disk::kBpbBytesPerSector], bytesPerSector);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

TEST(BootSectorLayout, ABootSectorHasTheSignatureAndAPlausibleSectorSize) {
  for (uint16_t size : {512, 1024, 2048, 4096}) EXPECT_TRUE(disk::IsBootSector(BootSector(size).data())) << size;
  // 256 is too small, 8192 too large, and 768 lies within the range but is no power of two.
  for (uint16_t size : {0, 256, 768, 8192}) EXPECT_FALSE(disk::IsBootSector(BootSector(size).data())) << size;
  std::vector<uint8_t> unsigned_ = BootSector(512);
  unsigned_[511] = 0;
  EXPECT_FALSE(disk::IsBootSector(unsigned_.data()));
}

TEST(BootSectorLayout, WhereTheBackupLies) {
  struct Case {
    const char* name;
    bool ntfs;
    uint64_t ntfsTotal;
    uint16_t fat16Sectors, reserved, backup;
    uint64_t partitionSectors;
    bool kept;
    uint64_t offset;
  };
  // An NTFS volume of 204799 sectors occupies 0 to 204798, so its backup is sector 204799, the
  // last of the partition; with 204800 it would lie outside. For FAT32, backup sector 6 needs more
  // than 6 reserved sectors, and a nonzero 16-bit FAT size rules FAT32 out.
  const Case cases[] = {
      {"NTFS: the sector after the volume", true, 204799, 0, 0, 0, 204800, true, 204799},
      {"NTFS whose volume fills the partition", true, 204800, 0, 0, 0, 204800, false, 0},
      {"NTFS without a size", true, 0, 0, 0, 0, 204800, false, 0},
      {"FAT32: the sector its field names", false, 0, 0, 32, 6, 204800, true, 6},
      {"FAT32 whose backup lies past the reserved sectors", false, 0, 0, 6, 6, 204800, false, 0},
      {"FAT32 without a backup", false, 0, 0, 32, 0, 204800, false, 0},
      {"FAT32 with the backup field unset", false, 0, 0, 32, 0xFFFF, 204800, false, 0},
      {"FAT16 keeps none", false, 0, 16, 32, 6, 204800, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = BootSector(512);
    if (c.ntfs) std::memcpy(&b[disk::kBootOemName], "NTFS    ", 8);
    if (c.ntfs) {
      // Only the low half of the 64-bit size is written, so the totals in the table must stay
      // below 2^32.
      pc::PutLe32(&b[disk::kNtfsTotalSectors], uint32_t(c.ntfsTotal));
    } else {
      pc::PutLe16(&b[disk::kBpbSectorsPerFat16], c.fat16Sectors);
      pc::PutLe16(&b[disk::kBpbReservedSectors], c.reserved);
      pc::PutLe16(&b[disk::kFat32BackupBootSector], c.backup);
    }
    uint64_t offset = 0;
    EXPECT_EQ(disk::BackupBootSectorOffset(b.data(), c.partitionSectors, offset), c.kept);
    // When no backup is kept, the offset is left unchecked.
    if (c.kept) {
      EXPECT_EQ(offset, c.offset);
    }
  }
}

}  // namespace
