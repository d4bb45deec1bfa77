/*
 * Judges how each BIOS family would see a disk's partitions, now and after each candidate change,
 * and picks what to recommend. Evaluate predicts a family's geometry and has CheckPartition hold
 * the partitions against it; the verdict is a fixed point when the geometry is the written one, if
 * one is given, and the partitions pass. Advise compares the disk as it stands with the candidates
 * by their number of fixed points, then explains the families that still miss. AdviceExitCode
 * looks at the verdicts on the present state only, not at the candidates.
 */
#include "host/report/advice.h"

#include <cstdio>

#include "host/process/formatted.h"
#include "disk/mbr_layout.h"
#include "pc/little_endian.h"

namespace host::report {

namespace {

std::string Triple(const uint8_t* p) {
  const disk::ChsTriple t = disk::UnpackChs(p);
  return Formatted("%u/%u/%u", unsigned(t.cylinder), unsigned(t.head), unsigned(t.sector));
}

std::string HeadsSectors(const Chs& g) { return Formatted("%u x %u", unsigned(g.heads), unsigned(g.sectors)); }

// The LBA a start triple names under the geometry (its fields within it).
uint64_t TripleLba(const uint8_t* p, const Chs& g) {
  const disk::ChsTriple t = disk::UnpackChs(p);
  // Sectors count from 1, cylinders and heads from 0: under 16 x 63, 0/1/1 is (0 * 16 + 1) * 63 +
  // 1 - 1 = 63, and 1/0/1 is 1008.
  return (uint64_t(t.cylinder) * g.heads + t.head) * g.sectors + t.sector - 1;
}

PartitionCheck CheckPartition(const PartitionBytes& p, const Prediction& prediction) {
  const Chs& g = prediction.chs;
  PartitionCheck c;
  c.name = p.name;
  const uint8_t* entry = p.entry.data();
  // The MBR code loads the boot sector through the active entry's start triple, so the triples of
  // inactive entries and logical partitions do not matter here.
  c.startChecked = p.active && !p.logical && p.inTable;
  if (c.startChecked) {
    c.start = CheckStartChs(entry, g);
    const std::string triple = Triple(entry + disk::kEntryStartChs);
    if (c.start == StartCheck::WrongSector)
      c.problems.push_back(Formatted("its start CHS %s is LBA %llu under %s, the partition starts at %llu (the MBR "
                                  "code loads the wrong sector)",
                                  triple.c_str(), (unsigned long long)TripleLba(entry + disk::kEntryStartChs, g),
                                  HeadsSectors(g).c_str(), (unsigned long long)p.start));
    else if (c.start == StartCheck::NotAddressable)
      c.problems.push_back(Formatted("its start CHS %s lies outside %u/%u/%u (the MBR code cannot load its boot "
                                  "sector)",
                                  triple.c_str(), unsigned(g.cylinders), unsigned(g.heads), unsigned(g.sectors)));
  }
  if (p.boot) {
    const BootFields& b = *p.boot;
    c.bootFields = b;
    // A logical partition's hidden sectors may count from its EBR.
    const uint64_t relative = p.start - p.ebr;
    // The count from the EBR is accepted only when the field holds exactly that. For a logical
    // partition at 2048 with its EBR at 1985, a field of 63 is expected to be 63; with any other
    // value 2048 is expected.
    const uint32_t expected = p.logical && b.hidden == relative ? uint32_t(relative) : uint32_t(p.start);
    c.boot = CheckBootSector(b.heads, b.sectors, b.hidden, expected, g);
    if (!c.boot->headsMatch || !c.boot->sectorsMatch)
      c.problems.push_back(Formatted("its %s boot sector says %u x %u, the BIOS %s", b.system.c_str(), unsigned(b.heads),
                                  unsigned(b.sectors), HeadsSectors(g).c_str()));
    if (!c.boot->hiddenMatch)
      c.problems.push_back(Formatted("its boot sector's hidden sectors are %lu, the partition starts at %llu",
                                  (unsigned long)b.hidden, (unsigned long long)p.start));
  }
  if (p.inTable) {
    c.end = CheckEndCapacity(entry, g, prediction.maxCylinder);
    const unsigned long long end = p.start + p.sectors;
    // maxCylinder is the highest cylinder number, hence the 1 added: 1023 with 255 x 63 gives 1024
    // * 255 * 63 = 16450560 sectors. The 64-bit cast comes first so that the product cannot
    // overflow 32 bits.
    const unsigned long long capacity = (uint64_t(prediction.maxCylinder) + 1) * g.heads * g.sectors;
    // An end beyond the capacity is a problem, one in the reserved cylinders a remark; MissOf
    // gives only problems as the reason for a miss.
    if (c.end == EndCheck::Beyond)
      c.problems.push_back(Formatted("type %02X is read by CHS, and it ends at sector %llu, beyond the %llu sectors "
                                  "of %u/%u/%u",
                                  unsigned(entry[disk::kEntryType]), end, capacity, unsigned(g.cylinders),
                                  unsigned(g.heads), unsigned(g.sectors)));
    else if (c.end == EndCheck::InReserved)
      c.remarks.push_back(Formatted("it ends at sector %llu, in the cylinders AH=08h keeps back (it reports %llu "
                                 "sectors)",
                                 end, capacity));
    c.alignmentChecked = true;
    c.alignment = CheckEndAlignment(entry, g);
    // An end off a cylinder boundary is worth a remark only when the family took its geometry from
    // this very entry. The test of slot keeps a partition without one from matching a negative
    // prediction.entry.
    if (prediction.tableRead && p.slot >= 0 && prediction.entry == p.slot && !c.alignment.aligned)
      c.remarks.push_back(Formatted("it ends off a cylinder boundary of %s; this family reads %u x %u from its end "
                                 "CHS %s",
                                 HeadsSectors(g).c_str(), unsigned(c.alignment.inferredHeads),
                                 unsigned(c.alignment.inferredSectors), Triple(entry + disk::kEntryEndChs).c_str()));
  }
  return c;
}

// The heads and sectors the disk's boot sectors carry now (the first one with a geometry).
std::optional<std::pair<uint16_t, uint16_t>> CarriedGeometry(const DiskState& state) {
  // The bounds pass over boot sectors whose fields cannot be a CHS geometry, such as zeros, and
  // the search goes on with the next partition.
  for (const PartitionBytes& p : state.partitions)
    if (p.boot && p.boot->heads >= 1 && p.boot->heads <= 255 && p.boot->sectors >= 1 && p.boot->sectors <= 63)
      return std::make_pair(p.boot->heads, p.boot->sectors);
  return std::nullopt;
}

int FixedPoints(const std::vector<FamilyVerdict>& verdicts) {
  int n = 0;
  for (const FamilyVerdict& v : verdicts) n += v.fixedPoint;
  return n;
}

// Gives one reason for the miss: a geometry other than the written one comes first, else the first
// problem of the first partition that has any. An override is looked up only when there is a
// target geometry to aim at, and overrideSought records whether that was so.
FamilyMiss MissOf(const FamilyVerdict& v, const DiskState& state, std::optional<std::pair<uint16_t, uint16_t>> target) {
  FamilyMiss miss;
  miss.family = FamilyName(v.family);
  const Chs& g = v.prediction.chs;
  if (!v.reportsWritten) {
    miss.why = Formatted("it reports %u/%u/%u", unsigned(g.cylinders), unsigned(g.heads), unsigned(g.sectors));
  } else {
    for (const PartitionCheck& c : v.checks)
      if (!c.problems.empty()) {
        miss.why = c.name + ": " + c.problems.front();
        break;
      }
  }
  miss.overrideSought = target.has_value();
  if (target) miss.override = OverrideFor(v.family, InputOf(state), target->first, target->second);
  return miss;
}

}  // namespace

FamilyVerdict Evaluate(const DiskState& disk, const FamilyChoice& family,
                       std::optional<std::pair<uint16_t, uint16_t>> written) {
  FamilyVerdict v;
  v.family = family;
  // For other sector sizes PredictFamily is not asked and no partition is checked; the rule name
  // carries the reason.
  if (disk.bytesPerSector != 512) {
    v.prediction.rule = "advise.sector-size";
    v.reportsWritten = false;
    return v;
  }
  v.prediction = PredictFamily(family, InputOf(disk));
  if (!v.prediction.known) {
    v.reportsWritten = false;
    return v;
  }
  for (const PartitionBytes& p : disk.partitions) v.checks.push_back(CheckPartition(p, v.prediction));
  const Chs& g = v.prediction.chs;
  // Without a written geometry any prediction will do, as for the disk as it stands; a candidate
  // needs its own heads and sectors reported back.
  v.reportsWritten = !written || (g.heads == written->first && g.sectors == written->second);
  v.fixedPoint = v.reportsWritten;
  // A single failing partition spoils the fixed point; on a disk without partitions the geometry
  // alone decides.
  for (const PartitionCheck& c : v.checks) v.fixedPoint = v.fixedPoint && c.Ok();
  return v;
}

DiskAdvice Advise(uint8_t drive, const DiskState& now, std::vector<Candidate> candidates,
                  const std::vector<FamilyChoice>& families) {
  DiskAdvice a;
  a.drive = drive;
  a.now = now;
  a.candidates = std::move(candidates);
  for (const FamilyChoice& f : families) a.nowVerdicts.push_back(Evaluate(now, f));
  for (const Candidate& c : a.candidates) {
    std::vector<FamilyVerdict> verdicts;
    if (c.refused.empty())
      for (const FamilyChoice& f : families) verdicts.push_back(Evaluate(c.state, f, std::make_pair(c.heads, c.sectors)));
    // A refused candidate gets an empty list, so that candidateVerdicts and candidates keep the
    // same indexes.
    a.candidateVerdicts.push_back(std::move(verdicts));
  }

  // The most fixed points wins; the disk as it stands keeps a tie; among the changes the
  // LBA-assist geometry for the size, then a menu operation, then the first.
  Recommendation& r = a.recommendation;
  r.families = int(families.size());
  const uint32_t lbaHeads = LbaAssistHeads(now.totalSectors);
  const auto lbaAssist = [&](const Candidate& c) { return c.heads == lbaHeads && c.sectors == 63; };
  // The unchanged disk sets the score to beat, and r.candidate stays negative until a candidate
  // beats it.
  r.fixedPoints = FixedPoints(a.nowVerdicts);
  for (size_t i = 0; i < a.candidates.size(); ++i) {
    const Candidate& c = a.candidates[i];
    if (!c.refused.empty()) continue;
    const int score = FixedPoints(a.candidateVerdicts[i]);
    bool better = score > r.fixedPoints;
    // Ties are broken between candidates only. With 2 fixed points now and candidates scoring 2, 3
    // and 3, the first is passed over, the second is taken, and the third replaces it only by the
    // preferences below.
    if (score == r.fixedPoints && r.candidate >= 0) {
      const Candidate& best = a.candidates[size_t(r.candidate)];
      better = (lbaAssist(c) && !lbaAssist(best)) ||
               (lbaAssist(c) == lbaAssist(best) && c.operation != 0 && best.operation == 0);
    }
    if (better) {
      r.candidate = int(i);
      r.fixedPoints = score;
    }
  }
  const bool keep = r.candidate < 0;
  const std::vector<FamilyVerdict>& chosen = keep ? a.nowVerdicts : a.candidateVerdicts[size_t(r.candidate)];
  const DiskState& state = keep ? now : a.candidates[size_t(r.candidate)].state;
  // When the disk is kept, overrides aim at the geometry its boot sectors carry; if they carry
  // none there is no target and no override is sought.
  std::optional<std::pair<uint16_t, uint16_t>> target = CarriedGeometry(now);
  if (!keep) {
    const Candidate& c = a.candidates[size_t(r.candidate)];
    target = std::make_pair(c.heads, c.sectors);
    r.lbaAssist = lbaAssist(c);
  }
  for (const FamilyVerdict& v : chosen)
    if (v.prediction.known && !v.fixedPoint) r.misses.push_back(MissOf(v, state, target));

  if (now.totalSectors > 0xFFFFFFFFull)
    a.notes.push_back("the partition table reaches only its first 4294967296 sectors");
  if (now.container != Container::Raw && now.container != Container::Other && now.imagePchs.Empty() &&
      now.storedLchs.Empty())
    a.notes.push_back("the image records no geometry: bochs takes 16 x 63 for a VHD or VDI, vbox gives it what a "
                      "fresh image gets");
  for (const FamilyVerdict& v : a.nowVerdicts)
    if (!v.prediction.known)
      a.notes.push_back(FamilyName(v.family) + " can say nothing: " + UnknownReason(v.prediction.rule));
  return a;
}

// A disk with errors gives 2 even when an earlier one has already cleared fixed. Otherwise one
// family with a known prediction and no fixed point gives 1; families without a prediction do not
// count, and an empty list gives 0.
int AdviceExitCode(const std::vector<DiskAdvice>& disks) {
  bool fixed = true;
  for (const DiskAdvice& d : disks) {
    if (!d.now.errors.empty()) return 2;
    for (const FamilyVerdict& v : d.nowVerdicts) fixed = fixed && (!v.prediction.known || v.fixedPoint);
  }
  return fixed ? 0 : 1;
}

}  // namespace host::report
