/*
 * Predicts the CHS geometry and the AH=08h maximum cylinder that a family of PC BIOS reports for a
 * disk, and tests partition entries against such a geometry. A Predict function takes a geometry
 * from its parameters, the image, the partition table or the disk size, translates it where the
 * family does so, and records the path taken in rule. The QEMU and Bochs predictions share
 * AtaTranslate, while the others apply their own head and cylinder arithmetic. No state is kept
 * between calls, and the checks at the end take the chs and maxCylinder of a finished prediction.
 */
#include "host/report/bios_families.h"

#include <algorithm>

#include "disk/mbr_layout.h"
#include "pc/little_endian.h"

namespace host::report {

namespace {

using pc::Le32;

const uint8_t* Entry(const uint8_t* sector0, int slot) { return sector0 + disk::EntryOffset(slot); }

// The start and the end triple of an entry, as stored.
disk::ChsTriple StartOf(const uint8_t* entry) { return disk::UnpackChs(entry + disk::kEntryStartChs); }
disk::ChsTriple EndOf(const uint8_t* entry) { return disk::UnpackChs(entry + disk::kEntryEndChs); }

// Turns away a null sector before the signature is looked at, so the table readers may index
// entries once this returns true.
bool HasTable(const DiskInput& disk) {
  return disk.sector0 != nullptr && disk::HasBootSignature(disk.sector0);
}

// The 10-bit maximum cylinder AH=08h returns when it takes `less` from a 16-bit count.
uint32_t MaxCylinder(uint32_t cylinders, uint32_t less) {
  // The subtraction wraps in 16 bits before the mask: a count of 1024 less 2 gives 1022, but a
  // count of 1 less 2 becomes 65535 and comes out as 1023.
  return uint16_t(cylinders - less) & 0x3FF;
}

// Starts from a fresh Prediction, so whatever the caller had filled in is dropped; tableRead has
// to be passed again if the table was consulted.
Prediction Unknown(const char* rule, bool tableRead = false) {
  Prediction p;
  p.rule = rule;
  p.tableRead = tableRead;
  return p;
}

// The drive's IDENTIFY geometry: as given, or 16 x 63 with the cylinders of its size.
Chs Identify(const Chs& given, uint64_t total) {
  if (!given.Empty()) return given;
  // The division drops a partial cylinder: 2097152 sectors give 2080. The lower bound of 1 keeps a
  // tiny disk from ending up with no cylinders.
  return {uint32_t(std::clamp<uint64_t>(total / (16 * 63), 1, 16383)), 16, 63};
}

// ---- QEMU: the physical geometry it gives the drive ----

struct QemuGuess {
  Chs pchs;
  AtaTranslation translation = AtaTranslation::None;
  int entry = -1;
  const char* rule = "";
};

// The first entry with a size and an end head: its end head + 1 and end sector, if the
// cylinders they leave are 1..16383.
int QemuTableEntry(const DiskInput& disk, Chs& out) {
  if (!HasTable(disk)) return -1;
  for (int slot = 0; slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* e = Entry(disk.sector0, slot);
    // End head 0 would mean a single head and is passed over, so an accepted entry has at least 2
    // heads.
    if (Le32(e + disk::kEntrySectorCount) == 0 || EndOf(e).head == 0) continue;
    uint32_t heads = EndOf(e).head + 1u, sectors = EndOf(e).sector;
    if (sectors == 0) continue;
    // The quotient is cut to 32 bits and read as signed, so it can turn negative on a huge disk;
    // the range test below then rejects the entry and the search moves to the next slot.
    int32_t cylinders = int32_t(uint32_t(disk.totalSectors / (heads * sectors)));
    if (cylinders < 1 || cylinders > 16383) continue;
    out = {uint32_t(cylinders), heads, sectors};
    return slot;
  }
  return -1;
}

// The floor is 2 cylinders here, where Identify stops at 1: a disk of 1008 sectors gets 2/16/63.
Chs QemuStandardPchs(uint64_t total) {
  return {uint32_t(std::clamp<uint64_t>(total / (16 * 63), 2, 16383)), 16, 63};
}

AtaTranslation QemuAutoTranslation(const Chs& pchs) {
  bool fits = pchs.cylinders <= 1024 && pchs.heads <= 16 && pchs.sectors <= 63;
  return fits ? AtaTranslation::None : AtaTranslation::Lba;
}

// A given geometry wins and leaves the table unread. Otherwise the head count of the first usable
// entry decides: up to 16 heads it is taken as the physical geometry, above 16 it can only be a
// translated one, so the physical geometry comes from the size.
QemuGuess GuessQemu(const DiskInput& disk, const QemuParams& params) {
  QemuGuess g;
  if (!params.pchs.Empty()) {
    g.pchs = params.pchs;
    g.translation = QemuAutoTranslation(g.pchs);
    g.rule = "qemu.given-pchs";
    return g;
  }
  Chs table;
  g.entry = QemuTableEntry(disk, table);
  if (g.entry < 0) {
    g.pchs = QemuStandardPchs(disk.totalSectors);
    g.translation = QemuAutoTranslation(g.pchs);
    g.rule = "qemu.no-table";
  } else if (table.heads > 16) {
    g.pchs = QemuStandardPchs(disk.totalSectors);
    // The standard geometry has 16 heads, so the limit lies at 8192 cylinders: 8192 x 16 = 131072
    // is still Large, 8193 cylinders are Lba.
    g.translation = g.pchs.cylinders * 16 <= 131072 ? AtaTranslation::Large : AtaTranslation::Lba;
    g.rule = "qemu.table-gt16";
  } else {
    g.pchs = table;
    // None is the choice even when the table leaves more than 1024 cylinders; AtaTranslate then
    // cuts the count without raising the heads.
    g.translation = AtaTranslation::None;
    g.rule = "qemu.table-le16";
  }
  return g;
}

// ---- SeaBIOS and the Bochs BIOS: physical to logical geometry ----

struct Translated {
  Chs lchs;
  const char* step = "";
};

// The LBA rule: 63 sectors, the head count (sectors / 63) / 1024 rounded up to 16, 32, 64,
// 128 or 255, cylinders in 16 bits. SeaBIOS caps the size at 1024 x 255 x 63 first.
Chs LbaTranslate(uint64_t sectors, bool capSize) {
  if (capSize && sectors > 63ull * 255 * 1024) return {1024, 255, 63};
  // For 4194304 sectors, sect is 66576 and h is 65, which selects 128 heads and leaves 520
  // cylinders.
  uint32_t sect = uint32_t(sectors) / 63, h = sect / 1024;
  uint32_t heads = h > 128 ? 255 : h > 64 ? 128 : h > 32 ? 64 : h > 16 ? 32 : 16;
  // Without the size cap the quotient can exceed 65535 and wraps here, before AtaTranslate limits
  // it to 1024.
  return {uint16_t(sect / heads), heads, 63};
}

// LARGE: halve the cylinders and double the heads while more than 1024 cylinders remain,
// stopping once the heads pass 127; revised ECHS first makes 16 heads 15.
Chs ShiftTranslate(Chs pchs, bool revised) {
  uint32_t c = pchs.cylinders, h = pchs.heads;
  if (revised && h == 16) {
    // The limit of 61439 keeps the product within 16 bits: 61439 x 16 / 15 is 65534. A drive of
    // 16383 cylinders becomes 17475 with 15 heads.
    c = uint16_t(std::min<uint32_t>(c, 61439) * 16 / 15);
    h = 15;
  }
  while (c > 1024) {
    c >>= 1;
    h = uint16_t(h << 1);
    // The test follows the doubling, so more than 1024 cylinders can remain: 16383/16 goes through
    // 8191/32 and 4095/64 and stops at 2047/128. Callers must cap the result.
    if (h > 127) break;
  }
  return {c, h, pchs.sectors};
}

// Applies one translation and names it in step. Auto has no case of its own and would act as None,
// so both callers settle it first.
Translated AtaTranslate(const Chs& pchs, uint64_t sectors, AtaTranslation t, bool seabios) {
  Translated r;
  switch (t) {
    case AtaTranslation::Lba:
      r.lchs = LbaTranslate(seabios ? sectors : uint32_t(sectors), seabios);
      // The head count is taken from a rounded-down h, so a size just over a limit gets too few
      // heads. 1040000 sectors give h = 16 and 16 heads with 1031 cylinders, later cut to 1024,
      // where LbaAssistHeads says 32; that loss is what the trunc ids mark.
      r.step = r.lchs.heads < LbaAssistHeads(sectors) ? (seabios ? "seabios.lba-trunc" : "rombios.lba-trunc")
                                                      : (seabios ? "seabios.lba" : "rombios.lba");
      break;
    case AtaTranslation::Large:
      r.lchs = ShiftTranslate(pchs, false);
      r.step = seabios ? "seabios.large" : "rombios.large";
      break;
    case AtaTranslation::Rechs:
      r.lchs = ShiftTranslate(pchs, true);
      r.step = seabios ? "seabios.rechs" : "rombios.rechs";
      break;
    default:
      r.lchs = pchs;
      r.step = seabios ? "seabios.none" : "rombios.none";
      break;
  }
  r.lchs.cylinders = std::min<uint32_t>(r.lchs.cylinders, 1024);
  return r;
}

// SeaBIOS's own choice for a drive the emulator gives no hint for (AHCI, virtio).
AtaTranslation SeabiosHeuristic(const Chs& p, uint64_t sectors) {
  uint64_t psectors = uint64_t(p.heads) * p.cylinders * p.sectors;
  // A physical geometry larger than the disk is not believed, so the size alone decides through
  // Lba.
  if (p.heads == 0 || p.cylinders == 0 || p.sectors == 0 || psectors > sectors) return AtaTranslation::Lba;
  if (p.cylinders <= 1024 && p.heads <= 16 && p.sectors <= 63) return AtaTranslation::None;
  if (p.cylinders * p.heads <= 131072) return AtaTranslation::Large;
  return AtaTranslation::Lba;
}

bool SeabiosHostLchs(const Chs& lchs) { return lchs.heads <= 255 && lchs.sectors >= 1 && lchs.sectors <= 63; }

// SeaBIOS on a QEMU disk: the given geometry, or the translation of the drive's.
Prediction SeabiosPredict(const DiskInput& disk, const QemuParams& params, bool ide) {
  Prediction p;
  p.known = true;
  p.tableRead = params.pchs.Empty();
  QemuGuess g = GuessQemu(disk, params);
  // The fields are narrowed to 16 bits before any translation sees them, so AtaTranslate and
  // SeabiosHeuristic work on p.pchs and not on g.pchs.
  p.pchs = {uint16_t(g.pchs.cylinders), uint16_t(g.pchs.heads), uint16_t(g.pchs.sectors)};
  p.entry = g.entry;
  p.rule = g.rule;
  Translated t;
  // A usable host geometry bypasses translation altogether; only its cylinders are limited. One
  // that fails the test is ignored, and the translation below runs as if it had not been given.
  if (!params.hostLchs.Empty() && SeabiosHostLchs(params.hostLchs)) {
    t.lchs = params.hostLchs;
    t.lchs.cylinders = std::min<uint32_t>(t.lchs.cylinders, 1024);
    t.step = "seabios.host";
  } else {
    AtaTranslation chosen = g.translation;
    // On IDE an explicit translation overrides the guessed one. Off IDE both are discarded for
    // SeaBIOS's own choice, though the guessed physical geometry is still used.
    if (ide && params.translation != AtaTranslation::Auto) chosen = params.translation;
    if (!ide) chosen = SeabiosHeuristic(p.pchs, disk.totalSectors);
    t = AtaTranslate(p.pchs, disk.totalSectors, chosen, true);
  }
  p.chs = t.lchs;
  p.translation = t.step;
  p.maxCylinder = MaxCylinder(p.chs.cylinders, 2);  // the last cylinder is kept back
  return p;
}

// ---- DOSBox-X IMGMOUNT ----

struct Sizes {
  uint32_t sectors = 0, heads = 0, cylinders = 0;
};

// DivideByZero is kept apart from NotFound because PredictDosboxX gives up on it, while NotFound
// lets the later guesses run.
enum class Detect : uint8_t { Found, NotFound, DivideByZero };

// The CHS-addressed partition test of entry 1 (or of the DOS 2.0-3.21 entry, the fourth, when it
// has a size): its end head + 1 and end sector, if its CHS and LBA lengths agree within two
// cylinders and it lies within the file and 1023 cylinders.
Detect DosboxEntry(const uint8_t* s0, uint32_t fcsize, Sizes& out, int& slot) {
  slot = Le32(Entry(s0, 3) + disk::kEntrySectorCount) != 0 ? 3 : 0;
  const uint8_t* e = Entry(s0, slot);
  uint32_t size = Le32(e + disk::kEntrySectorCount);
  if (size == 0) return Detect::NotFound;
  const disk::ChsTriple first = StartOf(e), last = EndOf(e);
  // The 8-bit fields wrap: a start sector of 0 becomes 255 here, and an end head of 255 makes
  // heads 0 below.
  uint8_t starthead = first.head, startsect = uint8_t(first.sector - 1u);
  uint16_t startcyl = first.cylinder;
  uint16_t endcyl = last.cylinder;
  uint8_t heads = uint8_t(last.head + 1u), sectors = last.sector;
  uint32_t start = uint32_t(startsect + sectors * starthead + startcyl * sectors * heads);
  // Measures up to the start of the end cylinder, not to its last sector. With start 0/1/1, end
  // 519/127/63 and a size of 4193217, start is 63 and length 4185153; the gap of 8064 sectors is
  // one cylinder, within the two allowed. An end before the start wraps to a huge length and is
  // refused.
  uint32_t length = uint32_t(heads * sectors * endcyl) - start;
  if (length > size || size > fcsize) return Detect::NotFound;
  uint32_t track = uint32_t(sectors * heads);
  // Reached with a zero track only if start is 0 too, because otherwise the length wraps and the
  // test above has already returned.
  if (track == 0) return Detect::DivideByZero;
  if ((size - length) / track > 2 || size / track > 1023) return Detect::NotFound;
  // The cylinders cover the whole file rather than the partition, and the count passes through 16
  // bits before it is limited to 1023.
  out = {sectors, heads, std::min<uint32_t>(uint16_t(fcsize / track), 1023)};
  return Detect::Found;
}

bool DosboxLbaGuess(const uint8_t* s0, uint32_t fcsize, const char*& rule) {
  // This is the type byte of the first entry, even if DosboxEntry examined the fourth.
  uint8_t type = s0[0x1C2];
  bool fatLike = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
  if (type == 0x0C || type == 0x0E) {
    rule = "dosboxx.lba-type";
  } else if (fatLike && std::all_of(s0, s0 + 0x20, [](uint8_t b) { return b == 0; })) {
    rule = "dosboxx.lba-no-code";
  } else if (fcsize >= 8388608u) {
    // 8388608 sectors are 4 GiB; from there on the type byte no longer matters.
    rule = "dosboxx.lba-size";
  } else {
    return false;
  }
  return true;
}

// -fs none without a detected geometry: 63 sectors, 16 heads doubled (to 255 at most) until
// the cylinders are 1024 or fewer.
Sizes DosboxFallback(uint64_t sectors, bool roundUp) {
  // For 4194304 sectors the heads go 16, 32, 64, 128 and the cylinders end at 521 rounded up or
  // 520 rounded down. At 255 heads the loop stops even if more than 1024 cylinders remain, and
  // PredictDosboxX limits them.
  Sizes s{63, 16, 0};
  auto cylinders = [&] {
    uint64_t track = uint64_t(s.heads) * s.sectors;
    return uint32_t(roundUp ? (sectors + track - 1) / track : sectors / track);
  };
  s.cylinders = cylinders();
  while (s.cylinders > 1024 && s.heads < 255) {
    s.heads = std::min<uint32_t>(s.heads * 2, 255);
    s.cylinders = cylinders();
  }
  return s;
}

}  // namespace

uint32_t LbaAssistHeads(uint64_t total) {
  // Sizes past 32 bits saturate instead of wrapping, so a huge disk gets 255 heads.
  uint32_t n = total >> 32 ? 0xFFFFFFFFu : uint32_t(total);
  uint32_t limit = 1024 * 128 * 63, heads = 255;
  // The limits run 8257536, 4128768, 2064384, 1032192, and each one met halves the heads. 3000000
  // sectors meet the first two, which takes 255 to 128 and then to 64. Adding 1 before halving
  // turns 255 into 128.
  for (int i = 0; i < 4; ++i, limit /= 2)
    if (n <= limit) heads = (heads + 1) / 2;
  return heads;
}

Prediction PredictQemuPcIde(const DiskInput& disk, const QemuParams& params) {
  return SeabiosPredict(disk, params, true);
}

Prediction PredictQemuAhciVirtio(const DiskInput& disk, const QemuParams& params) {
  return SeabiosPredict(disk, params, false);
}

Prediction PredictBochs(const DiskInput& disk, const BochsParams& params) {
  Prediction p;
  if (disk.container == Container::Other) return Unknown("bochs.container");
  Chs pchs{params.cylinders, params.heads, params.spt};
  p.rule = "bochs.config";
  // For these containers the image's own geometry replaces the configured one. Zero cylinders mean
  // that the count is worked out from the size further down.
  if (disk.container == Container::Vhd || disk.container == Container::Vdi) {
    pchs = disk.imagePchs.Empty() ? Chs{0, 16, 63} : disk.imagePchs;
    p.rule = disk.container == Container::Vhd ? "bochs.vhd-footer" : "bochs.vdi-header";
  } else if (disk.container == Container::Vmdk) {
    pchs = {0, 16, 63};
    p.rule = "bochs.vmdk";
  }
  if (pchs.heads == 0 || pchs.sectors == 0) return Unknown("bochs.bad-config");
  if (pchs.cylinders == 0) pchs.cylinders = uint32_t(disk.totalSectors / (pchs.heads * pchs.sectors));
  bool fits = uint64_t(pchs.cylinders) * pchs.heads * pchs.sectors <= disk.totalSectors;
  // Only a raw image is refused when the geometry exceeds its size; for the other containers a
  // larger geometry is accepted.
  if (pchs.cylinders == 0 || (disk.container == Container::Raw && !fits)) return Unknown("bochs.bad-config");
  AtaTranslation t = params.translation;
  if (t == AtaTranslation::Auto) {  // decided on the 16-bit cylinder count
    // 70000 cylinders count as 4464 here, so with 16 heads the choice is Large, although the full
    // count would give Lba.
    uint32_t c = uint16_t(pchs.cylinders);
    t = c <= 1024 && pchs.heads <= 16 && pchs.sectors <= 63 ? AtaTranslation::None
        : c * pchs.heads <= 131072                          ? AtaTranslation::Large
                                                            : AtaTranslation::Lba;
  }
  // The limit comes after the choice of translation, which must see the unlimited count; the
  // translation itself then works on at most 16383 cylinders.
  p.pchs = {std::min<uint32_t>(pchs.cylinders, 16383), pchs.heads, pchs.sectors};  // IDENTIFY word 1
  Translated r = AtaTranslate(p.pchs, disk.totalSectors, t, false);
  p.known = true;
  p.chs = r.lchs;
  p.translation = r.step;
  p.maxCylinder = MaxCylinder(p.chs.cylinders, 1);
  return p;
}

Prediction PredictDosboxX(const DiskInput& disk, const DosboxParams& params) {
  if (disk.container != Container::Raw) return Unknown("dosboxx.container");
  if (disk.totalSectors > 0xFFFFFFFFu) return Unknown("dosboxx.too-large");  // sizes in 32 bits
  uint32_t fcsize = uint32_t(disk.totalSectors);
  Prediction p;
  Sizes s;
  if (HasTable(disk)) {
    p.tableRead = true;
    int slot = 0;
    // The guesses run in a fixed order: the partition entry, then an exact multiple of 16 x 63
    // sectors, then the LBA signs. s stays zero unless one of them succeeds.
    Detect d = DosboxEntry(disk.sector0, fcsize, s, slot);
    if (d == Detect::DivideByZero) return Unknown("dosboxx.divide-by-zero", true);
    if (d == Detect::Found) {
      p.entry = slot;
      p.rule = slot == 3 ? "dosboxx.entry4" : "dosboxx.entry1";
    } else if (fcsize % 1008 == 0 && fcsize / 1008 < 1024) {
      s = {63, 16, fcsize / 1008};
      p.rule = "dosboxx.bximage";
    } else if (DosboxLbaGuess(disk.sector0, fcsize, p.rule)) {
      // Adding 16064 rounds up to whole cylinders of 255 x 63 = 16065 sectors; the sum is made in
      // 64 bits because it could overflow 32.
      s = {63, 255, uint32_t((uint64_t(fcsize) + 16064) / 16065)};
    }
  }
  if (s.heads == 0) {
    if (!params.bootMount) return Unknown("dosboxx.undetected", p.tableRead);
    s = DosboxFallback(disk.totalSectors, params.roundUpFallback);
    p.rule = "dosboxx.fallback";
  }
  uint64_t total = uint64_t(s.heads) * s.cylinders * s.sectors;
  // Besides a disk too small for one cylinder, this guards the subtraction of 1 from the cylinder
  // count below.
  if (total == 0) return Unknown("dosboxx.no-geometry", p.tableRead);
  p.chs = total > 1024ull * 255 * 63 ? Chs{1024, 255, 63} : Chs{s.cylinders, s.heads, s.sectors};
  p.known = true;
  uint32_t last = p.chs.cylinders - 1;
  // With 520 cylinders and 1 reserved, last goes from 519 to 518. A reserve as large as last or
  // larger gives 0 instead of wrapping.
  last = last > params.reservedCylinders ? last - params.reservedCylinders : 0;
  p.maxCylinder = last & 0x3FF;
  return p;
}

Prediction PredictVirtualBox(const DiskInput& disk) {
  Prediction p;
  p.known = true;
  auto valid = [](const Chs& g, uint32_t maxCylinders) {
    return g.cylinders >= 1 && g.cylinders <= maxCylinders && g.heads >= 1 && g.heads <= 255 &&
           g.sectors >= 1 && g.sectors <= 63;
  };
  // A stored geometry may have more than 1024 cylinders and is cut at the end, whereas the image's
  // physical geometry is only accepted below if it has 1024 or fewer.
  if (valid(disk.storedLchs, 0xFFFFFFFFu)) {
    p.chs = disk.storedLchs;
    p.rule = "vbox.stored";
  } else {
    p.tableRead = true;
    for (int slot = 0; HasTable(disk) && slot < disk::kPrimarySlots && p.entry < 0; ++slot) {
      const uint8_t* e = Entry(disk.sector0, slot);
      uint32_t heads = EndOf(e).head + 1u, sectors = EndOf(e).sector;
      // heads is 1 when the end head is 0; such an entry is skipped, as are empty ones and those
      // with end sector 0.
      if (Le32(e + disk::kEntrySectorCount) == 0 || sectors == 0 || heads == 1) continue;
      uint64_t cylinders = std::min<uint64_t>(1024, disk.totalSectors / (heads * sectors));
      if (cylinders < 1) continue;
      p.chs = {uint32_t(cylinders), heads, sectors};
      p.entry = slot;
      p.rule = "vbox.table";
    }
    // A guess from an end head of 255 (256 heads) is taken, then fails the check of the
    // geometry, and the size decides without the physical geometry being asked.
    const bool guessRefused = p.entry >= 0 && p.chs.heads > 255;
    if (p.entry < 0 && valid(disk.imagePchs, 1024)) {
      p.chs = disk.imagePchs;
      p.rule = "vbox.pchs";
    } else if (p.entry < 0 || guessRefused) {
      uint32_t heads = 16;
      while (heads < 255 && disk.totalSectors / heads / 63 > 1024) heads = heads == 128 ? 255 : heads * 2;
      // For 4194304 sectors the loop settles on 128 heads, which leaves 520 cylinders.
      uint64_t cylinders = std::clamp<uint64_t>(disk.totalSectors / heads / 63, 1, 1024);
      p.chs = {uint32_t(cylinders), heads, 63};
      p.rule = guessRefused ? "vbox.table-256" : "vbox.lba-assist";
    }
  }
  p.chs.cylinders = std::min<uint32_t>(p.chs.cylinders, 1024);  // the CMOS fields hold 1024 at most
  p.maxCylinder = MaxCylinder(p.chs.cylinders, 1);
  return p;
}

Prediction PredictBiosLbaAssist(const DiskInput& disk, const RealBiosParams& params) {
  Prediction p;
  p.known = true;
  uint32_t heads = LbaAssistHeads(disk.totalSectors);
  uint64_t n = std::min<uint64_t>(disk.totalSectors, 0xFFFFFFFFu);
  // Only the size shapes the reported geometry; the IDENTIFY geometry is recorded in pchs but does
  // not affect chs.
  p.chs = {uint32_t(std::min<uint64_t>(n / (heads * 63), 1024)), heads, 63};
  p.pchs = Identify(params.identify, disk.totalSectors);
  p.rule = "bios.lba-assist";
  // The 1 turns a count into a last cylinder number, and the reserve comes off after it: 1024
  // cylinders with 1 reserved give 1022.
  p.maxCylinder = MaxCylinder(p.chs.cylinders, 1 + params.reservedCylinders);
  return p;
}

Prediction PredictBiosNormal(const DiskInput& disk, const RealBiosParams& params) {
  Prediction p;
  p.known = true;
  p.pchs = Identify(params.identify, disk.totalSectors);
  p.chs = {std::min<uint32_t>(p.pchs.cylinders, 1024), p.pchs.heads, p.pchs.sectors};
  p.rule = "bios.normal";
  p.maxCylinder = MaxCylinder(p.chs.cylinders, 1 + params.reservedCylinders);
  return p;
}

Prediction PredictBiosLarge(const DiskInput& disk, const RealBiosParams& params) {
  Prediction p;
  p.known = true;
  p.pchs = Identify(params.identify, disk.totalSectors);
  p.chs = ShiftTranslate(p.pchs, false);
  // ShiftTranslate can stop at 128 heads or more with cylinders to spare, as with 2047/128 for a
  // 16383/16/63 drive, so the cap is needed here.
  p.chs.cylinders = std::min<uint32_t>(p.chs.cylinders, 1024);
  p.rule = "bios.large";
  p.maxCylinder = MaxCylinder(p.chs.cylinders, 1 + params.reservedCylinders);
  return p;
}

namespace {

// XTIDE's bit shift: halve the cylinders and double the (8-bit) heads until 1024 remain.
Chs XtideShift(Chs g) {
  while (g.cylinders > 1024) {
    g.cylinders >>= 1;
    // 8192/16 ends at 1024/128, but there is no stop on the heads: 17475/15 passes 1092/240 and
    // ends at 546 with 224, since 480 wraps in 8 bits. Heads that wrap to 0 are caught in
    // PredictXtide.
    g.heads = uint8_t(g.heads << 1);
  }
  return g;
}

// Revised ECHS: a drive of more than 8192 cylinders and 16 heads is taken as 15 heads first.
Chs XtideRevised(Chs g) {
  if (g.cylinders > 8192 && g.heads >= 16) {
    g.cylinders = uint16_t(g.cylinders * g.heads / (g.heads - 1));
    g.heads -= 1;
  }
  return XtideShift(g);
}

// Assisted LBA from the drive's CHS capacity: heads ((capacity / 63) - 1) / 1024 + 1 rounded
// up to 16, 32, 64, 128 or 255; the cylinders may reach 1027.
Chs XtideAssisted(const Chs& g) {
  uint32_t ch = g.cylinders * g.heads * g.sectors / 63;
  // 16383/16/63 has ch = 262128, so need is 256, the heads become 255 and the cylinders 1027. If
  // ch is 0 the subtraction wraps, the heads still end at 255, and the zero cylinders make
  // PredictXtide report no geometry.
  uint32_t need = (ch - 1) / 1024 + 1, heads = 16;
  while (need > heads && heads < 256) heads <<= 1;
  heads = std::min<uint32_t>(heads, 255);
  return {ch / heads, heads, 63};
}

}  // namespace

Prediction PredictXtide(const DiskInput& disk, const XtideParams& params) {
  Prediction p;
  p.pchs = Identify(params.identify, disk.totalSectors);
  Chs g = p.pchs;
  switch (params.mode) {
    case XtideMode::Normal:
      g.cylinders = std::min<uint32_t>(g.cylinders, 1024);
      p.rule = "xtide.normal";
      break;
    case XtideMode::Large:
      g = XtideRevised(g);
      // Repeats the condition inside XtideRevised on the physical geometry, because g has already
      // been overwritten. The two must stay in step or the rule will name the wrong path.
      p.rule = p.pchs.cylinders > 8192 && p.pchs.heads >= 16 ? "xtide.rechs" : "xtide.large";
      break;
    case XtideMode::Lba:
      g = XtideAssisted(g);
      p.rule = "xtide.assisted-lba";
      break;
    case XtideMode::Auto:
      if (!params.ebios && g.cylinders <= 8192) {
        g = XtideShift(g);
        // Unchanged heads show that XtideShift had nothing to halve.
        p.rule = g.heads == p.pchs.heads ? "xtide.normal" : "xtide.large";
      } else if (params.driveLba) {
        g = XtideAssisted(g);
        p.rule = "xtide.assisted-lba";
      } else {
        g = XtideRevised(g);
        p.rule = p.pchs.cylinders > 8192 && p.pchs.heads >= 16 ? "xtide.rechs" : "xtide.large";
      }
      break;
  }
  if (g.cylinders == 0 || g.heads == 0) return Unknown("xtide.no-geometry");
  p.known = true;
  p.chs = g;
  // The reserved cylinder comes off before the limit, so 1027 cylinders still give a maximum of
  // 1023, while 1024 give 1022. chs keeps the unlimited count.
  uint32_t usable = std::min<uint32_t>(g.cylinders - (params.reserveDiagnostic ? 1 : 0), 1024);
  p.maxCylinder = MaxCylinder(usable, 1);
  return p;
}

namespace {

// The entry with the largest start cylinder, if its end CHS names the last sector of a
// cylinder in the geometry it implies (or of cylinder 1023 and beyond, for a later end).
int ScsiTableEntry(const DiskInput& disk, Chs& out) {
  if (!HasTable(disk)) return -1;
  int largest = -1, largestCylinder = -1;
  for (int slot = 0; slot < disk::kPrimarySlots; ++slot) {
    const uint8_t* e = Entry(disk.sector0, slot);
    if (e[disk::kEntryType] == 0) continue;
    int cylinder = StartOf(e).cylinder;
    // The strict comparison keeps the earlier slot when two entries start on the same cylinder.
    if (cylinder > largestCylinder) largestCylinder = cylinder, largest = slot;
  }
  if (largest < 0) return -1;
  const uint8_t* e = Entry(disk.sector0, largest);
  const disk::ChsTriple last = EndOf(e);
  uint32_t endCylinder = last.cylinder, endHead = last.head, endSector = last.sector;
  if (endSector == 0) return -1;
  uint32_t heads = endHead + 1;
  uint32_t physicalEnd = endCylinder * heads * endSector + endHead * endSector + endSector;
  uint32_t logicalEnd = Le32(e + disk::kEntryStartLba) + Le32(e + disk::kEntrySectorCount);
  // An end past cylinder 1023 cannot be stored, so the cylinder is recovered from the LBA end. For
  // end CHS 1023/254/63 and an LBA end of 32130000 it is 1999, and computing back gives 32130000
  // again; an end inside a cylinder would not match.
  uint32_t extCylinder = (logicalEnd - (endHead * endSector + endSector)) / heads / endSector;
  uint32_t extPhysicalEnd = extCylinder * heads * endSector + endHead * endSector + endSector;
  if (logicalEnd != physicalEnd && !(endCylinder == 1023 && extPhysicalEnd == logicalEnd)) return -1;
  // The cylinders stay 0 because PredictScsi derives them from the capacity for all three rules.
  out = {0, heads, endSector};
  return largest;
}

}  // namespace

Prediction PredictScsi(const DiskInput& disk, const ScsiParams& params) {
  Prediction p;
  p.known = true;
  p.tableRead = true;
  Chs table;
  p.entry = ScsiTableEntry(disk, table);
  uint64_t capacity = disk.totalSectors;
  if (p.entry >= 0) {
    p.chs = table;
    p.rule = "scsi.table";
  } else if (params.extended && capacity / (64 * 32) >= 1024) {
    p.chs = {0, 255, 63};
    p.rule = "scsi.extended";
  } else {
    p.chs = {0, 64, 32};
    p.rule = "scsi.64x32";
  }
  p.chs.cylinders = uint32_t(std::min<uint64_t>(capacity / (p.chs.heads * p.chs.sectors), 1024));
  if (p.chs.cylinders == 0) return Unknown("scsi.too-small", true);
  p.maxCylinder = MaxCylinder(p.chs.cylinders, 1);
  return p;
}

StartCheck CheckStartChs(const uint8_t* entry, const Chs& bios) {
  const disk::ChsTriple start = StartOf(entry);
  uint32_t head = start.head, sector = start.sector, cylinder = start.cylinder;
  if (sector == 0 || sector > bios.sectors || head >= bios.heads || cylinder >= bios.cylinders)
    return StartCheck::NotAddressable;
  // Start 0/1/1 means sector 63 with 63 sectors per track but sector 32 with 32, so the same entry
  // can pass under one geometry and give WrongSector under another.
  uint64_t lba = (uint64_t(cylinder) * bios.heads + head) * bios.sectors + sector - 1;
  return lba == Le32(entry + disk::kEntryStartLba) ? StartCheck::Ok : StartCheck::WrongSector;
}

BootSectorCheck CheckBootSector(uint32_t heads, uint32_t sectorsPerTrack, uint32_t hidden,
                                uint32_t expectedHidden, const Chs& bios) {
  return {heads == bios.heads, sectorsPerTrack == bios.sectors, hidden == expectedHidden};
}

EndCheck CheckEndCapacity(const uint8_t* entry, const Chs& bios, uint32_t maxCylinder) {
  uint8_t type = entry[disk::kEntryType];
  if (type != 0x01 && type != 0x04 && type != 0x05 && type != 0x06 && type != 0x0B) return EndCheck::LbaType;
  uint64_t end = uint64_t(Le32(entry + disk::kEntryStartLba)) + Le32(entry + disk::kEntrySectorCount);
  uint64_t track = uint64_t(bios.heads) * bios.sectors;
  // maxCylinder is a number, not a count, hence the 1. With 1024 cylinders and a maximum of 1022,
  // an end within the first 1023 cylinders is Within and one in the last is InReserved.
  if (end <= (uint64_t(maxCylinder) + 1) * track) return EndCheck::Within;
  return end <= bios.cylinders * track ? EndCheck::InReserved : EndCheck::Beyond;
}

EndAlignment CheckEndAlignment(const uint8_t* entry, const Chs& bios) {
  uint64_t end = uint64_t(Le32(entry + disk::kEntryStartLba)) + Le32(entry + disk::kEntrySectorCount);
  uint64_t track = uint64_t(bios.heads) * bios.sectors;
  // The zero test must come first to keep the remainder from dividing by zero. The inferred values
  // come from the entry alone, whatever the BIOS geometry is.
  return {track != 0 && end % track == 0, EndOf(entry).head + 1u, EndOf(entry).sector};
}

}  // namespace host::report
