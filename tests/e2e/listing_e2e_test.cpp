// The /s report of the built program on image files and on the demo disks, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/messages.h"
#include "support/run_binary.h"

namespace {

using testsupport::TempImage;

// The support library is built without the binary's path, so its RunPivlorn cannot find the
// program; run it by the path this target is given.
testsupport::BinaryResult RunPivlorn(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(PIVLORN_BINARY, arguments);
}

// Stores v with its lowest byte first, so 2048 becomes 00 08 00 00. There is no bounds check: at +
// 3 must lie inside s.
void Le32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) s[at + b] = uint8_t(v >> (8 * b));
}

// The CHS triple of an LBA for 255 heads and 63 sectors per track, or the beyond-CHS form.
void Chs(std::vector<uint8_t>& s, size_t at, uint32_t lba, bool beyond) {
  // A cylinder is 255 * 63 = 16065 sectors. For LBA 65536 that gives cylinder 4 and a rest of
  // 1276, hence head 20 and stored sector 17.
  const uint32_t cylinder = lba / 16065, rest = lba % 16065;
  // A cylinder number has ten bits, so from 1024 on the triple is filled with its limit: head 254,
  // sector 63, cylinder 1023.
  if (beyond || cylinder > 1023) {
    s[at] = 254;
    s[at + 1] = 0xFF;
    s[at + 2] = 0xFF;
    return;
  }
  s[at] = uint8_t(rest / 63);
  // Sectors count from 1 and take the low six bits; cylinder bits 8 and 9 go into the top two.
  // Cylinder 522 puts 0x80 here and 0x0A in the next byte.
  s[at + 1] = uint8_t((rest % 63 + 1) | ((cylinder >> 2) & 0xC0));
  s[at + 2] = uint8_t(cylinder);
}

// Fills one of the four table entries; slot must be 0 to 3, since slot 4 would start on the 55 AA
// signature at 510. The start is stored as given, so for an EBR the caller replaces it afterwards
// with a relative one.
void Entry(std::vector<uint8_t>& s, int slot, uint8_t boot, uint8_t type, uint32_t start,
           uint32_t count, bool beyond = false) {
  const size_t e = 446 + 16 * size_t(slot);
  s[e] = boot;
  Chs(s, e + 1, start, beyond);
  s[e + 4] = type;
  // The end triple names the last sector, not the one after it, so count must be at least 1. The
  // sum may wrap: a partition ending at 2^32 adds up to 0, and taking 1 off gives 0xFFFFFFFF as
  // wanted.
  Chs(s, e + 5, start + count - 1, beyond);
  Le32(s, e + 8, start);
  Le32(s, e + 12, count);
}

// An empty sector that already carries the 55 AA signature; MBRs and EBRs alike are built on it.
std::vector<uint8_t> Sector() {
  std::vector<uint8_t> s(512, 0);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

std::string Title() { return std::string(common::EnglishTitle) + "\r\n"; }
const char kStatusHeader[] =
    "Pivlorn /stat               (GByte) LBA      MBR  Signature   C/H/S    SectL\r\n";
// Nine characters and 70 blanks make 79 columns, the width the other closing messages in these
// tests are padded to as well.
std::string Finished() { return "Finished." + std::string(70, ' ') + "\r\n"; }

// 64 MiB: NTFS (active), an extended partition with two logical partitions, and a FAT16
// partition in the all-LBA form; the boot code starts with non-zero bytes.
void WriteMbrImage(const TempImage& image) {
  std::vector<uint8_t> mbr = Sector();
  mbr[0] = 0xFA;
  mbr[1] = 0xFC;
  // The report prints these four bytes in disk order, as 12345678.
  mbr[440] = 0x12, mbr[441] = 0x34, mbr[442] = 0x56, mbr[443] = 0x78;
  // The three partitions follow each other without a gap: 2048 + 63488 = 65536, 65536 + 49152 =
  // 114688, and 114688 + 16384 = 131072, the end of the image.
  Entry(mbr, 0, 0x80, 0x07, 2048, 63488);
  Entry(mbr, 1, 0x00, 0x0F, 65536, 49152);
  Entry(mbr, 2, 0x00, 0x06, 114688, 16384, /*beyond=*/true);
  image.Write(0, mbr);
  std::vector<uint8_t> ebr = Sector();
  // Entry gets the absolute LBA so that the CHS triples are right for the disk. The start it
  // stores is then overwritten with 2048, the distance from this EBR, so the Le32 call has to come
  // second.
  Entry(ebr, 0, 0, 0x83, 65536 + 2048, 20480);
  Le32(ebr, 446 + 8, 2048);
  // The link to the next EBR at 90112 is stored relative to the extended partition, not to this
  // EBR: 90112 - 65536 = 24576. Offset 462 is the second entry, 446 + 16.
  Entry(ebr, 1, 0, 0x05, 65536 + 24576, 24576);
  Le32(ebr, 462 + 8, 24576);
  image.Write(uint64_t(65536) * 512, ebr);
  // A fresh sector drops the link entry of the first EBR; with no second entry the chain ends
  // here. The logical partition ends at 92160 + 22528 = 114688, exactly where the extended one
  // does.
  ebr = Sector();
  Entry(ebr, 0, 0, 0x82, 90112 + 2048, 22528);
  Le32(ebr, 446 + 8, 2048);
  image.Write(uint64_t(90112) * 512, ebr);
}

// 8 MiB GPT disk behind a protective MBR.
void WriteGptImage(const TempImage& image) {
  std::vector<uint8_t> mbr = Sector();
  // A single entry of type EE that starts at sector 1, with the largest 32-bit count, whatever the
  // real size of the disk.
  const uint8_t protective[16] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF,
                                  0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(protective, protective + 16, mbr.begin() + 446);
  image.Write(0, mbr);
  // The start of a GPT header in sector 1: the signature "EFI PART", revision 1.0 and the header
  // size 92. No checksum or partition array follows, and the listing still has to call the disk
  // GPT.
  image.Write(512, {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T', 0, 0, 1, 0, 92, 0, 0, 0});
}

// The set of images the mode tests run on: usable disks at 80h, 82h and 84h; 81h with
// 4096-byte sectors and 83h smaller than four sectors are not usable and print nothing.
class StatusImages : public ::testing::Test {
 protected:
  StatusImages()
      : mbr_(uint64_t(131072) * 512),
        large_sectors_(uint64_t(1) << 20),
        unformatted_(uint64_t(16384) * 512),
        tiny_(1024),
        gpt_(uint64_t(16384) * 512) {
    WriteMbrImage(mbr_);
    // This image and the tiny one carry a signed sector 0, so it is not a missing signature that
    // makes them unusable. The image for 82h is left unwritten, as it has to be reported as
    // unformatted.
    large_sectors_.Write(0, Sector());
    tiny_.Write(0, Sector());
    WriteGptImage(gpt_);
  }
  // Each disk is given with its number, which ties the expected drive lines to the images. The
  // switches of the mode under test come last.
  std::vector<std::string> Args(std::initializer_list<std::string> switches) const {
    std::vector<std::string> args = {"--disk",        "80=" + mbr_.Path(),
                                     "--disk",        "81=" + large_sectors_.Path(),
                                     "--sector-size", "81=4096",
                                     "--disk",        "82=" + unformatted_.Path(),
                                     "--disk",        "83=" + tiny_.Path(),
                                     "--disk",        "84=" + gpt_.Path()};
    args.insert(args.end(), switches);
    return args;
  }
  TempImage mbr_, large_sectors_, unformatted_, tiny_, gpt_;
};

// The lines of 82h and 84h are the same in each mode, as neither disk lists partitions. Cylinders
// are rounded down: 16384 sectors give 16 with 16 x 63 and 1 with 256 x 63.
const char kOtherDisks[] =
    "DiskDrive[82]       8 MB (   0 GB)  00004000        (none)    16/ 16/63, 512 \r\n"
    "    Unformatted\r\n"
    "DiskDrive[84]       8 MB (   0 GB)  00004000  GPT   (none)     1/256/63, 512 \r\n"
    "    GPT format \r\n";
// 131072 sectors are 20000 in hex and 64 MB; divided by 16065 they give 8 whole cylinders.
const char kMbrDriveLine[] =
    "DiskDrive[80]      64 MB (   0 GB)  00020000  IBM  12345678    8/255/63, 512 \r\n";

TEST_F(StatusImages, EachAddressMode) {
  // Each mode brings its own heading and partition lines; the rest of the report is shared. The
  // last case expects the same text as /s /c, so /c takes precedence when /z is given too.
  const struct {
    std::initializer_list<std::string> switches;
    const char* header;
    const char* partitions;
  } cases[] = {
      {{"/s"},
       "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n",
       "  Partition[0]:     31 MB,      800~   10000-1 [A]  [07]=NTFS (Microsoft)    \r\n"
       "  Partition[1]:     24 MB,    10000~   1C000-1 [X]  [0F]=ExtDOS(Int13ex)     \r\n"
       "    Logical 0       10 MB, EBR(00010000)-->00010800~00015800-1, FSID[83]\r\n"
       "    Logical 1       11 MB, EBR(00016000)-->00016800~0001C000-1, FSID[82]\r\n"
       "  Partition[2]:      8 MB,    1C000~   20000-1 [ ]  [06]=FAT16(33MB-4GB)     \r\n"},
      {{"/s", "/c"},
       "DiskPartition   Capacity  Boundary   Cylinder  Boot  ID  FileSystem\r\n",
       "  Partition[0]:     31 MB, (C=0 ,H=32 ,S=32)   [A]  [07]=NTFS (Microsoft)    \r\n"
       "  Partition[1]:     24 MB, (C=4 ,H=20 ,S=16)   [X]  [0F]=ExtDOS(Int13ex)     \r\n"
       "    Logical 0       10 MB, EBR(00010000)CylNG-->CylNG~CylNG, FSID[83]\r\n"
       "    Logical 1       11 MB, EBR(00016000)CylNG-->CylNG~CylNG, FSID[82]\r\n"
       "  Partition[2]:      8 MB, NG-NG      7~     8 [ ]  [06]=FAT16(33MB-4GB)     \r\n"},
      {{"/s", "/z"},
       "DiskPartition   Capacity   Location   Blocks   Boot  ID  FileSystem\r\n",
       "  Partition[0]:     31 MB,      800,     F800  [A]  [07]=NTFS (Microsoft)    \r\n"
       "  Partition[1]:     24 MB,    10000,     C000  [X]  [0F]=ExtDOS(Int13ex)     \r\n"
       "    Logical 0       10 MB, EBR(00010000)-->00010800,     5000, FSID[83]\r\n"
       "    Logical 1       11 MB, EBR(00016000)-->00016800,     5800, FSID[82]\r\n"
       "  Partition[2]:      8 MB,    1C000,     4000  [ ]  [06]=FAT16(33MB-4GB)     \r\n"},
      {{"/s", "/c", "/z"},
       "DiskPartition   Capacity  Boundary   Cylinder  Boot  ID  FileSystem\r\n",
       "  Partition[0]:     31 MB, (C=0 ,H=32 ,S=32)   [A]  [07]=NTFS (Microsoft)    \r\n"
       "  Partition[1]:     24 MB, (C=4 ,H=20 ,S=16)   [X]  [0F]=ExtDOS(Int13ex)     \r\n"
       "    Logical 0       10 MB, EBR(00010000)CylNG-->CylNG~CylNG, FSID[83]\r\n"
       "    Logical 1       11 MB, EBR(00016000)CylNG-->CylNG~CylNG, FSID[82]\r\n"
       "  Partition[2]:      8 MB, NG-NG      7~     8 [ ]  [06]=FAT16(33MB-4GB)     \r\n"},
  };
  for (const auto& c : cases) {
    const testsupport::BinaryResult r = RunPivlorn(Args(c.switches));
    // The last switch labels a failure, so no list of switches may be empty.
    const std::string mode = *(c.switches.end() - 1);
    EXPECT_EQ(r.exitCode, 0) << mode;
    // The second heading depends on the mode and stands before the first drive. Nothing appears
    // for 81h and 83h, so the lines of 82h follow directly on the partitions of 80h.
    EXPECT_EQ(r.out, Title() + kStatusHeader + c.header + kMbrDriveLine + c.partitions + kOtherDisks)
        << mode;
    // The closing message goes to stderr, so redirected output holds the report alone.
    EXPECT_EQ(r.err, Finished()) << mode;
  }
}

TEST(StatusE2e, DiskOfTwoToThe32Sectors) {
  // 2 TiB, sparse: the upper half of the sector count shows in the LBA column, and a
  // partition whose exclusive end is 2^32 shows its last sector FFFFFFFF after a blank.
  TempImage image(uint64_t(1) << 41);
  std::vector<uint8_t> mbr = Sector();
  mbr[0] = 0xFA;
  mbr[440] = 0x0B, mbr[441] = 0xAD, mbr[442] = 0xF0, mbr[443] = 0x0D;
  Entry(mbr, 0, 0x00, 0x07, 2048, 2097152);
  // The count is computed in 64 bits, as 2^32 does not fit in 32; the difference, 4292868096,
  // does. It begins where the first partition ends, 2048 + 2097152 = 2099200, and makes 2096127
  // MB.
  Entry(mbr, 1, 0x00, 0x83, 2099200, uint32_t(0x100000000ull - 2099200));
  image.Write(0, mbr);
  const testsupport::BinaryResult r = RunPivlorn({"--disk", image.Path(), "/s"});
  EXPECT_EQ(r.exitCode, 0);
  // The cylinder column stops at 1024, although 2^32 sectors would fill far more cylinders of 255
  // x 63.
  EXPECT_EQ(r.out,
            Title() + kStatusHeader +
                "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n"
                "DiskDrive[80] 2097152 MB (2048 GB) 100000000  IBM  0BADF00D 1024/255/63, 512 \r\n"
                "  Partition[0]:   1024 MB,      800~  200800-1 [ ]  [07]=NTFS (Microsoft)    \r\n"
                "  Partition[1]:2096127 MB,   200800~ FFFFFFFF  [ ]  [83]=Linux EXT2,EXT3,EXT4\r\n");
  EXPECT_EQ(r.err, Finished());
}

TEST(StatusE2e, OnlyUnusableDisksEndWithNoDrives) {
  // A disk smaller than four sectors and one with 4096-byte sectors: no usable disk.
  TempImage tiny(1024), large(uint64_t(1) << 20);
  const testsupport::BinaryResult r = RunPivlorn(
      {"--disk", tiny.Path(), "--disk", large.Path(), "--sector-size", "81=4096", "/s"});
  // Unlike a listing that finds at least one usable disk, this ends with exit code 255. Stdout has
  // the title without any headings, and both messages go to stderr, each padded to 79 columns.
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, Title());
  EXPECT_EQ(r.err, " No available disk drives." + std::string(53, ' ') + "\r\n" + "Canceled." +
                       std::string(70, ' ') + "\r\n");
}

TEST(StatusE2e, DosVShowsTheJapaneseTexts) {
  // The unformatted reason and the none text in Shift-JIS, beside the English headings.
  TempImage blank(uint64_t(16384) * 512);
  const testsupport::BinaryResult r = RunPivlorn({"--dosv", "--disk", blank.Path(), "/s"});
  EXPECT_EQ(r.exitCode, 0);
  // The Japanese text is as wide in bytes as " (none) ", eight, so the C/H/S column stays where it
  // is in the English report.
  EXPECT_EQ(r.out, std::string(common::JapaneseTitle) + "\r\n" + kStatusHeader +
                       "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n"
                       "DiskDrive[80]       8 MB (   0 GB)  00004000       "
                       " (\x82\xc8\x82\xb5) "
                       "   16/ 16/63, 512 \r\n"
                       "    \x96\xa2\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67\r\n");
  // The message is 12 bytes long, so 67 blanks bring it to the same 79 columns as the English one.
  EXPECT_EQ(r.err, "\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\x81\x44" + std::string(67, ' ') + "\r\n");
}

TEST(StatusE2e, DemoDisksShowEveryKind) {
  const testsupport::BinaryResult r = RunPivlorn({"--demo", "/s"});
  EXPECT_EQ(r.exitCode, 0);
  // There is no line for 85h, which leaves nine drives. On 82h a table is listed although it
  // contains an EE entry; that entry has 2047 sectors, which round down to 0 MB. On 89h the last
  // partition ends at 2^32, short of the disk's end at 180000000, so its last sector is again
  // shown as FFFFFFFF.
  EXPECT_EQ(r.out,
            Title() + kStatusHeader +
                "DiskPartition   Capacity     Start ~ End       Boot  ID  FileSystem\r\n"
                "DiskDrive[80]   16384 MB (  16 GB)  02000000  IBM  2A5C9E01 1024/255/63, 512 \r\n"
                "  Partition[0]:    512 MB,      800~  100800-1 [ ]  [06]=FAT16(33MB-4GB)     \r\n"
                "  Partition[1]:   4096 MB,   100800~  900800-1 [A]  [07]=NTFS (Microsoft)    \r\n"
                "  Partition[2]:  11775 MB,   900800~ 2000000-1 [X]  [0F]=ExtDOS(Int13ex)     \r\n"
                "    Logical 0     1024 MB, EBR(00900800)-->00901000~00B01000-1, FSID[07]\r\n"
                "    Logical 1     2048 MB, EBR(00B01000)-->00B01800~00F01800-1, FSID[83]\r\n"
                "    Logical 2      512 MB, EBR(00F01800)-->00F02000~01002000-1, FSID[82]\r\n"
                "DiskDrive[81]    8192 MB (   8 GB)  01000000  GPT   (none)  1024/256/63, 512 \r\n"
                "    GPT format \r\n"
                "DiskDrive[82]    4096 MB (   4 GB)  00800000  GPT+           522/255/63, 512 \r\n"
                "  Partition[0]:      0 MB,        1~     800-1 [ ]  [EE]=EFI-GPT formatted   \r\n"
                "  Partition[1]:    512 MB,      800~  100800-1 [A]  [0C]=FAT32(Int13ex)      \r\n"
                "DiskDrive[83]    1024 MB (   1 GB)  00200000  NEC   (none)   520/ 64/63, 512 \r\n"
                "    NEC PC-98 system \r\n"
                "DiskDrive[84]      64 MB (   0 GB)  00020000  sFD   (none)   130/ 16/63, 512 \r\n"
                "    Super FD formatted \r\n"
                "DiskDrive[86]       8 MB (   0 GB)  00004000        (none)    16/ 16/63, 512 \r\n"
                "    Unformatted\r\n"
                "DiskDrive[87]    2048 MB (   2 GB)  00400000  MAC   (none)   520/128/63, 512 \r\n"
                "    MAC format \r\n"
                "DiskDrive[88]    1024 MB (   1 GB)  00200000  SUN   (none)   520/ 64/63, 512 \r\n"
                "    Other computer system\r\n"
                "DiskDrive[89] 3145728 MB (3072 GB) 180000000  GRUB 0C1F3E7D 1024/255/63, 512 \r\n"
                "  Partition[0]:   1024 MB,      800~  200800-1 [A]  [83]=Linux EXT2,EXT3,EXT4\r\n"
                "  Partition[1]:2096127 MB,   200800~ FFFFFFFF  [ ]  [83]=Linux EXT2,EXT3,EXT4\r\n");
  EXPECT_EQ(r.err, Finished());
}

}  // namespace
