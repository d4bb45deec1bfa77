#include "host/report/advice_output.h"

#include <algorithm>
#include <cstdio>

#include "host/process/formatted.h"
#include "disk/mbr_layout.h"
#include "host/process/drive_name.h"
#include "pivlorn_version.h"

#if PIVLORN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace host::report {

namespace {

constexpr size_t kWidth = 79;

// text folded at blanks into lines of at most kWidth columns, each word after a blank: the
// first line begins with first, the others with rest.
std::string Wrap(const std::string& first, const std::string& rest, const std::string& text) {
  std::string out, line = first;
  bool empty = true;  // no word of text on this line yet
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    if (!empty && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = rest;
    }
    line += ' ' + word;
    empty = false;
  }
  return out + line + "\n";
}

// "pivlorn:" and blanks up to the column.
std::string Indent(size_t column) { return "pivlorn:" + std::string(column > 8 ? column - 8 : 0, ' '); }

std::string Chs3(const Chs& g) { return Formatted("%u/%u/%u", unsigned(g.cylinders), unsigned(g.heads), unsigned(g.sectors)); }

std::string OperationName(const Candidate& c) {
  if (c.operation == 0) return Formatted("%u/%u", unsigned(c.heads), unsigned(c.sectors));
  return std::to_string(c.operation);
}

std::string CandidateGeometry(const Candidate& c) {
  if (c.operation == 7) return "the all-LBA form (boot sectors 255 x 63)";
  return Formatted("%u x %u", unsigned(c.heads), unsigned(c.sectors));
}

std::string RuleText(const Prediction& p) {
  std::string text = p.rule;
  if (*p.translation) text += std::string(", ") + p.translation;
  return text;
}

// A what-if cell: ok, the heads (and sectors, when they differ from the reference), chk, ?, -.
// reference: the heads and sectors the change wrote, or those the disk's boot sectors carry.
std::string Cell(const FamilyVerdict* v, std::pair<uint32_t, uint32_t> reference) {
  if (v == nullptr) return "-";
  if (!v->prediction.known) return "?";
  if (v->fixedPoint) return "ok";
  const Chs& g = v->prediction.chs;
  if (g.heads == reference.first && g.sectors == reference.second) return "chk";
  return g.sectors == reference.second ? std::to_string(g.heads) : Formatted("%u/%u", unsigned(g.heads), unsigned(g.sectors));
}

// The heads and sectors the boot sectors carry (0 x 63 when none does).
std::pair<uint32_t, uint32_t> Carried(const DiskState& state) {
  for (const PartitionBytes& p : state.partitions)
    if (p.boot && p.boot->sectors >= 1 && p.boot->sectors <= 63) return {p.boot->heads, p.boot->sectors};
  return {0, 63};
}

std::string PartitionLine(const PartitionBytes& p) {
  std::string text = p.name;
  if (p.inTable) text += Formatted(", type %02X", unsigned(p.entry[disk::kEntryType]));
  if (p.active) text += ", active";
  text += Formatted(": LBA %llu, %llu sectors", (unsigned long long)p.start, (unsigned long long)p.sectors);
  if (p.boot)
    text += Formatted("; %s boot sector %u x %u, hidden %lu", p.boot->system.c_str(), unsigned(p.boot->heads),
                   unsigned(p.boot->sectors), (unsigned long)p.boot->hidden);
  else
    text += "; no FAT or NTFS boot sector";
  return text;
}

void NowTable(std::string& out, const DiskAdvice& d) {
  out += Formatted("pivlorn:   %-12s %-11s %4s %-4s %-5s %s\n", "now", "C/H/S", "ah08", "slot", "fixed",
                "rule, translation");
  for (const FamilyVerdict& v : d.nowVerdicts) {
    const Prediction& p = v.prediction;
    const std::string name = FamilyName(v.family);
    if (!p.known) {
      out += Wrap(Formatted("pivlorn:   %-12s", name.c_str()), Indent(23),
                  std::string("can say nothing: ") + UnknownReason(p.rule));
      continue;
    }
    const std::string slot = p.tableRead && p.entry >= 0 ? std::to_string(p.entry) : "-";
    const std::string head = Formatted("pivlorn:   %-12s %-11s %4u %-4s %-5s", name.c_str(), Chs3(p.chs).c_str(),
                                    unsigned(p.maxCylinder), slot.c_str(), v.fixedPoint ? "yes" : "no");
    out += Wrap(head, Indent(head.size()), RuleText(p));
    for (const PartitionCheck& c : v.checks) {
      for (const std::string& problem : c.problems) out += Wrap("pivlorn:     " + c.name + ":", Indent(15), problem);
      for (const std::string& remark : c.remarks) out += Wrap("pivlorn:     " + c.name + ":", Indent(15), remark);
    }
  }
}

void WhatIfTable(std::string& out, const DiskAdvice& d) {
  if (d.candidates.empty()) return;
  // Changes that write nothing, each reason once.
  std::vector<std::pair<std::string, std::string>> refusals;
  for (const Candidate& c : d.candidates) {
    if (c.refused.empty()) continue;
    auto it = std::find_if(refusals.begin(), refusals.end(), [&](const auto& r) { return r.second == c.refused; });
    if (it == refusals.end()) refusals.push_back({OperationName(c), c.refused});
    else it->first += ", " + OperationName(c);
  }
  const bool anyWrites = refusals.size() != 1 ||
                         std::any_of(d.candidates.begin(), d.candidates.end(), [](const Candidate& c) { return c.refused.empty(); });
  if (anyWrites) {
    out += Wrap("pivlorn:", Indent(10),
                "what if: each change's bytes, as the program writes them, predicted again (ok: a fixed point; "
                "H or H/S: the heads, or heads/sectors, reported instead; chk: the written geometry, but a "
                "check fails; ?: nothing known; -: the change writes nothing)");
    // The columns: now, then each candidate, each as wide as its widest cell.
    std::vector<std::string> headers = {"now"};
    for (const Candidate& c : d.candidates) headers.push_back(OperationName(c));
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> widths(headers.size());
    for (size_t k = 0; k < headers.size(); ++k) widths[k] = headers[k].size();
    const std::pair<uint32_t, uint32_t> carried = Carried(d.now);
    for (size_t f = 0; f < d.nowVerdicts.size(); ++f) {
      std::vector<std::string> row = {Cell(&d.nowVerdicts[f], carried)};
      for (size_t i = 0; i < d.candidates.size(); ++i) {
        const std::vector<FamilyVerdict>& verdicts = d.candidateVerdicts[i];
        const Candidate& c = d.candidates[i];
        row.push_back(Cell(verdicts.empty() ? nullptr : &verdicts[f], {c.heads, c.sectors}));
      }
      for (size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
      rows.push_back(row);
    }
    std::vector<std::string> counts;
    const auto fixedCount = [](const std::vector<FamilyVerdict>& verdicts) {
      return std::to_string(std::count_if(verdicts.begin(), verdicts.end(), [](const FamilyVerdict& v) { return v.fixedPoint; }));
    };
    counts.push_back(fixedCount(d.nowVerdicts));
    for (size_t i = 0; i < d.candidates.size(); ++i)
      counts.push_back(d.candidateVerdicts[i].empty() ? "-" : fixedCount(d.candidateVerdicts[i]));
    for (size_t k = 0; k < counts.size(); ++k) widths[k] = std::max(widths[k], counts[k].size());
    const auto line = [&](const std::string& label, const std::vector<std::string>& cells) {
      std::string text = Formatted("pivlorn:   %-12s", label.c_str());
      for (size_t k = 0; k < cells.size(); ++k) text += " " + cells[k] + std::string(widths[k] - cells[k].size(), ' ');
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text + "\n";
    };
    out += line("family", headers);
    for (size_t f = 0; f < rows.size(); ++f) out += line(FamilyName(d.nowVerdicts[f].family), rows[f]);
    out += line("fixed points", counts);
    std::string legend;
    for (const Candidate& c : d.candidates) {
      if (c.operation == 0) continue;
      legend += (legend.empty() ? "" : ", ") + OperationName(c) + ": " + CandidateGeometry(c);
    }
    if (!legend.empty()) out += Wrap("pivlorn:  ", Indent(12), "operation " + legend);
  }
  for (const auto& r : refusals)
    out += Wrap("pivlorn:", Indent(10), (r.first.find(',') == std::string::npos ? "change " : "changes ") + r.first +
                                             " would write nothing: " + r.second);
}

void RecommendationLines(std::string& out, const DiskAdvice& d) {
  const Recommendation& r = d.recommendation;
  std::string text;
  const bool anyWrites =
      std::any_of(d.candidates.begin(), d.candidates.end(), [](const Candidate& c) { return c.refused.empty(); });
  if (r.candidate < 0 && !anyWrites) {
    text = Formatted("no change (none would write): as it stands, the disk is a fixed point for %d of %d families",
                  r.fixedPoints, r.families);
  } else if (r.candidate < 0) {
    text = Formatted("no change: the disk as it stands is a fixed point for %d of %d families, and no change is one "
                  "for more",
                  r.fixedPoints, r.families);
  } else {
    const Candidate& c = d.candidates[size_t(r.candidate)];
    text = ChangeArgument(d.drive, c, d.logical) + " (" + CandidateGeometry(c) +
           (r.lbaAssist ? ", the LBA-assist geometry of its size" : "") +
           Formatted("): a fixed point for %d of %d families", r.fixedPoints, r.families);
  }
  out += Wrap("pivlorn: recommended for " + DriveLabel(d.drive) + ":", Indent(10), text);
  for (const FamilyMiss& m : r.misses) {
    std::string miss = "not for " + m.family + ": " + m.why;
    if (!m.override.empty()) miss += "; it would with " + m.override;
    else if (m.overrideSought) miss += "; it offers no setting for this geometry";
    out += Wrap("pivlorn:  ", Indent(14), miss);
  }
}

}  // namespace

std::string ChangeArgument(uint8_t drive, const Candidate& candidate, bool logical) {
  std::string text = "--change " + host::DriveDigits(drive) + "=" + OperationName(candidate);
  if (logical) text += " --logical";
  return text;
}

std::string AdviceText(const std::vector<DiskAdvice>& disks, const std::vector<FamilyChoice>&) {
  std::string out;
  if (disks.empty()) return "pivlorn: no disk is attached\n";
  for (const DiskAdvice& d : disks) {
    const std::string drive = DriveLabel(d.drive);
    std::string head = d.path.empty() ? drive : DriveLabel(d.drive, d.path);
    head += " (" + d.kind + (d.format.empty() ? "" : ", " + d.format) + ")";
    head += Formatted(": %llu sectors (%llu MiB)", (unsigned long long)d.now.totalSectors,
                   (unsigned long long)(d.now.totalSectors * d.now.bytesPerSector >> 20));
    if (d.now.bytesPerSector != 512) head += Formatted(" of %u bytes", unsigned(d.now.bytesPerSector));
    out += Wrap("pivlorn:", Indent(10), head);
    if (!d.now.imagePchs.Empty() || !d.now.storedLchs.Empty()) {
      std::string meta = "the image records";
      if (!d.now.imagePchs.Empty()) meta += " the drive geometry " + Chs3(d.now.imagePchs);
      if (!d.now.imagePchs.Empty() && !d.now.storedLchs.Empty()) meta += " and";
      if (!d.now.storedLchs.Empty()) meta += " the BIOS geometry " + Chs3(d.now.storedLchs);
      out += Wrap("pivlorn:  ", Indent(14), meta);
    }
    for (const PartitionBytes& p : d.now.partitions) out += Wrap("pivlorn:  ", Indent(14), PartitionLine(p));
    for (const std::string& e : d.now.errors) out += Wrap("pivlorn: " + drive + ": error:", Indent(12), e);
    if (!d.now.layout.empty())
      out += Wrap("pivlorn: " + drive + ":", Indent(12), d.now.layout + ": there is no partition for DOS to check");
    for (const std::string& n : d.now.notes) out += Wrap("pivlorn: " + drive + ":", Indent(12), n);
    for (const std::string& n : d.notes) out += Wrap("pivlorn: " + drive + ":", Indent(12), n);
    NowTable(out, d);
    WhatIfTable(out, d);
    RecommendationLines(out, d);
  }
  return out;
}

#if PIVLORN_HAVE_JSON

namespace {

using json = nlohmann::ordered_json;

json Geometry(const Chs& g) {
  if (g.Empty()) return nullptr;
  return {{"cylinders", g.cylinders}, {"heads", g.heads}, {"sectors", g.sectors}};
}

const char* StartName(StartCheck s) {
  switch (s) {
    case StartCheck::Ok: return "ok";
    case StartCheck::WrongSector: return "wrong-sector";
    case StartCheck::NotAddressable: return "not-addressable";
  }
  return "";
}

const char* EndName(EndCheck e) {
  switch (e) {
    case EndCheck::LbaType: return "lba-type";
    case EndCheck::Within: return "within";
    case EndCheck::InReserved: return "in-reserved";
    case EndCheck::Beyond: return "beyond";
  }
  return "";
}

json CheckJson(const PartitionCheck& c, bool inTable) {
  json out = {{"partition", c.name}};
  out["start_chs"] = c.startChecked ? json(StartName(c.start)) : json(nullptr);
  out["boot_sector"] = c.boot ? json{{"heads", c.boot->headsMatch}, {"sectors", c.boot->sectorsMatch},
                                     {"hidden", c.boot->hiddenMatch}}
                              : json(nullptr);
  out["end"] = inTable ? json(EndName(c.end)) : json(nullptr);
  if (c.alignmentChecked)
    out["end_alignment"] = {{"aligned", c.alignment.aligned},
                            {"inferred_heads", c.alignment.inferredHeads},
                            {"inferred_sectors", c.alignment.inferredSectors}};
  else
    out["end_alignment"] = nullptr;
  out["ok"] = c.Ok();
  out["problems"] = c.problems;
  out["remarks"] = c.remarks;
  return out;
}

json VerdictJson(const FamilyVerdict& v, const DiskState& state, bool afterChange) {
  const Prediction& p = v.prediction;
  json out = {{"family", FamilyName(v.family)}, {"known", p.known}};
  if (!p.known) {
    out["rule"] = p.rule;
    out["reason"] = UnknownReason(p.rule);
    out["fixed_point"] = false;
    return out;
  }
  out["cylinders"] = p.chs.cylinders;
  out["heads"] = p.chs.heads;
  out["sectors"] = p.chs.sectors;
  out["max_cylinder"] = p.maxCylinder;
  out["physical"] = Geometry(p.pchs);
  out["reads_table"] = p.tableRead;
  out["entry"] = p.entry >= 0 ? json(p.entry) : json(nullptr);
  out["rule"] = p.rule;
  out["translation"] = *p.translation ? json(p.translation) : json(nullptr);
  out["reports_written"] = afterChange ? json(v.reportsWritten) : json(nullptr);
  out["fixed_point"] = v.fixedPoint;
  json checks = json::array();
  for (size_t i = 0; i < v.checks.size(); ++i) checks.push_back(CheckJson(v.checks[i], state.partitions[i].inTable));
  out["checks"] = checks;
  return out;
}

json PartitionJson(const PartitionBytes& p) {
  json out = {{"name", p.name},
              {"slot", p.slot >= 0 ? json(p.slot) : json(nullptr)},
              {"logical", p.logical},
              {"type", p.inTable ? json(p.entry[disk::kEntryType]) : json(nullptr)},
              {"active", p.active},
              {"start", p.start},
              {"sectors", p.sectors},
              {"ebr", p.logical ? json(p.ebr) : json(nullptr)}};
  out["boot_sector"] = p.boot ? json{{"system", p.boot->system},
                                     {"heads", p.boot->heads},
                                     {"sectors_per_track", p.boot->sectors},
                                     {"hidden", p.boot->hidden}}
                              : json(nullptr);
  return out;
}

json Verdicts(const std::vector<FamilyVerdict>& verdicts, const DiskState& state, bool afterChange) {
  json list = json::array();
  for (const FamilyVerdict& v : verdicts) list.push_back(VerdictJson(v, state, afterChange));
  return list;
}

json DiskJson(const DiskAdvice& d) {
  json out = {{"drive", d.drive},
              {"drive_hex", Formatted("%02X", unsigned(d.drive))},
              {"path", d.path.empty() ? json(nullptr) : json(d.path)},
              {"kind", d.kind},
              {"format", d.format.empty() ? json(nullptr) : json(d.format)},
              {"sectors", d.now.totalSectors},
              {"bytes_per_sector", d.now.bytesPerSector}};
  out["image_geometry"] = {{"physical", Geometry(d.now.imagePchs)}, {"stored", Geometry(d.now.storedLchs)}};
  out["layout"] = d.now.layout.empty() ? json(nullptr) : json(d.now.layout);
  std::vector<std::string> notes = d.now.notes;
  notes.insert(notes.end(), d.notes.begin(), d.notes.end());
  out["notes"] = notes;
  out["errors"] = d.now.errors;
  json partitions = json::array();
  for (const PartitionBytes& p : d.now.partitions) partitions.push_back(PartitionJson(p));
  out["partitions"] = partitions;
  out["now"] = Verdicts(d.nowVerdicts, d.now, false);
  json whatIf = json::array();
  for (size_t i = 0; i < d.candidates.size(); ++i) {
    const Candidate& c = d.candidates[i];
    const std::vector<FamilyVerdict>& verdicts = d.candidateVerdicts[i];
    json one = {{"operation", c.operation != 0 ? json(c.operation) : json(nullptr)},
                {"heads", c.heads},
                {"sectors", c.sectors},
                {"change", ChangeArgument(d.drive, c, d.logical)},
                {"refused", c.refused.empty() ? json(nullptr) : json(c.refused)},
                {"written", c.written}};
    one["fixed_points"] = std::count_if(verdicts.begin(), verdicts.end(), [](const FamilyVerdict& v) { return v.fixedPoint; });
    one["families"] = Verdicts(verdicts, c.state, true);
    whatIf.push_back(one);
  }
  out["what_if"] = whatIf;
  const Recommendation& r = d.recommendation;
  json rec;
  if (r.candidate < 0) {
    rec = {{"change", nullptr}, {"operation", nullptr}, {"heads", nullptr}, {"sectors", nullptr}};
  } else {
    const Candidate& c = d.candidates[size_t(r.candidate)];
    rec = {{"change", ChangeArgument(d.drive, c, d.logical)},
           {"operation", c.operation != 0 ? json(c.operation) : json(nullptr)},
           {"heads", c.heads},
           {"sectors", c.sectors}};
  }
  rec["lba_assist"] = r.lbaAssist;
  rec["fixed_points"] = r.fixedPoints;
  rec["families"] = r.families;
  json misses = json::array();
  for (const FamilyMiss& m : r.misses)
    misses.push_back({{"family", m.family}, {"why", m.why}, {"override", m.override.empty() ? json(nullptr) : json(m.override)}});
  rec["misses"] = misses;
  out["recommendation"] = rec;
  return out;
}

}  // namespace

std::string AdviceJson(const std::vector<DiskAdvice>& disks, const std::vector<FamilyChoice>& families) {
  json names = json::array();
  for (const FamilyChoice& f : families) names.push_back(FamilyName(f));
  json drives = json::array();
  for (const DiskAdvice& d : disks) drives.push_back(DiskJson(d));
  const json document = {{"program", "pivlorn"}, {"version", PIVLORN_VERSION}, {"families", names},
                         {"drives", drives},     {"exit_code", AdviceExitCode(disks)}};
  return document.dump(2) + "\n";
}

#else

std::string AdviceJson(const std::vector<DiskAdvice>&, const std::vector<FamilyChoice>&) { return {}; }

#endif

}  // namespace host::report
