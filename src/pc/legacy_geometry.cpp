// The translation geometry a BIOS takes from the partition table when a disk is attached.
#include <cstdint>

#include "disk/mbr_layout.h"
#include "pc/disk.h"
#include "pc/little_endian.h"

namespace pc {

namespace {

// Signed and 64 bits wide, because the products and differences in the solver can be negative.
struct Triple {
  int64_t cylinder, head, sector;
};

Triple TripleAt(const uint8_t* p) {
  const disk::ChsTriple t = disk::UnpackChs(p);
  return Triple{t.cylinder, t.head, t.sector};
}

}  // namespace

// Finds the heads and sectors for which the entry's start and end CHS agree with its start LBA and
// count. Both ends give a linear equation in X and S, solved by determinants. With start 0/1/1 at
// LBA 63 and end 1/15/63 at LBA 2015, as is 63 and ae 1953; det is -1, xNum -1008 and sNum -63, so
// S is 63 and H is 1008 / 63 = 16. The outputs are written only on success.
bool SolveEntryGeometry(const uint8_t* entry, uint16_t& heads, uint16_t& sectors) {
  const uint32_t count = Le32(entry + disk::kEntrySectorCount);
  if (count == 0) return false;
  const Triple s = TripleAt(entry + disk::kEntryStartChs), e = TripleAt(entry + disk::kEntryEndChs);
  // Cylinder 1023 is the top of the 10-bit field and often stands for anything beyond it, so it
  // can't serve as an equation.
  if (s.cylinder >= 1023 || e.cylinder >= 1023) return false;
  if (s.sector < 1 || s.sector > 63 || e.sector < 1 || e.sector > 63) return false;
  const int64_t startLba = Le32(entry + disk::kEntryStartLba);
  const int64_t endLba = startLba + count - 1;
  const int64_t as = startLba - (s.sector - 1);
  const int64_t ae = endLba - (e.sector - 1);
  // Cs*X + Hs*S = As and Ce*X + He*S = Ae, with X = H*S.
  const int64_t det = s.cylinder * e.head - e.cylinder * s.head;
  // The two equations are then dependent, as when both ends lie on cylinder 0, and fix no single
  // answer.
  if (det == 0) return false;
  const int64_t xNum = as * e.head - ae * s.head;
  const int64_t sNum = s.cylinder * ae - e.cylinder * as;
  if (xNum % det != 0 || sNum % det != 0) return false;
  const int64_t x = xNum / det, sp = sNum / det;
  if (sp < 1 || sp > 63 || x % sp != 0) return false;
  const int64_t h = x / sp;
  // Heads count from 0, so H must exceed both head numbers; sectors count from 1, so S may equal
  // them.
  if (h < 1 || h > 256 || h <= s.head || h <= e.head) return false;
  if (sp < s.sector || sp < e.sector) return false;
  heads = uint16_t(h);
  sectors = uint16_t(sp);
  return true;
}

LegacyGeometry DeriveLegacyGeometry(const uint8_t* sector0, uint64_t totalSectors,
                                    GeometrySource* source) {
  uint16_t heads = 0, sectors = 0;
  const bool signed55AA = sector0 != nullptr && disk::HasBootSignature(sector0);
  if (signed55AA) {
    for (int slot = 0; slot < disk::kPrimarySlots && heads == 0; ++slot)
      if (!SolveEntryGeometry(sector0 + disk::EntryOffset(slot), heads, sectors))
        heads = sectors = 0;
    // Reached with heads still 0 only if no entry could be solved. The end of an entry is then
    // taken as the last head and sector of a cylinder: end head 254 and sector 63 give 255 heads
    // and 63 sectors.
    for (int slot = 0; slot < disk::kPrimarySlots && heads == 0; ++slot) {
      const disk::ChsTriple end =
          disk::UnpackChs(sector0 + disk::EntryOffset(slot) + disk::kEntryEndChs);
      const uint32_t endHead = end.head, endSector = end.sector;
      if (Le32(sector0 + disk::EntryOffset(slot) + disk::kEntrySectorCount) == 0 || endHead == 0 ||
          endSector == 0)
        continue;
      // At least one whole cylinder of this shape must fit on the disk.
      if (totalSectors / (endHead + 1) / endSector < 1) continue;
      heads = uint16_t(endHead + 1);
      sectors = uint16_t(endSector);
    }
  }
  if (source != nullptr) *source = heads != 0 ? GeometrySource::Table : GeometrySource::Size;
  if (heads == 0) {
    sectors = 63;
    // Picks the first head count that keeps the disk within 1024 cylinders: 1,032,192 sectors
    // still get 16 heads, one more gets 32. Past 128 heads it is 255, and the cylinders are capped
    // below.
    const uint64_t perHead = 1024ull * 63;
    heads = totalSectors <= perHead * 16    ? 16
            : totalSectors <= perHead * 32  ? 32
            : totalSectors <= perHead * 64  ? 64
            : totalSectors <= perHead * 128 ? 128
                                            : 255;
  }
  uint64_t cylinders = totalSectors / (uint64_t(heads) * sectors);
  if (cylinders > 1024) cylinders = 1024;
  if (cylinders < 1) cylinders = 1;
  return LegacyGeometry{uint16_t(cylinders), heads, sectors};
}

}  // namespace pc
