/*
 * Writes two JSON documents through a JsonWriter into a ReportOutput: the status of the drives and
 * the result of the geometry check. The status document is written in one call from a complete
 * list. The check document stays open between calls: the constructor opens it, Drive adds one
 * element per drive and End closes it, so drives can be passed on one at a time. Small helpers
 * each write one object or member into whatever object is open, and both documents share those for
 * a drive's opening members and its BIOS geometry. Each Begin call needs its End on every path,
 * early returns included.
 */
#include "host/report/json_documents.h"

#include "host/report/json_writer.h"
#include "pivlorn_version.h"

namespace host {

namespace {

constexpr const char* kVersion = PIVLORN_VERSION;

// Two uppercase digits of the low eight bits, with a leading zero: 5 gives "05" and 128 gives
// "80". The text has no closing NUL, so its length is passed.
std::string Hex(unsigned value) {
  char text[4];
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text[0] = kDigits[(value >> 4) & 0x0F];
  text[1] = kDigits[value & 0x0F];
  return std::string(text, 2);
}

void Triple(JsonWriter& w, const char* key, const ChsTriple& t) {
  w.Key(key);
  w.BeginObject();
  w.Member("cylinder", t.cylinder);
  w.Member("head", t.head);
  w.Member("sector", t.sector);
  w.EndObject();
}

void Geometry(JsonWriter& w, const pc::LegacyGeometry& g, pc::GeometrySource source) {
  w.Key("bios_geometry");
  w.BeginObject();
  w.Member("cylinders", g.cylinders);
  w.Member("heads", g.heads);
  w.Member("sectors", g.sectors);
  w.Member("source", GeometrySourceName(source));
  w.EndObject();
}

// An empty string counts as absent and becomes null, so the key is there either way.
void TextOrNull(JsonWriter& w, const char* key, const std::string& text) {
  if (text.empty()) w.MemberNull(key);
  else w.Member(key, text);
}

// The members every drive of both documents begins with.
void DriveHead(JsonWriter& w, uint8_t drive, const DriveOrigin& origin, uint64_t sectors, uint16_t bytesPerSector) {
  w.Member("drive", drive);
  w.Member("drive_hex", Hex(drive));
  TextOrNull(w, "path", origin.path);
  w.Member("kind", DriveKindName(origin.kind));
  TextOrNull(w, "format", origin.format);
  if (!origin.imageGeometry) {
    w.MemberNull("image_geometry");
  } else {
    const MetadataGeometry& g = *origin.imageGeometry;
    w.Key("image_geometry");
    w.BeginObject();
    w.Member("cylinders", g.cylinders);
    w.Member("heads", g.heads);
    w.Member("sectors", g.sectors);
    w.Member("place", origin.imageGeometryPlace);
    w.EndObject();
  }
  w.Member("sectors", sectors);
  w.Member("bytes_per_sector", bytesPerSector);
}

void Logical(JsonWriter& w, const LogicalFacts& l) {
  w.BeginObject();
  w.Member("index", l.index);
  w.Member("type", l.type);
  w.Member("type_hex", Hex(l.type));
  w.Member("ebr", l.ebrLba);
  w.Member("start", l.startLba);
  w.Member("end", l.endLba);
  // The end is exclusive, so the plain difference is the count: start 63 and end 1063 give 1000
  // sectors.
  w.Member("sectors", uint32_t(l.endLba - l.startLba));
  w.Member("megabytes", l.megabytes);
  // The EBR's test text alone decides for all three: when it is empty, the start and end texts are
  // not written either.
  if (l.ebrTest.empty()) {
    w.MemberNull("cylinder_tests");
  } else {
    w.Key("cylinder_tests");
    w.BeginObject();
    w.Member("ebr", l.ebrTest);
    w.Member("start", l.startTest);
    w.Member("end", l.endTest);
    w.EndObject();
  }
  w.EndObject();
}

void Primary(JsonWriter& w, const PrimaryFacts& p) {
  w.BeginObject();
  w.Member("index", p.index);
  w.Member("slot", p.slot);
  w.Member("type", p.type);
  w.Member("type_hex", Hex(p.type));
  w.Member("type_name", p.typeName);
  w.Member("boot_indicator", p.bootIndicator);
  w.Member("active", p.active);
  w.Member("extended", p.extended);
  // A view of length 1 makes a string of the single char in place, with no NUL needed after it.
  w.Member("marker", std::string_view(&p.marker, 1));
  w.Member("start", p.startLba);
  w.Member("sectors", p.sectorCount);
  w.Member("megabytes", p.megabytes);
  Triple(w, "start_chs", p.startChs);
  Triple(w, "end_chs", p.endChs);
  w.Member("beyond_chs", p.beyondChs);
  if (p.cylinderTests) {
    const PrimaryCylinderTests& t = *p.cylinderTests;
    w.Key("cylinder_tests");
    w.BeginObject();
    w.Member("start", t.startOnCylinder ? "OK" : "NG");
    w.Member("end", t.endOnCylinder ? "OK" : "NG");
    w.Member("start_cylinder", t.startCylinder);
    w.Member("end_cylinder", t.endCylinder);
    w.EndObject();
  } else {
    w.MemberNull("cylinder_tests");
  }
  w.Key("logical");
  w.BeginArray();
  for (const LogicalFacts& l : p.logical) Logical(w, l);
  w.EndArray();
  w.EndObject();
}

void Drive(JsonWriter& w, const DriveFacts& d) {
  w.BeginObject();
  DriveHead(w, d.drive, d.origin, d.totalSectors, d.bytesPerSector);
  w.Member("usable", d.usable);
  Geometry(w, d.legacy, d.legacySource);
  // An unusable drive's object ends after its problem, without the size, sector0 and partitions
  // members, so a reader must look at "usable" first. The object is closed here because the return
  // skips the EndObject below.
  if (!d.usable) {
    w.Member("problem", d.problem);
    w.EndObject();
    return;
  }
  w.Member("megabytes", d.megabytes);
  w.Member("gigabytes", d.gigabytes);
  w.Key("sector0");
  w.BeginObject();
  w.Member("kind", d.kindLabel);
  w.Member("flags", d.formatFlags);
  w.Member("signature", d.signatureText);
  w.Member("signature_value", d.signature);
  w.Member("partition_table", d.listsPartitions);
  w.EndObject();
  // The reason tells why no partitions are listed, so it is null when they are; the partitions
  // array follows in both cases.
  if (d.listsPartitions) w.MemberNull("reason");
  else w.Member("reason", d.reason);
  w.Key("partitions");
  w.BeginArray();
  for (const PrimaryFacts& p : d.primary) Primary(w, p);
  w.EndArray();
  w.EndObject();
}

// These texts are part of the document's format, so changing one affects whoever reads it. The
// return after the switch covers a value outside the enumerators.
const char* LayerKind(CheckLayer::Kind kind) {
  switch (kind) {
    case CheckLayer::Kind::Bios: return "bios";
    case CheckLayer::Kind::ImageMetadata: return "image metadata";
    case CheckLayer::Kind::TableEntry: return "table entry";
    case CheckLayer::Kind::BootSector: return "boot sector";
    case CheckLayer::Kind::BackupBootSector: return "backup boot sector";
    case CheckLayer::Kind::OtherSector: return "other";
  }
  return "other";
}

// Only an unset value becomes null; a zero that was really read, such as 0 hidden sectors, is
// written as 0.
template <typename T>
void Maybe(JsonWriter& w, const char* key, const std::optional<T>& value) {
  if (value) w.Member(key, *value);
  else w.MemberNull(key);
}

// The expected triple is written whether or not the stored one matches. Without a BIOS geometry
// the check leaves it 0/0/0 and matches false. For an LBA on cylinder 1023, matches can be true
// although the two triples differ, since the check accepts the exact address as well as the
// geometry's last one.
void CheckedTriple(JsonWriter& w, const char* key, const std::optional<CheckTriple>& t) {
  if (!t) {
    w.MemberNull(key);
    return;
  }
  w.Key(key);
  w.BeginObject();
  w.Member("cylinder", t->cylinder);
  w.Member("head", t->head);
  w.Member("sector", t->sector);
  w.Member("matches", t->matches);
  w.Key("expected");
  w.BeginObject();
  w.Member("cylinder", t->expectedCylinder);
  w.Member("head", t->expectedHead);
  w.Member("sector", t->expectedSector);
  w.EndObject();
  w.EndObject();
}

void Layer(JsonWriter& w, const CheckLayer& l) {
  w.BeginObject();
  w.Member("kind", LayerKind(l.kind));
  w.Member("name", l.name);
  w.Member("system", l.system);
  Maybe(w, "heads", l.heads);
  Maybe(w, "sectors", l.sectors);
  Maybe(w, "hidden", l.hidden);
  w.Member("note", l.note);
  // The BIOS and image metadata claims are not read from a sector of the drive, so the member is
  // left out for them, not set to null.
  if (l.kind != CheckLayer::Kind::Bios && l.kind != CheckLayer::Kind::ImageMetadata) w.Member("lba", l.lba);
  if (l.kind == CheckLayer::Kind::TableEntry) {
    // The start is absolute, even for an EBR entry, which stores it relative on disk.
    w.Member("start", l.partitionStart);
    w.Member("count", l.partitionSectors);
    // Both triples are null for a GPT protective entry, whose CHS values the check does not
    // examine.
    CheckedTriple(w, "start_chs", l.start);
    CheckedTriple(w, "end_chs", l.end);
  }
  w.EndObject();
}

}  // namespace

void WriteStatusJson(const std::vector<DriveFacts>& drives, ReportOutput& out) {
  JsonWriter w(out);
  w.BeginObject();
  w.Member("program", "pivlorn");
  w.Member("version", kVersion);
  w.Key("drives");
  w.BeginArray();
  for (const DriveFacts& d : drives) Drive(w, d);
  w.EndArray();
  w.EndObject();
  w.End();
}

// Leaves the outer object and the drives array open; the document is valid JSON only once End has
// run.
CheckJsonDocument::CheckJsonDocument(ReportOutput& out) : w_(out) {
  w_.BeginObject();
  w_.Member("program", "pivlorn");
  w_.Member("version", kVersion);
  w_.Key("drives");
  w_.BeginArray();
}

void CheckJsonDocument::Drive(const DriveCheck& d) {
  w_.BeginObject();
  DriveHead(w_, d.drive, d.origin, d.totalSectors, d.bytesPerSector);
  Geometry(w_, d.bios, d.biosSource);
  w_.Key("layers");
  w_.BeginArray();
  for (const CheckLayer& l : d.layers) Layer(w_, l);
  w_.EndArray();
  w_.Member("disagreements", d.disagreements);
  w_.Member("errors", d.errors);
  w_.Member("notes", d.notes);
  // Notes do not count against agreement: this is true exactly when CheckExitCode gives 0 for the
  // drive.
  w_.Member("agrees", d.disagreements.empty() && d.errors.empty());
  w_.EndObject();
}

// Call once, after the last drive. The exit code follows the array because it depends on all the
// drives, so a caller can work it out while passing them on.
void CheckJsonDocument::End(int exitCode) {
  w_.EndArray();
  w_.Member("exit_code", exitCode);
  w_.EndObject();
  w_.End();
}

}  // namespace host
