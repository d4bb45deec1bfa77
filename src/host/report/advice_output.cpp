/*
 * Turns finished advice about disks into two forms of report: lines of text folded to a terminal's
 * width, and one JSON document. Nothing is evaluated here; both forms walk the same DiskAdvice
 * values, and the text form goes disk by disk through the heading, the state now, the what-if
 * table and the recommendation. The verdict lists are read by position: entry f of the list for
 * now and of a candidate's non-empty list must stand for the same family, and candidateVerdicts
 * must have one list, empty or not, per candidate. Text helpers append to one string, while JSON
 * helpers write to one JsonWriter in document order, so their calls must nest and follow each
 * other exactly as the output does.
 */
#include "host/report/advice_output.h"

#include <algorithm>
#include <cstdio>

#include "host/process/formatted.h"
#include "disk/mbr_layout.h"
#include "host/process/drive_name.h"
#include "host/report/json_writer.h"
#include "host/report/report_output.h"
#include "pivlorn_version.h"


namespace host::report {

namespace {

// Counted in bytes of the string, including the "pivlorn:" prefix, and without the newline.
constexpr size_t kWidth = 79;

// text folded at blanks into lines of at most kWidth columns, each word after a blank: the
// first line begins with first, the others with rest.
std::string Wrap(const std::string& first, const std::string& rest, const std::string& text) {
  // out holds the finished lines and line the one being filled, so empty text still yields first
  // and a newline.
  std::string out, line = first;
  // Cleared by the first word and never set again: after a fold the new line receives its word at
  // once, so it can't be folded while still bare.
  bool empty = true;  // no word of text on this line yet
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(i, end - i);
    // Steps over the blank. After the last word i becomes text.size() + 1, which ends the loop as
    // well.
    i = end + 1;
    // Two blanks in a row give an empty word; skipping it collapses runs of blanks into one.
    if (word.empty()) continue;
    // The 1 is the blank put before the word: a line of 73 columns takes a word of 5 (73 + 1 + 5 =
    // 79), one of 74 doesn't. A word too long for a whole line is never cut, it stands alone and
    // overruns the width.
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

// The common upper limit 1023/255/63 is 11 characters, which just fills the C/H/S column of the
// now table.
std::string Chs3(const Chs& g) { return Formatted("%u/%u/%u", unsigned(g.cylinders), unsigned(g.heads), unsigned(g.sectors)); }

// The short name of a change, used as a column header, in the list of refusals and after the "="
// of ChangeArgument. A geometry outside the menu has no number, so it is named by its values, such
// as 240/63. The name never holds a comma, which WhatIfTable relies on.
std::string OperationName(const Candidate& c) {
  if (c.operation == 0) return Formatted("%u/%u", unsigned(c.heads), unsigned(c.sectors));
  return std::to_string(c.operation);
}

// Operation 7 is put in words because its 255 x 63 describes the boot sectors, not simply a
// geometry chosen for the disk.
std::string CandidateGeometry(const Candidate& c) {
  if (c.operation == 7) return "the all-LBA form (boot sectors 255 x 63)";
  return Formatted("%u x %u", unsigned(c.heads), unsigned(c.sectors));
}

// translation must point to a string even when there is none: it is dereferenced here, and an
// empty one leaves the rule alone.
std::string RuleText(const Prediction& p) {
  std::string text = p.rule;
  if (*p.translation) text += std::string(", ") + p.translation;
  return text;
}

// A what-if cell: ok, the heads (and sectors, when they differ from the reference), chk, ?, -.
// reference: the heads and sectors the change wrote, or those the disk's boot sectors carry.
std::string Cell(const FamilyVerdict* v, std::pair<uint32_t, uint32_t> reference) {
  // The order of the tests matters. A null verdict has nothing to read, an unknown prediction has
  // no usable geometry, and a fixed point must be caught before the comparison, which would
  // otherwise call it chk. With a reference of 255 x 63, a family that reports 16 x 63 gives "16",
  // one that reports 16 x 32 gives "16/32", and one that reports 255 x 63 but isn't a fixed point
  // gives "chk".
  if (v == nullptr) return "-";
  if (!v->prediction.known) return "?";
  if (v->fixedPoint) return "ok";
  const Chs& g = v->prediction.chs;
  if (g.heads == reference.first && g.sectors == reference.second) return "chk";
  return g.sectors == reference.second ? std::to_string(g.heads) : Formatted("%u/%u", unsigned(g.heads), unsigned(g.sectors));
}

// The heads and sectors the boot sectors carry (0 x 63 when none does).
std::pair<uint32_t, uint32_t> Carried(const DiskState& state) {
  // The first partition whose boot sector has a sector count from 1 to 63 decides, even if later
  // ones carry another geometry. Heads are not checked.
  for (const PartitionBytes& p : state.partitions)
    if (p.boot && p.boot->sectors >= 1 && p.boot->sectors <= 63) return {p.boot->heads, p.boot->sectors};
  // With 0 heads as reference, a family that reports 63 sectors and a real head count shows its
  // heads alone rather than chk.
  return {0, 63};
}

// The type byte is taken from the table entry, so it is shown only for a partition that has one.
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

// Writes one row per family, followed by that family's failed checks and remarks, partition by
// partition. The widths in this heading, in the known row and in the unknown row must be changed
// together.
void NowTable(std::string& out, const DiskAdvice& d) {
  out += Formatted("pivlorn:   %-12s %-11s %4s %-4s %-5s %s\n", "now", "C/H/S", "ah08", "slot", "fixed",
                "rule, translation");
  for (const FamilyVerdict& v : d.nowVerdicts) {
    const Prediction& p = v.prediction;
    const std::string name = FamilyName(v.family);
    if (!p.known) {
      // The prefix is 11 columns and the name 12, so Indent(23) sets continued lines under the
      // start of the reason. The continue below leaves out geometry and checks, which mean nothing
      // without a prediction.
      out += Wrap(Formatted("pivlorn:   %-12s", name.c_str()), Indent(23),
                  std::string("can say nothing: ") + UnknownReason(p.rule));
      continue;
    }
    // An entry number counts only if the family read the table; otherwise the column shows "-"
    // even when entry is set.
    const std::string slot = p.tableRead && p.entry >= 0 ? std::to_string(p.entry) : "-";
    const std::string head = Formatted("pivlorn:   %-12s %-11s %4u %-4s %-5s", name.c_str(), Chs3(p.chs).c_str(),
                                    unsigned(p.maxCylinder), slot.c_str(), v.fixedPoint ? "yes" : "no");
    // Indenting by the size of the head itself keeps a long rule in its own column, even when a
    // long family name has pushed the row to the right.
    out += Wrap(head, Indent(head.size()), RuleText(p));
    for (const PartitionCheck& c : v.checks) {
      for (const std::string& problem : c.problems) out += Wrap("pivlorn:     " + c.name + ":", Indent(15), problem);
      for (const std::string& remark : c.remarks) out += Wrap("pivlorn:     " + c.name + ":", Indent(15), remark);
    }
  }
}

// Works in two passes: all cells are collected first, because a column's width is known only after
// the last family and the totals, and only then are lines formatted. Refused changes keep their
// column, and their reasons follow the table.
void WhatIfTable(std::string& out, const DiskAdvice& d) {
  if (d.candidates.empty()) return;
  // Changes that write nothing, each reason once.
  std::vector<std::pair<std::string, std::string>> refusals;
  for (const Candidate& c : d.candidates) {
    if (c.refused.empty()) continue;
    // Refusals are grouped by the exact text of the reason, in order of first appearance. If
    // operations 1 and 3 are refused for the same reason, the pair becomes "1, 3" with that
    // reason.
    auto it = std::find_if(refusals.begin(), refusals.end(), [&](const auto& r) { return r.second == c.refused; });
    if (it == refusals.end()) refusals.push_back({OperationName(c), c.refused});
    else it->first += ", " + OperationName(c);
  }
  // False only when every change is refused for one and the same reason; the single sentence below
  // then says it all. With no refusals the size is 0 and the table is printed, and so it is with
  // two or more different reasons, even if no change writes.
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
    // The disk as it stands has no written geometry to compare with, so the now column is measured
    // against what its boot sectors carry. Each change's column uses its own heads and sectors.
    const std::pair<uint32_t, uint32_t> carried = Carried(d.now);
    for (size_t f = 0; f < d.nowVerdicts.size(); ++f) {
      std::vector<std::string> row = {Cell(&d.nowVerdicts[f], carried)};
      for (size_t i = 0; i < d.candidates.size(); ++i) {
        const std::vector<FamilyVerdict>& verdicts = d.candidateVerdicts[i];
        const Candidate& c = d.candidates[i];
        // An empty list stands for a change without verdicts and becomes a null pointer, hence
        // "-". A list that isn't empty must be as long as nowVerdicts, since f indexes both.
        row.push_back(Cell(verdicts.empty() ? nullptr : &verdicts[f], {c.heads, c.sectors}));
      }
      for (size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
      rows.push_back(row);
    }
    std::vector<std::string> counts;
    const auto fixedCount = [](const std::vector<FamilyVerdict>& verdicts) {
      return std::to_string(std::count_if(verdicts.begin(), verdicts.end(), [](const FamilyVerdict& v) { return v.fixedPoint; }));
    };
    // Column 0 is now and column i + 1 is candidate i, the same order as in headers and rows.
    counts.push_back(fixedCount(d.nowVerdicts));
    for (size_t i = 0; i < d.candidates.size(); ++i)
      counts.push_back(d.candidateVerdicts[i].empty() ? "-" : fixedCount(d.candidateVerdicts[i]));
    // The totals must be included before the first call of line: it subtracts a cell's size from
    // its column's width, and the unsigned difference would wrap around if a cell were wider.
    for (size_t k = 0; k < counts.size(); ++k) widths[k] = std::max(widths[k], counts[k].size());
    const auto line = [&](const std::string& label, const std::vector<std::string>& cells) {
      std::string text = Formatted("pivlorn:   %-12s", label.c_str());
      // Every cell is padded to its column, for example "16" to "16 " under a width of 3. The
      // padding of the last cells is then taken off again so that no line ends in blanks.
      for (size_t k = 0; k < cells.size(); ++k) text += " " + cells[k] + std::string(widths[k] - cells[k].size(), ' ');
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text + "\n";
    };
    out += line("family", headers);
    for (size_t f = 0; f < rows.size(); ++f) out += line(FamilyName(d.nowVerdicts[f].family), rows[f]);
    out += line("fixed points", counts);
    std::string legend;
    for (const Candidate& c : d.candidates) {
      // A geometry outside the menu already has its heads and sectors as its header, so only
      // numbered operations need explaining.
      if (c.operation == 0) continue;
      legend += (legend.empty() ? "" : ", ") + OperationName(c) + ": " + CandidateGeometry(c);
    }
    if (!legend.empty()) out += Wrap("pivlorn:  ", Indent(12), "operation " + legend);
  }
  // A comma in the joined names means more than one change, which selects the plural.
  for (const auto& r : refusals)
    out += Wrap("pivlorn:", Indent(10), (r.first.find(',') == std::string::npos ? "change " : "changes ") + r.first +
                                             " would write nothing: " + r.second);
}

// Words the recommendation and then, for each family it doesn't serve, the reason and the setting
// that would help. A negative candidate means the disk should stay as it is.
void RecommendationLines(std::string& out, const DiskAdvice& d) {
  const Recommendation& r = d.recommendation;
  std::string text;
  const bool anyWrites =
      std::any_of(d.candidates.begin(), d.candidates.end(), [](const Candidate& c) { return c.refused.empty(); });
  // Separates two reasons for leaving the disk alone: no change would write anything, or some
  // would but none gains more fixed points. Here anyWrites is strictly whether some candidate has
  // no refusal, unlike the flag of that name in WhatIfTable.
  if (r.candidate < 0 && !anyWrites) {
    text = Formatted("no change (none would write): as it stands, the disk is a fixed point for %d of %d families",
                  r.fixedPoints, r.families);
  } else if (r.candidate < 0) {
    text = Formatted("no change: the disk as it stands is a fixed point for %d of %d families, and no change is one "
                  "for more",
                  r.fixedPoints, r.families);
  } else {
    // The negative case is handled above, so the cast can't turn -1 into a huge index. The index
    // must still lie within candidates.
    const Candidate& c = d.candidates[size_t(r.candidate)];
    text = ChangeArgument(d.drive, c, d.logical) + " (" + CandidateGeometry(c) +
           (r.lbaAssist ? ", the LBA-assist geometry of its size" : "") +
           Formatted("): a fixed point for %d of %d families", r.fixedPoints, r.families);
  }
  out += Wrap("pivlorn: recommended for " + DriveLabel(d.drive) + ":", Indent(10), text);
  for (const FamilyMiss& m : r.misses) {
    std::string miss = "not for " + m.family + ": " + m.why;
    // Three outcomes: a setting is known and named, a setting was looked for and none exists, or
    // there was no geometry to ask for, in which case nothing is added.
    if (!m.override.empty()) miss += "; it would with " + m.override;
    else if (m.overrideSought) miss += "; it offers no setting for this geometry";
    out += Wrap("pivlorn:  ", Indent(14), miss);
  }
}

}  // namespace

// The option a user would type to make the change, such as "--change NN=7 --logical", with NN the
// drive's digits. Both reports take it from here, so they can't differ.
std::string ChangeArgument(uint8_t drive, const Candidate& candidate, bool logical) {
  std::string text = "--change " + host::DriveDigits(drive) + "=" + OperationName(candidate);
  if (logical) text += " --logical";
  return text;
}

// Each disk gets a complete block in the order of the calls below. Without disks one line says so,
// instead of an empty report.
std::string AdviceText(const std::vector<DiskAdvice>& disks, const std::vector<FamilyChoice>&) {
  std::string out;
  if (disks.empty()) return "pivlorn: no disk is attached\n";
  for (const DiskAdvice& d : disks) {
    const std::string drive = DriveLabel(d.drive);
    std::string head = d.path.empty() ? drive : DriveLabel(d.drive, d.path);
    head += " (" + d.kind + (d.format.empty() ? "" : ", " + d.format) + ")";
    // The product is formed before the shift, so the size is in whole MiB, rounded down: 2097152
    // sectors of 512 bytes are 1073741824 bytes, shown as 1024 MiB. The sector size is mentioned
    // only when it isn't 512.
    head += Formatted(": %llu sectors (%llu MiB)", (unsigned long long)d.now.totalSectors,
                   (unsigned long long)(d.now.totalSectors * d.now.bytesPerSector >> 20));
    if (d.now.bytesPerSector != 512) head += Formatted(" of %u bytes", unsigned(d.now.bytesPerSector));
    out += Wrap("pivlorn:", Indent(10), head);
    // Either geometry may be missing. The line appears if at least one is present, and "and" joins
    // them only if both are.
    if (!d.now.imagePchs.Empty() || !d.now.storedLchs.Empty()) {
      std::string meta = "the image records";
      if (!d.now.imagePchs.Empty()) meta += " the drive geometry " + Chs3(d.now.imagePchs);
      if (!d.now.imagePchs.Empty() && !d.now.storedLchs.Empty()) meta += " and";
      if (!d.now.storedLchs.Empty()) meta += " the BIOS geometry " + Chs3(d.now.storedLchs);
      out += Wrap("pivlorn:  ", Indent(14), meta);
    }
    for (const PartitionBytes& p : d.now.partitions) out += Wrap("pivlorn:  ", Indent(14), PartitionLine(p));
    // Errors don't end the disk's block: the notes, both tables and the recommendation still
    // follow.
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

namespace {

// These words are values in the JSON document, so changing one changes what its readers see. The
// switch has no default, which lets a compiler that checks enumerations point out a new value left
// without a name.
const char* StartName(StartCheck s) {
  switch (s) {
    case StartCheck::Ok: return "ok";
    case StartCheck::WrongSector: return "wrong-sector";
    case StartCheck::NotAddressable: return "not-addressable";
  }
  return "";
}

// Same scheme as StartName: fixed JSON words, and an empty string only for a value outside the
// enumeration.
const char* EndName(EndCheck e) {
  switch (e) {
    case EndCheck::LbaType: return "lba-type";
    case EndCheck::Within: return "within";
    case EndCheck::InReserved: return "in-reserved";
    case EndCheck::Beyond: return "beyond";
  }
  return "";
}

// key: a text, or null when it is empty.
void TextOrNull(JsonWriter& w, const char* key, const std::string& text) {
  if (text.empty()) w.MemberNull(key);
  else w.Member(key, text);
}

// key: the geometry, or null for none.
void GeometryMember(JsonWriter& w, const char* key, const Chs& g) {
  // A missing geometry becomes null rather than an object of zeros, so the key is there in either
  // case.
  if (g.Empty()) return w.MemberNull(key);
  w.Key(key);
  w.BeginObject();
  w.Member("cylinders", g.cylinders);
  w.Member("heads", g.heads);
  w.Member("sectors", g.sectors);
  w.EndObject();
}

// inTable comes from the partition's bytes, since the verdict needs it to tell whether end means
// anything.
void CheckJson(JsonWriter& w, const PartitionCheck& c, bool inTable) {
  w.BeginObject();
  w.Member("partition", c.name);
  // start is Ok by default, so without startChecked an unread start CHS would appear as a passed
  // check. In the same way, end defaults to LbaType and is replaced by null below for a partition
  // without a table entry.
  if (c.startChecked) w.Member("start_chs", StartName(c.start));
  else w.MemberNull("start_chs");
  if (c.boot) {
    w.Key("boot_sector");
    w.BeginObject();
    w.Member("heads", c.boot->headsMatch);
    w.Member("sectors", c.boot->sectorsMatch);
    w.Member("hidden", c.boot->hiddenMatch);
    w.EndObject();
  } else {
    w.MemberNull("boot_sector");
  }
  if (inTable) w.Member("end", EndName(c.end));
  else w.MemberNull("end");
  if (c.alignmentChecked) {
    w.Key("end_alignment");
    w.BeginObject();
    w.Member("aligned", c.alignment.aligned);
    w.Member("inferred_heads", c.alignment.inferredHeads);
    w.Member("inferred_sectors", c.alignment.inferredSectors);
    w.EndObject();
  } else {
    w.MemberNull("end_alignment");
  }
  w.Member("ok", c.Ok());
  w.Member("problems", c.problems);
  w.Member("remarks", c.remarks);
  w.EndObject();
}

// state must be the very state the verdict was evaluated on: checks[i] is matched with
// state.partitions[i] by position. For a candidate that is the disk after the change, not the disk
// as it stands.
void VerdictJson(JsonWriter& w, const FamilyVerdict& v, const DiskState& state, bool afterChange) {
  const Prediction& p = v.prediction;
  w.BeginObject();
  w.Member("family", FamilyName(v.family));
  w.Member("known", p.known);
  // An unknown family gets a shorter object, without geometry or checks. fixed_point is still
  // written, so a reader can count it without looking at known first.
  if (!p.known) {
    w.Member("rule", p.rule);
    w.Member("reason", UnknownReason(p.rule));
    w.Member("fixed_point", false);
    return w.EndObject();
  }
  w.Member("cylinders", p.chs.cylinders);
  w.Member("heads", p.chs.heads);
  w.Member("sectors", p.chs.sectors);
  w.Member("max_cylinder", p.maxCylinder);
  GeometryMember(w, "physical", p.pchs);
  w.Member("reads_table", p.tableRead);
  // Depends on entry alone, while the text table also asks for tableRead; here reads_table stands
  // beside it and the reader can combine the two.
  if (p.entry >= 0) w.Member("entry", p.entry);
  else w.MemberNull("entry");
  w.Member("rule", p.rule);
  if (*p.translation) w.Member("translation", p.translation);
  else w.MemberNull("translation");
  // reportsWritten is true by default, which would say something false of a disk nobody has
  // changed; null marks the question as not applying.
  if (afterChange) w.Member("reports_written", v.reportsWritten);
  else w.MemberNull("reports_written");
  w.Member("fixed_point", v.fixedPoint);
  w.Key("checks");
  w.BeginArray();
  for (size_t i = 0; i < v.checks.size(); ++i) CheckJson(w, v.checks[i], state.partitions[i].inTable);
  w.EndArray();
  w.EndObject();
}

// Members that don't apply are null instead of left out: slot when it is negative, type without a
// table entry, ebr for a partition that isn't logical, boot_sector when none was recognised.
void PartitionJson(JsonWriter& w, const PartitionBytes& p) {
  w.BeginObject();
  w.Member("name", p.name);
  if (p.slot >= 0) w.Member("slot", p.slot);
  else w.MemberNull("slot");
  w.Member("logical", p.logical);
  if (p.inTable) w.Member("type", p.entry[disk::kEntryType]);
  else w.MemberNull("type");
  w.Member("active", p.active);
  w.Member("start", p.start);
  w.Member("sectors", p.sectors);
  if (p.logical) w.Member("ebr", p.ebr);
  else w.MemberNull("ebr");
  if (p.boot) {
    w.Key("boot_sector");
    w.BeginObject();
    w.Member("system", p.boot->system);
    w.Member("heads", p.boot->heads);
    w.Member("sectors_per_track", p.boot->sectors);
    w.Member("hidden", p.boot->hidden);
    w.EndObject();
  } else {
    w.MemberNull("boot_sector");
  }
  w.EndObject();
}

// Serves both the verdicts for now and those of each change; afterChange tells VerdictJson which
// of the two it has.
void Verdicts(JsonWriter& w, const char* key, const std::vector<FamilyVerdict>& verdicts, const DiskState& state,
              bool afterChange) {
  w.Key(key);
  w.BeginArray();
  for (const FamilyVerdict& v : verdicts) VerdictJson(w, v, state, afterChange);
  w.EndArray();
}

// A candidate's change, operation, heads and sectors.
void CandidateMembers(JsonWriter& w, const Candidate& c) {
  if (c.operation != 0) w.Member("operation", c.operation);
  else w.MemberNull("operation");
  w.Member("heads", c.heads);
  w.Member("sectors", c.sectors);
}

// Lists every candidate, refused ones too, each with its own reason; the grouping of equal reasons
// is done only in the text.
void WhatIfJson(JsonWriter& w, const DiskAdvice& d) {
  w.Key("what_if");
  w.BeginArray();
  for (size_t i = 0; i < d.candidates.size(); ++i) {
    const Candidate& c = d.candidates[i];
    const std::vector<FamilyVerdict>& verdicts = d.candidateVerdicts[i];
    w.BeginObject();
    CandidateMembers(w, c);
    w.Member("change", ChangeArgument(d.drive, c, d.logical));
    TextOrNull(w, "refused", c.refused);
    w.Key("written");
    w.BeginArray();
    for (uint64_t sector : c.written) w.Number(sector);
    w.EndArray();
    // Over an empty list this is 0, where the text table shows "-". The refused member tells such
    // a change from one that writes but is no fixed point for any family.
    w.Member("fixed_points",
             std::count_if(verdicts.begin(), verdicts.end(), [](const FamilyVerdict& v) { return v.fixedPoint; }));
    Verdicts(w, "families", verdicts, c.state, true);
    w.EndObject();
  }
  w.EndArray();
}

void RecommendationJson(JsonWriter& w, const DiskAdvice& d) {
  const Recommendation& r = d.recommendation;
  w.Key("recommendation");
  w.BeginObject();
  if (r.candidate < 0) {
    // The same four keys that the other branch writes, so the object has one shape whether or not
    // a change is recommended.
    for (const char* key : {"change", "operation", "heads", "sectors"}) w.MemberNull(key);
  } else {
    const Candidate& c = d.candidates[size_t(r.candidate)];
    w.Member("change", ChangeArgument(d.drive, c, d.logical));
    CandidateMembers(w, c);
  }
  w.Member("lba_assist", r.lbaAssist);
  w.Member("fixed_points", r.fixedPoints);
  w.Member("families", r.families);
  w.Key("misses");
  w.BeginArray();
  for (const FamilyMiss& m : r.misses) {
    w.BeginObject();
    w.Member("family", m.family);
    w.Member("why", m.why);
    // Null covers both the case where no setting exists and the case where none was sought;
    // overrideSought itself isn't written.
    TextOrNull(w, "override", m.override);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// The JSON counterpart of one disk's block of text. The drive is given twice, as a number and in
// hexadecimal: 128 and "80" for the first hard disk.
void DiskJson(JsonWriter& w, const DiskAdvice& d) {
  w.BeginObject();
  w.Member("drive", d.drive);
  w.Member("drive_hex", Formatted("%02X", unsigned(d.drive)));
  TextOrNull(w, "path", d.path);
  w.Member("kind", d.kind);
  TextOrNull(w, "format", d.format);
  w.Member("sectors", d.now.totalSectors);
  w.Member("bytes_per_sector", d.now.bytesPerSector);
  w.Key("image_geometry");
  w.BeginObject();
  GeometryMember(w, "physical", d.now.imagePchs);
  GeometryMember(w, "stored", d.now.storedLchs);
  w.EndObject();
  TextOrNull(w, "layout", d.now.layout);
  // A copy, because the advice is const. Notes on the disk's state come before those of the
  // advice, the same order as in the text.
  std::vector<std::string> notes = d.now.notes;
  notes.insert(notes.end(), d.notes.begin(), d.notes.end());
  w.Member("notes", notes);
  w.Member("errors", d.now.errors);
  w.Key("partitions");
  w.BeginArray();
  for (const PartitionBytes& p : d.now.partitions) PartitionJson(w, p);
  w.EndArray();
  // The verdicts for now go with d.now and afterChange false; WhatIfJson passes each candidate's
  // own state.
  Verdicts(w, "now", d.nowVerdicts, d.now, false);
  WhatIfJson(w, d);
  RecommendationJson(w, d);
  w.EndObject();
}

}  // namespace

// Writes a single object for all disks. An empty list of disks still gives a valid document with
// an empty drives array, unlike the sentence AdviceText returns.
std::string AdviceJson(const std::vector<DiskAdvice>& disks, const std::vector<FamilyChoice>& families) {
  ReportOutput out;
  JsonWriter w(out);
  w.BeginObject();
  w.Member("program", "pivlorn");
  w.Member("version", PIVLORN_VERSION);
  w.Key("families");
  w.BeginArray();
  for (const FamilyChoice& f : families) w.String(FamilyName(f));
  w.EndArray();
  w.Key("drives");
  w.BeginArray();
  for (const DiskAdvice& d : disks) DiskJson(w, d);
  w.EndArray();
  // Computed from the same disks as the report, so the value can be read from the document without
  // the process's exit status.
  w.Member("exit_code", AdviceExitCode(disks));
  w.EndObject();
  // The text is taken only after the outermost object has been closed and the writer ended.
  w.End();
  return out.Text();
}

}  // namespace host::report
