// The advisor (--advise): which geometry each BIOS family reports for a disk as its bytes
// stand, or as a change would leave them; whether DOS then reads each partition under it; and
// which change is a fixed point for the most families. Pure functions of the disks' states;
// the changes themselves are run by the program in run/, which hands their bytes back as
// DiskStates.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/report/bios_families.h"
#include "host/report/disk_state.h"
#include "host/report/family_choice.h"

namespace host::report {

// The checks of one partition under a family's geometry.
struct PartitionCheck {
  std::string name;
  bool startChecked = false;  // an active primary entry: the MBR code reads its start CHS
  StartCheck start = StartCheck::Ok;
  std::optional<BootSectorCheck> boot;
  BootFields bootFields;
  EndCheck end = EndCheck::LbaType;
  bool alignmentChecked = false;  // it has a table entry
  EndAlignment alignment;
  std::vector<std::string> problems;  // each failed check in words
  std::vector<std::string> remarks;   // what is worth knowing but fails nothing
  // True when DOS reads it: its start CHS (where read) and boot sector agree, and it does not
  // end beyond the CHS capacity. A part in the reserved cylinders is said, not failed.
  bool Ok() const { return problems.empty(); }
};

struct FamilyVerdict {
  FamilyChoice family;
  Prediction prediction;
  std::vector<PartitionCheck> checks;
  // A change's: the family reports the heads and sectors the change wrote.
  bool reportsWritten = true;
  bool fixedPoint = false;  // known, reportsWritten, every check Ok
};

// The family's prediction for the disk and the checks of every partition under it. written:
// the heads and sectors a change wrote (none for the disk as it stands).
FamilyVerdict Evaluate(const DiskState& disk, const FamilyChoice& family,
                       std::optional<std::pair<uint16_t, uint16_t>> written = std::nullopt);

// One change tried: a menu operation, or a geometry the menu lacks (--change NN=H/S).
struct Candidate {
  int operation = 0;  // 1..7, 0 for a geometry outside the menu
  uint16_t heads = 0, sectors = 0;  // what it writes (255 x 63 for the all-LBA form)
  std::string refused;              // why it would write nothing ("" when it writes)
  std::vector<uint64_t> written;    // the sectors it writes, in order
  DiskState state;                  // the disk as it leaves it
};

// What a family needs to report the recommended geometry, where the recommendation fails.
struct FamilyMiss {
  std::string family;
  std::string why;       // what it reports instead, or which check fails
  std::string override;  // the setting that makes it report the geometry, or "" for none
  bool overrideSought = false;  // there is a geometry to ask it for
};

struct Recommendation {
  int candidate = -1;  // into DiskAdvice::candidates; -1: leave the disk as it is
  int fixedPoints = 0, families = 0;
  bool lbaAssist = false;  // the head count LBA-assist gives the disk's size, 63 sectors
  std::vector<FamilyMiss> misses;
};

struct DiskAdvice {
  uint8_t drive = 0x80;
  std::string path;    // "" for a demo disk
  std::string kind;    // "image file", "block device", "demo", "NBD export"
  std::string format;  // "raw", "vmdk", ...; "" for a demo disk
  DiskState now;
  std::vector<FamilyVerdict> nowVerdicts;
  std::vector<Candidate> candidates;
  std::vector<std::vector<FamilyVerdict>> candidateVerdicts;
  Recommendation recommendation;
  std::vector<std::string> notes;  // sentences about the disk as a whole
  bool logical = false;            // the changes were carried through the EBR chains
};

// Evaluates the disk as it stands and every candidate for the families, and recommends: the
// candidate with the most fixed points (the disk as it stands when none has more), ties
// broken toward the LBA-assist head count for the size, then toward a menu operation.
DiskAdvice Advise(uint8_t drive, const DiskState& now, std::vector<Candidate> candidates,
                  const std::vector<FamilyChoice>& families);

// 0 when the disks as they stand are a fixed point for every family that can say something, 1
// when not, 2 when a sector could not be read.
int AdviceExitCode(const std::vector<DiskAdvice>& disks);

}  // namespace host::report
