// The BIOS families the advisor knows, by the ids of --bios ("qemu-pc", "bochs:lba"): each a
// predictor of bios_families with one of its settings, what it reports a disk as, and the
// setting that would make it report a given geometry.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/report/bios_families.h"

namespace host::report {

// A family with one of its settings (variant 0: the default one).
struct FamilyChoice {
  int family = 0;
  int variant = 0;
  bool operator==(const FamilyChoice&) const = default;
};

// "qemu-pc", "qemu-pc:lba": the family's id, and ":variant" for one but the default.
std::string FamilyName(const FamilyChoice& choice);
// Every family with its default settings, in the table's order.
std::vector<FamilyChoice> AllFamilies();
// Every family with each of its settings.
std::vector<FamilyChoice> EverySetting();
// The --bios list, "qemu-pc,bochs:lba"; false with what is wrong in error.
bool ParseFamilies(const std::string& list, std::vector<FamilyChoice>& out, std::string& error);

// What the family reports for the disk.
Prediction PredictFamily(const FamilyChoice& choice, const DiskInput& disk);

// The setting the family offers that makes it report heads x sectors for the disk (checked
// with its own predictor where the predictor models the setting), in words; "" when it has
// none.
std::string OverrideFor(const FamilyChoice& choice, const DiskInput& disk, uint32_t heads, uint32_t sectors);

// Why a family can say nothing, for the rule id of a prediction that is not known.
const char* UnknownReason(const char* rule);

}  // namespace host::report
