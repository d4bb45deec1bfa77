// The advisor's report: one table per disk (the families now, each change tried, the
// recommendation), or the same facts as one JSON document.
#pragma once
#include <string>
#include <vector>

#include "host/report/advice.h"

namespace host::report {

// The tables, every line beginning "pivlorn: " and at most 79 columns long (a path or a word
// longer than a line excepted).
std::string AdviceText(const std::vector<DiskAdvice>& disks, const std::vector<FamilyChoice>& families);
// One JSON document with a final newline; empty without JSON support.
std::string AdviceJson(const std::vector<DiskAdvice>& disks, const std::vector<FamilyChoice>& families);

// The command line of a candidate: "--change 80=3", "--change 80=32/63" (and " --logical").
std::string ChangeArgument(uint8_t drive, const Candidate& candidate, bool logical);

}  // namespace host::report
