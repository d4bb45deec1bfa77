/*
 * Ties each BIOS family and setting to a predictor call, and searches the predictions for a
 * setting that yields wanted heads and sectors. A FamilyChoice is a pair of indexes, the family
 * into kTable and the variant into that row's names; for some families the same variant also
 * indexes an array of modes. ParseFamilies and the two listing functions produce such pairs, and
 * PredictFamily turns one into a Prediction. OverrideFor runs predictions again with other
 * variants or with an explicit geometry and words the setting that works.
 */
#include "host/report/family_choice.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace host::report {

namespace {

// The values index kTable, so both must keep the same order, with kFamilies last as the count. The
// three PC BIOS modes must also stay adjacent, because OverrideFor subtracts kBiosLba to find a
// mode's name.
enum Family : int {
  kQemuPc,
  kQemuQ35,
  kBochs,
  kDosboxX,
  kVbox,
  kVboxFresh,
  kBiosLba,
  kBiosNormal,
  kBiosLarge,
  kXtide,
  kScsi,
  kFamilies
};

constexpr size_t kMostVariants = 5;

struct FamilyInfo {
  const char* id;
  const char* variants[kMostVariants];  // the first is the default, never written; then none
  // Unused places in a row are null and end the count, while an empty string counts as a variant:
  // {""} gives 1 and {"", "old"} gives 2. The bound comes first because a row of five names has no
  // null after it.
  size_t VariantCount() const {
    size_t count = 0;
    while (count < kMostVariants && variants[count] != nullptr) ++count;
    return count;
  }
};

const FamilyInfo kTable[kFamilies] = {
    {"qemu-pc", {"auto", "none", "lba", "large", "rechs"}},  // QEMU -machine pc, IDE disk, SeaBIOS
    {"qemu-q35", {""}},  // QEMU -machine q35 (AHCI) or virtio-blk, SeaBIOS
    {"bochs", {"auto", "none", "lba", "large", "rechs"}},  // Bochs with its own BIOS
    {"dosbox-x", {"", "old"}},  // DOSBox-X, a raw image mounted by IMGMOUNT without -size
    {"vbox", {""}},  // VirtualBox: the image's stored geometry, else a fresh image's
    {"vbox-fresh", {""}},  // VirtualBox, an image without a stored geometry
    {"bios-lba", {""}},  // a PC BIOS, drive in LBA-assist mode
    {"bios-normal", {""}},  // a PC BIOS, drive in NORMAL mode
    {"bios-large", {""}},  // a PC BIOS, drive in LARGE (bit-shift) mode
    {"xtide", {"auto", "normal", "large", "lba"}},  // XTIDE Universal BIOS
    {"scsi", {"extended", "standard"}},  // a SCSI host adapter BIOS (Adaptec style)
};

// Indexed by the variant of both qemu-pc and bochs, so its order must match the names in those two
// rows.
const AtaTranslation kAta[] = {AtaTranslation::Auto, AtaTranslation::None, AtaTranslation::Lba,
                               AtaTranslation::Large, AtaTranslation::Rechs};
// Follows the xtide row, whose order differs from kAta: variant 1 is normal here and lba comes
// last.
const XtideMode kXtideModes[] = {XtideMode::Auto, XtideMode::Normal, XtideMode::Large, XtideMode::Lba};

// Cylinders are left out of the comparison, and a prediction that is not known matches nothing.
bool Reports(const Prediction& p, uint32_t heads, uint32_t sectors) {
  return p.known && p.chs.heads == heads && p.chs.sectors == sectors;
}

// Neither heads nor sectors may be 0, as both are in the divisor. The result is held to 1..1024:
// at 16 heads and 63 sectors, 65536 sectors give 65 cylinders, and 8000000 would give 7936 and
// become 1024.
uint32_t CylindersOf(uint64_t total, uint32_t heads, uint32_t sectors) {
  return uint32_t(std::clamp<uint64_t>(total / (uint64_t(heads) * sectors), 1, 1024));
}

std::string Geometry(uint32_t c, uint32_t h, uint32_t s) {
  return std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(s);
}

// The first other variant of the family under which it reports heads x sectors, or -1.
int VariantReporting(const FamilyChoice& choice, const DiskInput& disk, uint32_t heads, uint32_t sectors) {
  const int count = int(kTable[choice.family].VariantCount());
  // Tried in table order, so the default comes first unless it is the present variant.
  for (int v = 0; v < count; ++v) {
    if (v == choice.variant) continue;
    if (Reports(PredictFamily({choice.family, v}, disk), heads, sectors)) return v;
  }
  return -1;
}

// The first of the given families under which the disk is reported heads x sectors, or -1.
int FamilyReporting(std::initializer_list<int> families, int except, const DiskInput& disk, uint32_t heads,
                    uint32_t sectors) {
  for (int f : families)
    if (f != except && Reports(PredictFamily({f, 0}, disk), heads, sectors)) return f;
  return -1;
}

}  // namespace

// Both indexes must be valid for kTable. Family kBochs with variant 2 becomes "bochs:lba", and
// with variant 0 just "bochs".
std::string FamilyName(const FamilyChoice& choice) {
  const FamilyInfo& f = kTable[choice.family];
  std::string name = f.id;
  if (choice.variant != 0) name += std::string(":") + f.variants[size_t(choice.variant)];
  return name;
}


std::vector<FamilyChoice> AllFamilies() {
  std::vector<FamilyChoice> all;
  for (int f = 0; f < kFamilies; ++f) all.push_back({f, 0});
  return all;
}

std::vector<FamilyChoice> EverySetting() {
  std::vector<FamilyChoice> all;
  for (int f = 0; f < kFamilies; ++f)
    for (size_t v = 0; v < kTable[f].VariantCount(); ++v) all.push_back({f, int(v)});
  return all;
}

// Splits at commas, then each word at its first colon, so "qemu-pc,bochs:lba" gives {kQemuPc, 0}
// and {kBochs, 2}. An empty list or a trailing comma leaves an empty word, which matches no id and
// fails. After a failure out still holds the words accepted before it.
bool ParseFamilies(const std::string& list, std::vector<FamilyChoice>& out, std::string& error) {
  out.clear();
  std::string_view rest = list;
  while (true) {
    const size_t comma = rest.find(',');
    // Without a comma the position is npos and substr takes all that is left; the colon below
    // works the same way.
    const std::string_view word = rest.substr(0, comma);
    const size_t colon = word.find(':');
    const std::string_view id = word.substr(0, colon);
    FamilyChoice choice{-1, 0};
    for (int f = 0; f < kFamilies; ++f)
      if (id == kTable[f].id) choice.family = f;
    if (choice.family >= 0 && colon != std::string_view::npos) {
      const std::string_view variant = word.substr(colon + 1);
      const FamilyInfo& info = kTable[choice.family];
      // Stays -1 when no name matches, which the test below reports as an error. Empty names are
      // skipped in the search, so "vbox:" is refused, while "qemu-pc:auto" is accepted as variant
      // 0.
      choice.variant = -1;
      for (size_t v = 0; v < info.VariantCount(); ++v)
        if (*info.variants[v] != '\0' && variant == info.variants[v]) choice.variant = int(v);
    }
    if (choice.family < 0 || choice.variant < 0) {
      std::string known;
      for (const FamilyInfo& f : kTable) known += std::string(known.empty() ? "" : " ") + f.id;
      error = "unknown BIOS family '" + std::string(word) + "' in --bios (" + known + "; see man pivlorn)";
      return false;
    }
    // Repeats are dropped by index pair, so "qemu-pc,qemu-pc:auto" yields one choice.
    if (std::find(out.begin(), out.end(), choice) == out.end()) out.push_back(choice);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return true;
}

// The variant is used as an array index without a check, so it must lie within the family's row,
// as it does in choices from the functions above.
Prediction PredictFamily(const FamilyChoice& choice, const DiskInput& disk) {
  switch (choice.family) {
    case kQemuPc: {
      QemuParams q;
      q.translation = kAta[choice.variant];
      return PredictQemuPcIde(disk, q);
    }
    case kQemuQ35: return PredictQemuAhciVirtio(disk);
    case kBochs: {
      BochsParams b;
      b.translation = kAta[choice.variant];
      return PredictBochs(disk, b);
    }
    case kDosboxX: {
      DosboxParams d;
      // The default rounds up in the fallback; the variant "old" turns that off.
      d.roundUpFallback = choice.variant == 0;
      return PredictDosboxX(disk, d);
    }
    case kVbox: return PredictVirtualBox(disk);
    case kVboxFresh: {
      // Works on a copy, so the caller's input keeps its stored geometry while the predictor sees
      // an image without one.
      DiskInput fresh = disk;
      fresh.storedLchs = {};
      return PredictVirtualBox(fresh);
    }
    case kBiosLba: return PredictBiosLbaAssist(disk);
    case kBiosNormal: return PredictBiosNormal(disk);
    case kBiosLarge: return PredictBiosLarge(disk);
    case kXtide: {
      XtideParams x;
      x.mode = kXtideModes[choice.variant];
      return PredictXtide(disk, x);
    }
    case kScsi: {
      ScsiParams s;
      s.extended = choice.variant == 0;
      return PredictScsi(disk, s);
    }
    default: return {};
  }
}

// Heads and sectors must not be 0, because the cylinder count divides by them. Where a family has
// named variants that can do it, one of those is preferred to spelling out a geometry.
std::string OverrideFor(const FamilyChoice& choice, const DiskInput& disk, uint32_t heads, uint32_t sectors) {
  const uint32_t cylinders = CylindersOf(disk.totalSectors, heads, sectors);
  const std::string chs = Geometry(cylinders, heads, sectors);
  switch (choice.family) {
    case kQemuPc:
    case kQemuQ35: {
      // The q35 row has a single variant, so that family goes straight to the explicit geometry.
      const int v = choice.family == kQemuPc ? VariantReporting(choice, disk, heads, sectors) : -1;
      if (v >= 0) return std::string("bios-chs-trans=") + kTable[kQemuPc].variants[size_t(v)] + " on the -device";
      QemuParams q;
      q.hostLchs = {cylinders, heads, sectors};
      // The explicit geometry is run through the predictor first and offered only if it really
      // yields the wanted heads and sectors.
      const Prediction p = choice.family == kQemuPc ? PredictQemuPcIde(disk, q) : PredictQemuAhciVirtio(disk, q);
      if (!Reports(p, heads, sectors)) return "";
      return "lcyls=" + std::to_string(cylinders) + ",lheads=" + std::to_string(heads) +
             ",lsecs=" + std::to_string(sectors) + " on the -device";
    }
    case kBochs: {
      const int v = VariantReporting(choice, disk, heads, sectors);
      if (v >= 0) return std::string("translation=") + kTable[kBochs].variants[size_t(v)] + " on bochsrc's ata0-master line";
      // With translation off the BIOS shows the drive's own heads, and an ATA drive can number 16
      // at most; 255 heads therefore ends in the empty answer.
      if (heads <= 16) {
        BochsParams b;
        b.translation = AtaTranslation::None;
        b.heads = heads;
        b.spt = sectors;
        if (Reports(PredictBochs(disk, b), heads, sectors))
          return "heads=" + std::to_string(heads) + ", spt=" + std::to_string(sectors) +
                 ", translation=none on bochsrc's ata0-master line";
      }
      return "";
    }
    case kDosboxX:
      return "imgmount with -size 512," + std::to_string(sectors) + "," + std::to_string(heads) + "," +
             std::to_string(cylinders);
    case kVbox:
    case kVboxFresh: {
      DiskInput stored = disk;
      // Replaces whatever geometry the image records, in a copy, to see whether the predictor
      // would take it over.
      stored.storedLchs = {cylinders, heads, sectors};
      if (!Reports(PredictVirtualBox(stored), heads, sectors)) return "";
      return "the stored geometry " + chs + " (VMDK ddb.geometry.bios*, the VDI LCHS)";
    }
    case kBiosLba:
    case kBiosNormal:
    case kBiosLarge: {
      static const char* const modes[] = {"LBA", "NORMAL", "LARGE"};
      const int f = FamilyReporting({kBiosLba, kBiosNormal, kBiosLarge}, choice.family, disk, heads, sectors);
      if (f < 0) return "";
      // The difference is the index into modes: kBiosLarge is two past kBiosLba and gives LARGE.
      return std::string("the drive's mode ") + modes[f - kBiosLba] + " in the BIOS setup";
    }
    case kXtide: {
      const int v = VariantReporting(choice, disk, heads, sectors);
      if (v < 0) return "";
      return std::string("the drive's mode ") + kTable[kXtide].variants[size_t(v)] + " in XTIDE's configurator";
    }
    case kScsi: {
      const int v = VariantReporting(choice, disk, heads, sectors);
      if (v < 0) return "";
      // The search skips the present variant, so 0 here means that the choice was standard and
      // extended translation gives the geometry.
      return v == 0 ? "extended translation on in the adapter's setup" : "extended translation off in the adapter's setup";
    }
    default: return "";
  }
}

// Looks the rule id up by its text, so rule must not be null; an id without an entry gets the
// general sentence at the end.
const char* UnknownReason(const char* rule) {
  static const struct {
    const char* rule;
    const char* reason;
  } reasons[] = {
      {"bochs.bad-config", "the bochsrc geometry does not fit the image"},
      {"bochs.container", "Bochs opens no image of this format"},
      {"dosboxx.container", "its rules for this image format are not modelled"},
      {"dosboxx.too-large", "it counts an image's sectors in 32 bits, and this disk has more"},
      {"dosboxx.divide-by-zero", "entry 1's end CHS has no heads or sectors: IMGMOUNT divides by zero"},
      {"dosboxx.undetected", "IMGMOUNT detects no geometry"},
      {"dosboxx.no-geometry", "the geometry it detects holds no sector"},
      {"xtide.no-geometry", "its geometry has no cylinder or no head"},
      {"scsi.too-small", "the disk holds less than one cylinder"},
      {"advise.sector-size", "the families are modelled for sectors of 512 bytes"},
  };
  for (const auto& r : reasons)
    if (std::strcmp(r.rule, rule) == 0) return r.reason;
  return "its rule gives no geometry";
}

}  // namespace host::report
