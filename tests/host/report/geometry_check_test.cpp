// The geometry check on memory disks: the roads the image tests do not take (logical
// partitions counting hidden sectors from their EBR, chains that loop, end or run past the
// program's list, boot sectors by the change's own rule, a super floppy, triples in the
// all-LBA form, a sector that cannot be read).
#include "host/report/geometry_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/machine_fixture.h"

namespace {

using testsupport::EntryFields;
using testsupport::PutLe16;
using testsupport::PutLe32;

// An entry with its triples for 255 x 63 (absolute LBAs; start may differ from the stored one).
EntryFields Entry(uint8_t type, uint32_t absoluteStart, uint32_t count, uint32_t storedStart) {
  return testsupport::EntryFor255x63(type, absoluteStart, count, storedStart);
}

// Builds a 512-byte boot sector whose fields the cases can spoil one at a time: heads, sectors per
// track and hidden sectors come from the caller, while 512 bytes per sector, the jump, the FAT16
// text and the 55 AA signature are fixed.
std::vector<uint8_t> Fat16(uint16_t heads, uint16_t sectors, uint32_t hidden) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(&b[3], "MSDOS5.0", 8);
  PutLe16(&b[0x0B], 512);
  b[0x0D] = 4;
  PutLe16(&b[0x0E], 1);
  b[0x10] = 2;
  PutLe16(&b[0x16], 16);
  PutLe16(&b[0x18], sectors);
  PutLe16(&b[0x1A], heads);
  PutLe32(&b[0x1C], hidden);
  std::memcpy(&b[0x36], "FAT16   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// One cylinder of 255 x 63 is 16065 sectors, so this is both the extended partition's start and
// the step between cylinders: 2 * kExtended = 32130 is the start of cylinder 2.
constexpr uint32_t kExtended = 16065;  // cylinder 1

// An extended partition at cylinder 1 whose first EBR holds a FAT16 logical partition 63
// sectors after it; link: the next EBR relative to the extended start (0: none).
void ExtendedWithLogical(host::MemoryDisk& disk, uint32_t hidden, uint32_t link) {
  const std::vector<uint8_t> mbr = testsupport::MbrImage({Entry(0x05, kExtended, 64260, kExtended)});
  disk.Put(0, mbr.data(), mbr.size());
  // The triples are made from the absolute LBA 16128, but the start field holds 63, because a
  // logical entry counts from its own EBR. Its 16002 sectors end at 32129, the last sector of
  // cylinder 1.
  std::vector<uint8_t> ebr = testsupport::MbrImage({Entry(0x06, kExtended + 63, 16002, 63)});
  // A link counts from the extended partition's start, not from the EBR that holds it. With link
  // 16065 the next EBR is at 16065 + 16065 = 32130, which the caller has to fill.
  if (link != 0) testsupport::PutEntry(ebr.data(), 1, Entry(0x05, kExtended + link, 16065, link));
  disk.Put(kExtended, ebr.data(), ebr.size());
  // Heads and sectors match the BIOS geometry here, so the hidden sectors are the one value left
  // that can disagree.
  const std::vector<uint8_t> boot = Fat16(255, 63, hidden);
  disk.Put(kExtended + 63, boot.data(), boot.size());
}

// An extended partition at cylinder 1 with a chain of `count` EBRs, one per cylinder, each
// with a Linux logical partition 63 sectors after it.
void LongChain(host::MemoryDisk& disk, uint32_t count) {
  // One cylinder more than the chain needs, so the last logical partition still ends inside the
  // extended one.
  const std::vector<uint8_t> mbr = testsupport::MbrImage({Entry(0x05, kExtended, (count + 1) * 16065, kExtended)});
  disk.Put(0, mbr.data(), mbr.size());
  for (uint32_t i = 0; i < count; ++i) {
    // The first is an absolute LBA, the second an offset from the extended start. For i = 0 both
    // are 16065, and the link leads to 32130; for i = 1 the EBR is at 32130 and its link holds
    // 32130, leading to 48195.
    const uint32_t at = kExtended + i * 16065, next = (i + 1) * 16065;
    std::vector<uint8_t> ebr = testsupport::MbrImage({Entry(0x83, at + 63, 16002, 63)});
    // The last EBR gets no second entry, which is how a chain ends properly.
    if (i + 1 < count) testsupport::PutEntry(ebr.data(), 1, Entry(0x05, kExtended + next, 16065, next));
    disk.Put(at, ebr.data(), ebr.size());
  }
}

class GeometryCheckTest : public testsupport::MachineTest {};

TEST_F(GeometryCheckTest, RoadsOfTheCheck) {
  struct Case {
    const char* name;
    std::function<void(host::MemoryDisk&)> setUp;
    std::vector<std::string> disagreements;
    std::vector<std::string> errors;
    // In the table, 0 goes with two empty lists, 1 with a disagreement and 2 with a read error.
    int exitCode;
  };
  const Case cases[] = {
      {"hidden sectors counted from the EBR", [](host::MemoryDisk& d) { ExtendedWithLogical(d, 63, 0); }, {}, {}, 0},
      {"hidden sectors counted from the disk's start",
       [](host::MemoryDisk& d) { ExtendedWithLogical(d, kExtended + 63, 0); },
       {},
       {},
       0},
      {"hidden sectors of neither",
       [](host::MemoryDisk& d) { ExtendedWithLogical(d, 5, 0); },
       {"logical 0 FAT16 boot sector (LBA 16128): 5 hidden sectors, the partition starts at 16128 "
        "(63 after its EBR)"},
       {},
       1},
      {"a chain whose link leads back to its first EBR",
       [](host::MemoryDisk& d) {
         ExtendedWithLogical(d, 63, 16065);
         // The link's stored start is 16065, counted from the extended start, so it leads to 16065
         // + 16065 = 32130: this same EBR. A walk without a check for visited sectors would not
         // end here.
         const std::vector<uint8_t> ebr = testsupport::MbrImage(
             {Entry(0x06, 2 * kExtended + 63, 16002, 63), Entry(0x05, 2 * kExtended, 16065, kExtended)});
         d.Put(2 * kExtended, ebr.data(), ebr.size());
       },
       {"the EBR chain of slot 0 leads back to the EBR at 32130"},
       {},
       1},
      {"a chain as long as the program's list of logical partitions",
       [](host::MemoryDisk& d) { LongChain(d, 35); },
       {},
       {},
       0},
      {"a chain longer than the program's list ends where the program's walk ends",
       [](host::MemoryDisk& d) { LongChain(d, 36); },
       {"the EBR chain of slot 0 has more than 35 links"},
       {},
       1},
      {"an EBR without its signature ends the chain",
       [](host::MemoryDisk& d) {
         // The first EBR links to 32130, and that sector is then filled with zeros, so it has no
         // 55 AA at its end.
         ExtendedWithLogical(d, 63, 16065);
         const uint8_t blank[512] = {};
         d.Put(2 * kExtended, blank, sizeof blank);
       },
       {"the EBR at 32130 has no boot signature: the chain of slot 0 ends there"},
       {},
       1},
      {"a boot sector without a jump or a FAT text is still one the change would write",
       [](host::MemoryDisk& d) {
         const std::vector<uint8_t> mbr = testsupport::MbrImage({Entry(0x06, 2048, 20480, 2048)});
         d.Put(0, mbr.data(), mbr.size());
         std::vector<uint8_t> boot = Fat16(16, 63, 2048);
         // The signature and the 512 bytes per sector stay, and they still let the sector count as
         // a boot sector. Without the text at 0x36 the report calls it FAT, not FAT16.
         boot[0] = boot[1] = boot[2] = 0;
         std::memset(&boot[0x36], 0, 8);
         d.Put(2048, boot.data(), boot.size());
       },
       {"slot 0 FAT boot sector (LBA 2048): 16 heads, the BIOS 255"},
       {},
       1},
      {"a sector whose bytes per sector the change refuses is no boot sector",
       [](host::MemoryDisk& d) {
         const std::vector<uint8_t> mbr = testsupport::MbrImage({Entry(0x06, 2048, 20480, 2048)});
         d.Put(0, mbr.data(), mbr.size());
         std::vector<uint8_t> boot = Fat16(16, 63, 2048);
         // The 16 heads would disagree with the BIOS 255 as in the case above; that nothing is
         // reported shows the sector was passed over.
         PutLe16(&boot[0x0B], 768);
         d.Put(2048, boot.data(), boot.size());
       },
       {},
       {},
       0},
      {"a super floppy formatted for 16 heads",
       [](host::MemoryDisk& d) {
         // The boot sector lies at LBA 0 with no hidden sectors. It carries the same signature as
         // an MBR, but its partition table area is zero.
         const std::vector<uint8_t> boot = Fat16(16, 63, 0);
         d.Put(0, boot.data(), boot.size());
       },
       {"sector 0 FAT16 boot sector (LBA 0): 16 heads, the BIOS 255"},
       {},
       1},
      {"triples in the all-LBA form name no cylinder",
       [](host::MemoryDisk& d) {
         // Both triples read 1023/254/63, though LBA 2048 lies on cylinder 0 and the end, 22527,
         // on cylinder 1. The form is accepted wherever the partition lies.
         const std::vector<uint8_t> mbr =
             testsupport::MbrImage({EntryFields{0, 254, 0xFFFF, 0x0C, 254, 0xFFFF, 2048, 20480}});
         d.Put(0, mbr.data(), mbr.size());
       },
       {},
       {},
       0},
      {"a boot sector that cannot be read",
       [](host::MemoryDisk& d) {
         const std::vector<uint8_t> mbr = testsupport::MbrImage({Entry(0x06, 2048, 20480, 2048)});
         d.Put(0, mbr.data(), mbr.size());
         // Sector 0 stays readable, so the entry is still found; the failure is listed under
         // errors, not as a disagreement.
         d.FailReadAt(2048, 0x20);
       },
       {},
       {"cannot read sector 2048 (status 20h)"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ResetMachine();
    // Large enough for the longest case: 36 EBRs in an extended partition that ends before LBA
    // 610470.
    c.setUp(testsupport::AttachMemoryDisk(0x80, 1000000));
    const std::vector<host::DriveCheck> checks = host::CheckAllDrives();
    // An assertion, because the lines below index the first element.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].disagreements, c.disagreements);
    EXPECT_EQ(checks[0].errors, c.errors);
    EXPECT_EQ(host::CheckExitCode(checks), c.exitCode);
  }
}

// Past cylinder 1022 the triple that names an LBA is the BIOS geometry's last address,
// 1023 / heads - 1 / sectors, on cylinder 1023 itself as beyond it; another 1023/x/63 is in
// the all-LBA form.
TEST_F(GeometryCheckTest, TheBeyondFormOfTheBiosGeometry) {
  struct Case {
    const char* name;
    pc::LegacyGeometry bios;
    // Packed as in the entry: the low byte holds the sector in bits 0 to 5 and cylinder bits 8 and
    // 9 above it, the high byte the rest of the cylinder. 0x0221 is cylinder 2, sector 33, and
    // 0xFFE0 is cylinder 1023, sector 32.
    uint16_t startCylSec;
    uint8_t startHead;
    uint32_t count;  // from LBA 2048
    uint8_t endHead;
    uint16_t endCylSec;
    std::string endNote, disagreement;
  };
  // In the second row the end is LBA 2095109, which is 1023 * 2048 + 5 and so plainly 1023/0/6,
  // yet 1023/63/32 is the triple expected. 3000000 sectors end at LBA 3002047, on cylinder 1465 of
  // 64 x 32.
  const Case cases[] = {
      {"64 x 32, end beyond cylinder 1023", {1024, 64, 32}, 0x0101, 0, 3000000, 63, 0xFFE0, "end 1023/63/32 ok", ""},
      {"64 x 32, end on cylinder 1023", {1024, 64, 32}, 0x0101, 0, 2095104 - 2048 + 6, 63, 0xFFE0, "end 1023/63/32 ok",
       ""},
      {"16 x 63, end beyond cylinder 1023", {1024, 16, 63}, 0x0221, 0, 3000000, 15, 0xFFFF, "end 1023/15/63 ok", ""},
      {"64 x 32, the all-LBA form", {1024, 64, 32}, 0x0101, 0, 3000000, 254, 0xFFFF, "end 1023/254/63 (LBA only)", ""},
      {"64 x 32, another head", {1024, 64, 32}, 0x0101, 0, 3000000, 15, 0xFFE0, "end 1023/15/32 wrong",
       "MBR slot 0: end CHS 1023/15/32 is not LBA 3002047 under the BIOS geometry (that is beyond cylinder 1022: "
       "1023/63/32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ResetMachine();
    host::MemoryDisk& disk = testsupport::AttachMemoryDisk(0x80, 4000000, 512, c.bios);
    const std::vector<uint8_t> mbr =
        testsupport::MbrImage({EntryFields{0, c.startHead, c.startCylSec, 0x83, c.endHead, c.endCylSec, 2048, c.count}});
    disk.Put(0, mbr.data(), mbr.size());
    const std::vector<host::DriveCheck> checks = host::CheckAllDrives();
    ASSERT_EQ(checks.size(), 1u);
    const host::CheckLayer& entry = checks[0].layers.at(1);
    EXPECT_NE(entry.note.find(c.endNote), std::string::npos) << entry.note;
    EXPECT_EQ(entry.note.find("start"), 0u);
    // The comma ties this to the start triple, whose verdict comes before the end's; the end may
    // be wrong in the same note.
    EXPECT_NE(entry.note.find(" ok,"), std::string::npos) << entry.note;
    EXPECT_EQ(checks[0].disagreements,
              c.disagreement.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.disagreement});
  }
}

TEST_F(GeometryCheckTest, TheTextShowsEveryLayerAndTheVerdict) {
  ExtendedWithLogical(testsupport::AttachMemoryDisk(0x80, 100000), 63, 0);
  const std::string text = host::CheckText(host::CheckAllDrives());
  // Each line is looked for by itself, with its column spacing and line break, so neither their
  // order nor other lines in the text are checked.
  for (const char* line :
       {"pivlorn: drive 80h (none, 100000 sectors of 512 bytes)\n",
        "pivlorn:   EBR at 16065 entry 0, type 06                255      63         -  "
        "start 1/1/1 ok, end 1/254/63 ok\n",
        "pivlorn:   logical 0 FAT16 boot sector (LBA 16128)      255      63        63  "
        "hidden sectors count from the EBR\n",
        "pivlorn: drive 80h: every layer agrees\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

}  // namespace
