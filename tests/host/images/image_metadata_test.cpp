/*
 * Builds small VHD, VDI and VMDK images in memory and checks how their metadata is recognised,
 * refused and changed. ProbeImage reads an image through a ByteReader into an ImageMetadata;
 * PlanGeometryWrites turns that and a target geometry into a list of writes, each carrying the
 * bytes it expects to find; then either ApplyInMemory or ApplyMetadataWrites carries them out. A
 * second probe must then read back what TargetGeometry foretold. A plan holds only for the bytes
 * it was made from, so the probe, the plan and the writes have to follow each other on the same
 * image.
 */
#include "host/images/image_metadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

using host::ImageFormat;
using host::MetadataGeometry;
using Bytes = std::vector<uint8_t>;

// Highest byte first, as the VHD footer stores its numbers: the value 2 in 4 bytes becomes 00 00
// 00 02. The vector must already reach at + width; nothing here grows it.
void PutBe(Bytes& b, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * (width - 1 - i)));
}
// Lowest byte first, for the VDI and sparse VMDK headers.
void PutLe(Bytes& b, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * i));
}
// Copies the characters without a NUL, so text laid over zeroed bytes ends at the first zero left
// behind it.
void PutText(Bytes& b, size_t at, const std::string& text) { std::memcpy(b.data() + at, text.data(), text.size()); }

// A VHD footer: disk type 2 fixed, 3 dynamic; the checksum made right unless broken.
Bytes VhdFooter(uint32_t type, uint64_t bytes, MetadataGeometry g, const char* creator = "qemu",
                bool breakChecksum = false) {
  Bytes f(512, 0);
  PutText(f, 0, "conectix");
  PutBe(f, 8, 2, 4);
  PutBe(f, 12, 0x00010000, 4);
  // Where the dynamic header lies. A fixed disk has none and stores all ones; 512 is where
  // DynamicVhd puts its header.
  PutBe(f, 16, type == 2 ? ~uint64_t(0) : 512, 8);
  PutText(f, 28, creator);
  PutBe(f, 40, bytes, 8);
  PutBe(f, 48, bytes, 8);
  PutBe(f, 56, g.cylinders, 2);
  // Heads and sectors get one byte each, cylinders two, so a geometry with more than 255 heads
  // cannot be stored here.
  f[58] = uint8_t(g.heads);
  f[59] = uint8_t(g.sectors);
  PutBe(f, 60, type, 4);
  // Computed after the other fields are in place, since changing one later would make it wrong.
  // Adding 1 is enough for a mismatch.
  PutBe(f, 64, host::VhdChecksum(f.data()) + (breakChecksum ? 1 : 0), 4);
  return f;
}

// The footer follows the data, so 64 sectors give a file of 65 * 512 bytes while the footer says
// 64 * 512.
Bytes FixedVhd(uint64_t sectors, MetadataGeometry g, const char* creator = "qemu", bool breakChecksum = false) {
  Bytes image(sectors * 512, 0);
  const Bytes footer = VhdFooter(2, sectors * 512, g, creator, breakChecksum);
  image.insert(image.end(), footer.begin(), footer.end());
  return image;
}

// Footer copy, dynamic header at 512, one BAT sector, then the footer.
Bytes DynamicVhd(uint64_t sectors, MetadataGeometry g, bool withEndFooter = true) {
  const Bytes footer = VhdFooter(3, sectors * 512, g);
  Bytes image = footer;
  // 1536 bytes hold the 1024-byte dynamic header and the one BAT sector, both zero but for the
  // cookie.
  Bytes header(1536, 0);
  PutText(header, 0, "cxsparse");
  image.insert(image.end(), header.begin(), header.end());
  // Without it the copy at the start still marks the image as a VHD, which is how a truncated one
  // is made.
  if (withEndFooter) image.insert(image.end(), footer.begin(), footer.end());
  return image;
}

// The header size counts from offset 72. With 384 it ends at 456, just before the logical
// geometry; with 400 it ends at 472 and takes in those 16 bytes. Both geometries are written in
// either case, so a 384-byte header has bytes behind it that must not be read as geometry.
Bytes Vdi(uint32_t headerSize, MetadataGeometry legacy, MetadataGeometry lchs, uint32_t version = 0x00010001) {
  Bytes h(1024, 0);
  PutText(h, 0, "<<< Test VM Virtual Disk Image >>>\n");
  PutLe(h, 64, 0xBEDA107F, 4);
  PutLe(h, 68, version, 4);
  PutLe(h, 72, headerSize, 4);
  // Four 32-bit words: cylinders, heads, sectors and the sector size.
  const auto put = [&](size_t at, MetadataGeometry g) {
    PutLe(h, at, g.cylinders, 4);
    PutLe(h, at + 4, g.heads, 4);
    PutLe(h, at + 8, g.sectors, 4);
    PutLe(h, at + 12, 512, 4);
  };
  put(348, legacy);
  put(456, lchs);
  PutLe(h, 340, 512, 4);   // block map at 512: 4 blocks of 64 bytes, the first allocated
  PutLe(h, 344, 768, 4);
  PutLe(h, 376, 64, 4);
  PutLe(h, 384, 4, 4);
  PutLe(h, 388, 1, 4);
  return h;
}

// Stops short of createType, so that a test can also build a descriptor that lacks it.
const char kDescriptorHead[] =
    "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n";

// The geometry lines go in as they are. Each needs its own newline, or the adapterType line is
// joined to the last of them.
std::string Descriptor(const std::string& type, const std::string& geometryLines) {
  return std::string(kDescriptorHead) + "createType=\"" + type + "\"\n\n# Extent description\n" +
         "RW 131072 SPARSE \"x.vmdk\"\n\n# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = \"4\"\n" +
         geometryLines + "ddb.adapterType = \"ide\"\n";
}

// A hosted sparse extent with the descriptor embedded at sector 1 (descriptorSectors long).
Bytes SparseVmdk(const std::string& descriptor, uint64_t descriptorSectors = 20) {
  // One header sector, the descriptor area, then 4096 bytes that stand for the rest of the extent.
  Bytes image(512 * (1 + descriptorSectors) + 4096, 0);
  PutText(image, 0, "KDMV");
  PutLe(image, 4, 1, 4);
  PutLe(image, 12, 131072, 8);
  PutLe(image, 20, 128, 8);
  // The descriptor's place, in sectors: it starts at sector 1, byte 512, and the next field gives
  // the length of its area.
  PutLe(image, 28, 1, 8);
  PutLe(image, 36, descriptorSectors, 8);
  // A text too long for the area is left out without a word and the area stays zero, so callers
  // must pass one that fits.
  if (descriptor.size() <= descriptorSectors * 512) PutText(image, 512, descriptor);
  return image;
}

// A sparse VMDK whose descriptor area holds, right after its text's NUL, the rest of an older
// and longer text that named a BIOS geometry.
Bytes SparseVmdkWithOldText() {
  const std::string text = Descriptor("monolithicSparse", "");
  Bytes image = SparseVmdk(text);
  // The + 1 keeps the text's NUL. The 120 '#' give the text room to grow, so that the old BIOS
  // lines behind them are still whole afterwards and would be picked up if the new text did not
  // end in a NUL.
  PutText(image, 512 + text.size() + 1,
          std::string(120, '#') +
              "\nddb.geometry.biosCylinders = \"7\"\nddb.geometry.biosHeads = \"2\"\nddb.geometry.biosSectors = \"9\"\n");
  return image;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
// A descriptor file padded with NULs to 1024 bytes, as qemu leaves one it has written.
Bytes PaddedText(const std::string& text) {
  Bytes bytes = TextBytes(text);
  // Would also cut a longer text, so the descriptor has to stay under 1024 bytes.
  bytes.resize(1024, 0);
  return bytes;
}
// The same after qemu rewrote it with a CID two digits shorter: the text's last byte stays
// after its NUL.
Bytes PaddedTextWithOldByte(const std::string& text) {
  Bytes bytes = PaddedText(text);
  bytes[text.size() + 1] = '\n';
  return bytes;
}

// The reader keeps a reference, not a copy: the image must outlive it, and later changes to the
// image show through.
host::ByteReader ReaderOf(const Bytes& image) {
  return [&image](uint64_t offset, uint8_t* out, size_t length) {
    // The offset is checked first, so that the subtraction cannot wrap below zero. A range that
    // only partly fits fails as a whole and copies nothing.
    if (offset > image.size() || length > image.size() - offset) return false;
    std::memcpy(out, image.data() + offset, length);
    return true;
  };
}

// The size is passed beside the reader, which can only say whether a given range exists.
bool Probe(const Bytes& image, host::ImageMetadata& out, std::string& error) {
  return host::ProbeImage(ReaderOf(image), image.size(), out, error);
}

// Applies planned writes as the image file would take them: each expects the bytes it found.
void ApplyInMemory(Bytes& image, const std::vector<host::MetadataWrite>& writes) {
  for (const host::MetadataWrite& w : writes) {
    EXPECT_TRUE(w.offset + w.before.size() <= image.size() &&
                std::equal(w.before.begin(), w.before.end(), image.begin() + std::ptrdiff_t(w.offset)))
        << "the write at " << w.offset << " expects other bytes than the image holds";
    // The new bytes may reach past the end, as when geometry lines are added to a descriptor file,
    // so the image grows first.
    if (w.offset + w.after.size() > image.size()) image.resize(w.offset + w.after.size());
    std::memcpy(image.data() + w.offset, w.after.data(), w.after.size());
    // Done after the copy: a shorter descriptor leaves the tail of the old one behind it, and this
    // cuts that tail off.
    if (w.newFileSize) image.resize(*w.newFileSize);
  }
}

// Zero but for the boot signature 55 AA, with no marker of an image format, so it must be taken
// for a raw disk.
Bytes Mbr() {
  Bytes s(512, 0);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// geometry is the one in effect: in these cases the BIOS geometry where the image stores one, else
// the physical one, else none.
struct ProbeCase {
  const char* name;
  Bytes image;
  ImageFormat format;
  std::string variant;
  std::optional<MetadataGeometry> geometry;
  // The drive's geometry and the BIOS geometry stored for it, kept apart.
  std::optional<MetadataGeometry> physical = std::nullopt, bios = std::nullopt;
};

TEST(ProbeImage, TellsTheFormatAndReadsItsGeometry) {
  Bytes qcow2(512, 0), vhdx(512, 0);
  PutText(qcow2, 0, "QFI\xfb");
  PutText(vhdx, 0, "vhdxfile");
  // The physical lines have spaces around the '=' and the BIOS lines have none, so both spellings
  // must be understood.
  const std::string bothGeometries =
      "ddb.geometry.cylinders = \"130\"\nddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\n"
      "ddb.geometry.biosCylinders=\"8\"\nddb.geometry.biosHeads=\"255\"\nddb.geometry.biosSectors=\"63\"\n";
  // A geometry counts only when it is complete. An all-zero one in a VHD or VDI, or a VMDK that
  // names heads alone, gives none, and an empty logical geometry in a VDI falls back to the legacy
  // one.
  const ProbeCase cases[] = {
      {"empty file", {}, ImageFormat::Raw, "", std::nullopt},
      {"an MBR", Mbr(), ImageFormat::Raw, "", std::nullopt},
      {"qcow2", qcow2, ImageFormat::Qcow2, "", std::nullopt},
      {"vhdx", vhdx, ImageFormat::Vhdx, "", std::nullopt},
      {"fixed VHD", FixedVhd(2048, {120, 4, 17}), ImageFormat::Vpc, "fixed", MetadataGeometry{120, 4, 17},
       MetadataGeometry{120, 4, 17}},
      {"dynamic VHD", DynamicVhd(131072, {964, 8, 17}), ImageFormat::Vpc, "dynamic", MetadataGeometry{964, 8, 17},
       MetadataGeometry{964, 8, 17}},
      {"VHD without geometry", FixedVhd(16, {0, 0, 0}), ImageFormat::Vpc, "fixed", std::nullopt},
      {"VDI without geometry", Vdi(384, {}, {}), ImageFormat::Vdi, "", std::nullopt},
      {"VDI legacy geometry", Vdi(384, {130, 16, 63}, {8, 255, 63}), ImageFormat::Vdi, "",
       MetadataGeometry{130, 16, 63}, MetadataGeometry{130, 16, 63}},  // the logical one lies beyond a 384-byte header
      {"VDI logical geometry first", Vdi(400, {130, 16, 63}, {8, 255, 63}), ImageFormat::Vdi, "",
       MetadataGeometry{8, 255, 63}, MetadataGeometry{130, 16, 63}, MetadataGeometry{8, 255, 63}},
      {"VDI logical geometry empty", Vdi(400, {130, 16, 63}, {}), ImageFormat::Vdi, "", MetadataGeometry{130, 16, 63},
       MetadataGeometry{130, 16, 63}},
      {"sparse VMDK", SparseVmdk(Descriptor("monolithicSparse", "ddb.geometry.cylinders = \"130\"\n"
                                                                "ddb.geometry.heads = \"16\"\n"
                                                                "ddb.geometry.sectors = \"63\"\n")),
       ImageFormat::Vmdk, "monolithicSparse", MetadataGeometry{130, 16, 63}, MetadataGeometry{130, 16, 63}},
      {"VMDK BIOS geometry first", TextBytes(Descriptor("monolithicFlat", bothGeometries)), ImageFormat::Vmdk,
       "monolithicFlat", MetadataGeometry{8, 255, 63}, MetadataGeometry{130, 16, 63}, MetadataGeometry{8, 255, 63}},
      {"VMDK descriptor padded", PaddedText(Descriptor("monolithicFlat", "ddb.geometry.cylinders = \"130\"\n"
                                                                         "ddb.geometry.heads = \"16\"\n"
                                                                         "ddb.geometry.sectors = \"63\"\n")),
       ImageFormat::Vmdk, "monolithicFlat", MetadataGeometry{130, 16, 63}, MetadataGeometry{130, 16, 63}},
      {"VMDK descriptor with an old byte after its NUL",
       PaddedTextWithOldByte(Descriptor("monolithicFlat", "ddb.geometry.cylinders = \"130\"\n"
                                                          "ddb.geometry.heads = \"16\"\n"
                                                          "ddb.geometry.sectors = \"63\"\n")),
       ImageFormat::Vmdk, "monolithicFlat", MetadataGeometry{130, 16, 63}, MetadataGeometry{130, 16, 63}},
      {"VMDK incomplete geometry", TextBytes(Descriptor("twoGbMaxExtentFlat", "ddb.geometry.heads = \"16\"\n")),
       ImageFormat::Vmdk, "twoGbMaxExtentFlat", std::nullopt},
  };
  for (const ProbeCase& c : cases) {
    // Fresh for each case, so that no optional geometry is left over from the image before.
    host::ImageMetadata m;
    std::string error;
    ASSERT_TRUE(Probe(c.image, m, error)) << c.name << ": " << error;
    EXPECT_EQ(m.format, c.format) << c.name;
    EXPECT_EQ(m.variant, c.variant) << c.name;
    EXPECT_EQ(m.geometry, c.geometry) << c.name;
    EXPECT_EQ(m.physical, c.physical) << c.name;
    EXPECT_EQ(m.bios, c.bios) << c.name;
  }
}

struct RefusedCase {
  const char* name;
  Bytes image;
  std::string error;
};

TEST(ProbeImage, RefusesTruncatedAndCorruptImages) {
  Bytes dynamicBadCopy = DynamicVhd(2048, {10, 4, 17});
  // Changes the sectors byte from 17 to 18. The footer at the end stays correct, so only a check
  // of the copy itself can notice.
  dynamicBadCopy[59] = 18;  // the copy at the start no longer matches its checksum
  Bytes dynamicNoHeader = DynamicVhd(2048, {10, 4, 17});
  // Wipes the 8-byte "cxsparse" cookie, by which the dynamic header is recognised.
  std::memset(dynamicNoHeader.data() + 512, 0, 8);
  Bytes shortFixed = FixedVhd(64, {10, 4, 17});
  // Cut from the front, so the footer stays last and its checksum right. Only its size gives the
  // loss away: 64 * 512 = 32768 bytes against the 32256 that remain.
  shortFixed.erase(shortFixed.begin(), shortFixed.begin() + 512);  // a sector of data gone
  Bytes vmdkOutside = SparseVmdk(Descriptor("monolithicSparse", ""));
  // 4000 sectors are 2048000 bytes, while the whole file has 21 * 512 + 4096 = 14848.
  PutLe(vmdkOutside, 36, 4000, 8);
  Bytes vmdkNoType = TextBytes(std::string(kDescriptorHead) + "RW 100 FLAT \"x-flat.vmdk\" 0\n");
  Bytes cowd(512, 0);
  PutText(cowd, 0, "COWD");
  Bytes shortVdi = Vdi(400, {}, {});
  // Keeps the signature at 64 and the size field at 72, but ends long before offset 472, where a
  // 400-byte header does.
  shortVdi.resize(300);
  Bytes vdiBlocksMissing = Vdi(400, {}, {});
  PutLe(vdiBlocksMissing, 388, 5, 4);  // 5 allocated blocks end at 768 + 320 = 1088
  // The errors are compared word for word. The VDI version is shown as high word, dot, low word,
  // so 0x00000001 reads 0.1.
  const RefusedCase cases[] = {
      {"fixed footer checksum", FixedVhd(64, {10, 4, 17}, "qemu", true), "its VHD footer has a wrong checksum"},
      {"dynamic copy checksum", dynamicBadCopy, "its VHD footer copy has a wrong checksum"},
      {"dynamic without end footer", DynamicVhd(2048, {10, 4, 17}, false),
       "it is truncated: the VHD footer is missing at its end"},
      {"dynamic header missing", dynamicNoHeader, "its VHD dynamic disk header is missing or lies outside the file"},
      {"fixed data cut short", shortFixed, "it is truncated: the VHD footer says 32768 bytes of disk, the file holds 32256"},
      {"unknown VMDK variant", SparseVmdk(Descriptor("vmfsRawDeviceMap", "")),
       "its VMDK variant 'vmfsRawDeviceMap' is unknown"},
      {"VMDK without createType", vmdkNoType, "its VMDK descriptor has no createType"},
      {"VMDK descriptor outside", vmdkOutside, "it is truncated or corrupt: its VMDK descriptor lies outside the file"},
      {"VMDK COWD sparse", cowd, "its VMDK variant (a COWD sparse extent) is unknown"},
      {"VDI header cut short", shortVdi, "it is truncated: its VDI header is incomplete"},
      {"VDI version", Vdi(400, {}, {}, 0x00000001), "its VDI header version 0.1 is unknown"},
      {"VDI blocks beyond the end", vdiBlocksMissing, "it is truncated: its VDI header says 1088 bytes, the file holds 1024"},
      {"VDI header size", Vdi(100, {}, {}), "its VDI header size 100 is impossible"},
  };
  for (const RefusedCase& c : cases) {
    host::ImageMetadata m;
    std::string error;
    EXPECT_FALSE(Probe(c.image, m, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// heads, sectors and total are what the plan is asked for. readBack is the geometry a new probe
// must find, and writes is how many separate places in the file have to change.
struct PlanCase {
  const char* name;
  Bytes image;
  uint32_t heads, sectors;
  uint64_t total;
  MetadataGeometry readBack;
  size_t writes;
};

TEST(PlanGeometryWrites, TheMetadataReadsBackAsTheTarget) {
  // Cylinders are the total divided by heads * sectors, rounded down: 10080 / (64 * 32) = 4.9
  // gives 4. The caps then depend on the field: 65535 for a VHD's two bytes, 16383 for the legacy
  // VDI geometry, 1024 for a logical or BIOS one. So 20000000 / 1008 = 19841 becomes 16383 or 1024
  // according to the VDI header's size.
  const PlanCase cases[] = {
      // Fixed: one footer; dynamic: the footer and its copy, both with new checksums.
      {"fixed VHD", FixedVhd(10080, {10, 16, 63}), 64, 32, 10080, {4, 64, 32}, 1},
      {"dynamic VHD", DynamicVhd(131040, {130, 16, 63}), 255, 63, 131040, {8, 255, 63}, 2},
      {"VHD cylinders capped", FixedVhd(16, {1, 1, 16}, "qem2"), 16, 63, 70000000, {65535, 16, 63}, 1},
      {"VHD already there", FixedVhd(1008, {1, 16, 63}), 16, 63, 1008, {1, 16, 63}, 0},
      {"VDI legacy only", Vdi(384, {}, {}), 64, 32, 2048000, {1000, 64, 32}, 1},
      {"VDI legacy capped", Vdi(384, {}, {}), 16, 63, 20000000, {16383, 16, 63}, 1},
      {"VDI logical capped at 1024", Vdi(400, {}, {}), 16, 63, 20000000, {1024, 16, 63}, 1},
      {"sparse VMDK", SparseVmdk(Descriptor("monolithicSparse", "ddb.geometry.cylinders = \"130\"\n"
                                                                "ddb.geometry.heads = \"16\"\n"
                                                                "ddb.geometry.sectors = \"63\"\n")),
       128, 63, 131072, {16, 128, 63}, 1},
      {"VMDK padded file", PaddedText(Descriptor("monolithicFlat", "ddb.geometry.cylinders = \"3\"\n"
                                                                   "ddb.geometry.heads = \"255\"\n"
                                                                   "ddb.geometry.sectors = \"63\"\n")),
       16, 63, 48960, {48, 16, 63}, 1},
      {"VMDK file with an old byte after its NUL",
       PaddedTextWithOldByte(Descriptor("monolithicFlat", "ddb.geometry.cylinders = \"3\"\n"
                                                          "ddb.geometry.heads = \"255\"\n"
                                                          "ddb.geometry.sectors = \"63\"\n")),
       16, 63, 48960, {48, 16, 63}, 1},
      {"VMDK geometry added", TextBytes(Descriptor("monolithicFlat", "")), 240, 63, 2000000, {132, 240, 63}, 1},
      // The grown text ends in its NUL: the old text after it stays out of the descriptor.
      {"sparse VMDK grown over an older text", SparseVmdkWithOldText(), 255, 63, 131072, {8, 255, 63}, 1},
      // A damaged BIOS line is rewritten, and the BIOS geometry, capped at 1024 cylinders, is
      // what the image then says.
      {"VMDK with a damaged BIOS line", TextBytes(Descriptor("monolithicFlat", "ddb.geometry.biosCylinders = \"9\"\n"
                                                                                "ddb.geometry.biosHeads = \"x\"\n"
                                                                                "ddb.geometry.biosSectors = \"63\"\n")),
       16, 63, 20000000, {1024, 16, 63}, 1},
      {"VMDK BIOS geometry capped", TextBytes(Descriptor("monolithicFlat", "ddb.geometry.biosCylinders = \"9\"\n"
                                                                           "ddb.geometry.biosHeads = \"16\"\n"
                                                                           "ddb.geometry.biosSectors = \"63\"\n")),
       16, 63, 20000000, {1024, 16, 63}, 1},
  };
  for (const PlanCase& c : cases) {
    // A working copy; the size of the untouched c.image is needed again below.
    Bytes image = c.image;
    host::ImageMetadata before;
    std::string error;
    ASSERT_TRUE(Probe(image, before, error)) << c.name << ": " << error;
    std::vector<host::MetadataWrite> writes;
    // The 0 is the number of sectors that partitions use. With none to cover, that check cannot
    // refuse a plan here.
    ASSERT_TRUE(host::PlanGeometryWrites(before, ReaderOf(image), c.heads, c.sectors, c.total, 0, writes, error))
        << c.name << ": " << error;
    EXPECT_EQ(writes.size(), c.writes) << c.name;
    // Worked out from the metadata before the change, and compared with the same value that the
    // second probe has to find.
    EXPECT_EQ(host::TargetGeometry(before, c.heads, c.sectors, c.total), c.readBack) << c.name;
    ApplyInMemory(image, writes);
    host::ImageMetadata after;
    ASSERT_TRUE(Probe(image, after, error)) << c.name << ": " << error;
    EXPECT_EQ(after.format, before.format) << c.name;
    EXPECT_EQ(after.geometry, c.readBack) << c.name;
    // Picks out the descriptor files that PaddedText made. Their text may change length, but the
    // file must not.
    if (before.format == ImageFormat::Vmdk && before.descriptorCapacity == 0 && c.image.size() == 1024) {
      EXPECT_EQ(image.size(), 1024u) << c.name << ": the padding is kept";
    }
    // Two writes mean a dynamic VHD. Its first and last 512 bytes must still be the same, or the
    // copy would contradict the footer.
    if (before.format == ImageFormat::Vpc && c.writes == 2) {
      EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, image.end() - 512)) << "footer and copy differ";
    }
  }
}

TEST(PlanGeometryWrites, AVmdkDescriptorKeepsEverythingButTheGeometry) {
  // One line ends in CR LF and one has neither spaces nor quotes, to show how much of a line
  // survives when its value is replaced.
  const std::string text = Descriptor("monolithicSparse",
                                      "ddb.geometry.cylinders = \"130\"\r\nddb.geometry.heads=16\n"
                                      "ddb.geometry.sectors = \"63\"\n");
  Bytes image = SparseVmdk(text, 1);
  host::ImageMetadata m;
  std::string error;
  ASSERT_TRUE(Probe(image, m, error)) << error;
  std::vector<host::MetadataWrite> writes;
  ASSERT_TRUE(host::PlanGeometryWrites(m, ReaderOf(image), 255, 63, 131072, 0, writes, error)) << error;
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, 512u);
  const std::string after(writes[0].after.begin(), writes[0].after.end());
  // Line ends and the spacing around '=' are kept, the value is put in quotes even where it had
  // none, and the sectors line, already 63, stays as it was.
  std::string expected = Descriptor("monolithicSparse",
                                    "ddb.geometry.cylinders = \"8\"\r\nddb.geometry.heads=\"255\"\n"
                                    "ddb.geometry.sectors = \"63\"\n");
  // The write goes on past the text, and what follows in it must be NULs.
  expected.resize(after.size(), '\0');
  EXPECT_EQ(after, expected);

  // A change that makes the text longer than its area is refused.
  std::string full = Descriptor("monolithicSparse", "ddb.geometry.cylinders = \"8\"\n"
                                                    "ddb.geometry.heads = \"255\"\n"
                                                    "ddb.geometry.sectors = \"63\"\n");
  full += std::string(510 - full.size(), '#') + "\n";  // 511 bytes and the NUL
  const Bytes fullImage = SparseVmdk(full, 1);
  ASSERT_TRUE(Probe(fullImage, m, error)) << error;
  // 131072 / 1008 gives 130 cylinders. "8" to "130" adds two characters and "255" to "16" saves
  // one, so the text grows from 511 to 512 bytes and leaves no room for its NUL.
  EXPECT_FALSE(host::PlanGeometryWrites(m, ReaderOf(fullImage), 16, 63, 131072, 0, writes, error));
  EXPECT_EQ(error, "the new VMDK descriptor would not fit into its 512 bytes");
}

// A descriptor that names only some of the geometry keys gets the others added: the image
// must record the whole target geometry afterwards (a fuzz finding).
TEST(PlanGeometryWrites, AVmdkDescriptorMissingSomeKeysGetsThemAll) {
  // The third text hides a cylinders key in the middle of another line, where it must not count as
  // one, and has no final newline, so the adapterType line runs on from its sectors value.
  const char* const partial[] = {
      "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\n",
      "ddb.geometry.cylinders = \"2\"\n",
      "ddb.virtualHW\"x\"b.geometry.cylinders = \"2\"\nddb.geometry.sectors = \"63\"",
  };
  for (const char* lines : partial) {
    SCOPED_TRACE(lines);
    Bytes image = TextBytes(Descriptor("monolithicFlat", lines));
    host::ImageMetadata m;
    std::string error;
    ASSERT_TRUE(Probe(image, m, error)) << error;
    std::vector<host::MetadataWrite> writes;
    ASSERT_TRUE(host::PlanGeometryWrites(m, ReaderOf(image), 255, 63, 2049, 0, writes, error))
        << error;
    ApplyInMemory(image, writes);
    host::ImageMetadata again;
    ASSERT_TRUE(Probe(image, again, error)) << error;
    // Compared with the target for the metadata as first read, so each of the three values has to
    // be there, not just the keys the text began with.
    EXPECT_EQ(again.geometry, host::TargetGeometry(m, 255, 63, 2049));
  }
}

// The descriptor area of a sparse VMDK may hold old bytes after its text's NUL: the planned
// write must expect them, or applying it would report the image as changed (a fuzz finding).
TEST(PlanGeometryWrites, AVmdkDescriptorAreaWithBytesAfterItsText) {
  testsupport::TempImage file(0, "x.vmdk");
  const std::string text = Descriptor("monolithicSparse", "");
  Bytes image = SparseVmdk(text, 20);
  // Placed one byte after the text's NUL, inside the 20-sector area that the descriptor may use.
  PutText(image, 512 + text.size() + 1, "stale descriptor text");
  file.Write(0, image);
  host::ImageMetadata m;
  std::string error;
  ASSERT_TRUE(Probe(image, m, error)) << error;
  std::vector<host::MetadataWrite> writes;
  ASSERT_TRUE(host::PlanGeometryWrites(m, ReaderOf(image), 255, 63, 131072, 0, writes, error)) << error;
  // Applied to a real file here, because ApplyMetadataWrites is what compares the expected bytes
  // with those on disk.
  const int fd = open(file.Path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(host::ApplyMetadataWrites(fd, writes, error)) << error;
  close(fd);
  host::ImageMetadata after;
  // Probes the file and not image, which was only planned from and still has the old text.
  ASSERT_TRUE(Probe(file.ReadAll(), after, error)) << error;
  EXPECT_EQ(after.geometry, host::TargetGeometry(m, 255, 63, 131072));
}

// The creator decides what sets the disk's size: for "qemu" and "vpc " it is the geometry, so a
// smaller product of its numbers would cut sectors off the end.
struct CoverCase {
  const char* creator;
  uint64_t usedSectors;
  bool allowed;
};

TEST(PlanGeometryWrites, AVhdSizedByItsGeometryMustStillCoverThePartitions) {
  // 10000 sectors at 16 x 63 is 9 cylinders, 9072 sectors.
  const CoverCase cases[] = {
      {"qemu", 9072, true},
      {"qemu", 9073, false},
      {"vpc ", 10000, false},
      {"qem2", 10000, true},  // sized by its current size field
      {"win ", 10000, true},
  };
  for (const CoverCase& c : cases) {
    // 625 * 1 * 16 is exactly 10000, so the geometry the image starts with loses nothing and only
    // the new one can.
    const Bytes image = FixedVhd(10000, {625, 1, 16}, c.creator);
    host::ImageMetadata m;
    std::string error;
    ASSERT_TRUE(Probe(image, m, error)) << error;
    std::vector<host::MetadataWrite> writes;
    // The refusal comes from the planning step, before there is a write to carry out.
    EXPECT_EQ(host::PlanGeometryWrites(m, ReaderOf(image), 16, 63, 10000, c.usedSectors, writes, error), c.allowed)
        << c.creator << " " << c.usedSectors;
    if (!c.allowed) {
      EXPECT_EQ(error, "its disk size follows the VHD geometry, and 9/16/63 (9072 sectors) would not cover "
                       "the partitions (" + std::to_string(c.usedSectors) + " sectors)");
    }
  }
}

TEST(ApplyMetadataWrites, WritesNothingWhenTheFileChangedSinceThePlan) {
  testsupport::TempImage file(0, "x.vmdk");
  const std::string text = Descriptor("monolithicFlat", "ddb.geometry.cylinders = \"130\"\n"
                                                        "ddb.geometry.heads = \"255\"\n"
                                                        "ddb.geometry.sectors = \"63\"\n");
  file.Write(0, TextBytes(text));
  Bytes image = TextBytes(text);
  host::ImageMetadata m;
  std::string error;
  ASSERT_TRUE(Probe(image, m, error)) << error;
  std::vector<host::MetadataWrite> writes;
  // 1008 * 9 sectors at 16 x 63 make exactly 9 cylinders.
  ASSERT_TRUE(host::PlanGeometryWrites(m, ReaderOf(image), 16, 63, 1008 * 9, 0, writes, error)) << error;
  ASSERT_EQ(writes.size(), 1u);
  // Three characters fewer in all, so the file must also be shortened or it would end in leftovers
  // of the old text.
  ASSERT_TRUE(writes[0].newFileSize.has_value());  // "130" and "255" became "9" and "16"

  const int fd = open(file.Path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Changes the first byte only, far from the geometry lines: the expected bytes have to cover the
  // whole text for this to be noticed.
  file.Write(0, TextBytes("X"));  // someone else changed it
  EXPECT_FALSE(host::ApplyMetadataWrites(fd, writes, error));
  EXPECT_EQ(error, "the image changed since its metadata was read; its metadata is not written");
  Bytes changed = TextBytes(text);
  changed[0] = 'X';
  // Nothing but the foreign 'X' differs from the start, so the refusal came before a first byte
  // was written.
  EXPECT_EQ(file.ReadAll(), changed);
  // Puts back the '#' that the descriptor begins with. The file again matches the plan, which can
  // be used a second time.
  file.Write(0, TextBytes("#"));

  ASSERT_TRUE(host::ApplyMetadataWrites(fd, writes, error)) << error;
  close(fd);
  ApplyInMemory(image, writes);
  // Compares the whole file, its length included, so a missing cut to the new size would show as
  // well.
  EXPECT_EQ(file.ReadAll(), image);
  host::ImageMetadata after;
  ASSERT_TRUE(Probe(image, after, error)) << error;
  EXPECT_EQ(after.geometry, (MetadataGeometry{9, 16, 63}));
}

}  // namespace
