#include "host/report/json_documents.h"

#include <cstdio>

#include "pivlorn_version.h"

#if PIVLORN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace host {

#if PIVLORN_HAVE_JSON

namespace {

using json = nlohmann::ordered_json;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

json Triple(const ChsTriple& t) { return {{"cylinder", t.cylinder}, {"head", t.head}, {"sector", t.sector}}; }

json Geometry(const pc::LegacyGeometry& g, pc::GeometrySource source) {
  return {{"cylinders", g.cylinders}, {"heads", g.heads}, {"sectors", g.sectors},
          {"source", GeometrySourceName(source)}};
}

json Origin(const DriveOrigin& origin) {
  return origin.path.empty() ? json(nullptr) : json(origin.path);
}

json ImageGeometry(const DriveOrigin& origin) {
  if (!origin.imageGeometry) return nullptr;
  const MetadataGeometry& g = *origin.imageGeometry;
  return {{"cylinders", g.cylinders}, {"heads", g.heads}, {"sectors", g.sectors}, {"place", origin.imageGeometryPlace}};
}

json DriveHead(uint8_t drive, const DriveOrigin& origin, uint64_t sectors, uint16_t bytesPerSector) {
  return {{"drive", drive},
          {"drive_hex", Hex(drive, 2)},
          {"path", Origin(origin)},
          {"kind", DriveKindName(origin.kind)},
          {"format", origin.format.empty() ? json(nullptr) : json(origin.format)},
          {"image_geometry", ImageGeometry(origin)},
          {"sectors", sectors},
          {"bytes_per_sector", bytesPerSector}};
}

json Logical(const LogicalFacts& l) {
  json out = {{"index", l.index},      {"type", l.type},        {"type_hex", Hex(l.type, 2)},
              {"ebr", l.ebrLba},       {"start", l.startLba},   {"end", l.endLba},
              {"sectors", uint32_t(l.endLba - l.startLba)},     {"megabytes", l.megabytes}};
  out["cylinder_tests"] = l.ebrTest.empty()
                              ? json(nullptr)
                              : json{{"ebr", l.ebrTest}, {"start", l.startTest}, {"end", l.endTest}};
  return out;
}

json Primary(const PrimaryFacts& p) {
  json out = {{"index", p.index},
              {"slot", p.slot},
              {"type", p.type},
              {"type_hex", Hex(p.type, 2)},
              {"type_name", p.typeName},
              {"boot_indicator", p.bootIndicator},
              {"active", p.active},
              {"extended", p.extended},
              {"marker", std::string(1, p.marker)},
              {"start", p.startLba},
              {"sectors", p.sectorCount},
              {"megabytes", p.megabytes},
              {"start_chs", Triple(p.startChs)},
              {"end_chs", Triple(p.endChs)},
              {"beyond_chs", p.beyondChs}};
  if (p.cylinderTests) {
    const PrimaryCylinderTests& t = *p.cylinderTests;
    out["cylinder_tests"] = {{"start", t.startOnCylinder ? "OK" : "NG"},
                             {"end", t.endOnCylinder ? "OK" : "NG"},
                             {"start_cylinder", t.startCylinder},
                             {"end_cylinder", t.endCylinder}};
  } else {
    out["cylinder_tests"] = nullptr;
  }
  json logical = json::array();
  for (const LogicalFacts& l : p.logical) logical.push_back(Logical(l));
  out["logical"] = logical;
  return out;
}

json Drive(const DriveFacts& d) {
  json out = DriveHead(d.drive, d.origin, d.totalSectors, d.bytesPerSector);
  out["usable"] = d.usable;
  out["bios_geometry"] = Geometry(d.legacy, d.legacySource);
  if (!d.usable) {
    out["problem"] = d.problem;
    return out;
  }
  out["megabytes"] = d.megabytes;
  out["gigabytes"] = d.gigabytes;
  out["sector0"] = {{"kind", d.kindLabel},
                    {"flags", d.formatFlags},
                    {"signature", d.signatureText},
                    {"signature_value", d.signature},
                    {"partition_table", d.listsPartitions}};
  out["reason"] = d.listsPartitions ? json(nullptr) : json(d.reason);
  json primary = json::array();
  for (const PrimaryFacts& p : d.primary) primary.push_back(Primary(p));
  out["partitions"] = primary;
  return out;
}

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

template <typename T>
json Maybe(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json CheckedTriple(const std::optional<CheckTriple>& t) {
  if (!t) return nullptr;
  json out = {{"cylinder", t->cylinder}, {"head", t->head}, {"sector", t->sector}, {"matches", t->matches}};
  out["expected"] = json{{"cylinder", t->expectedCylinder}, {"head", t->expectedHead}, {"sector", t->expectedSector}};
  return out;
}

}  // namespace

bool JsonAvailable() { return true; }

std::string StatusJson(const std::vector<DriveFacts>& drives) {
  json list = json::array();
  for (const DriveFacts& d : drives) list.push_back(Drive(d));
  const json document = {{"program", "pivlorn"}, {"version", PIVLORN_VERSION}, {"drives", list}};
  return document.dump(2) + "\n";
}

std::string CheckJson(const std::vector<DriveCheck>& drives) {
  json list = json::array();
  for (const DriveCheck& d : drives) {
    json out = DriveHead(d.drive, d.origin, d.totalSectors, d.bytesPerSector);
    out["bios_geometry"] = Geometry(d.bios, d.biosSource);
    json layers = json::array();
    for (const CheckLayer& l : d.layers) {
      json layer = {{"kind", LayerKind(l.kind)}, {"name", l.name},         {"system", l.system},
                    {"heads", Maybe(l.heads)},   {"sectors", Maybe(l.sectors)}, {"hidden", Maybe(l.hidden)},
                    {"note", l.note}};
      if (l.kind != CheckLayer::Kind::Bios && l.kind != CheckLayer::Kind::ImageMetadata) layer["lba"] = l.lba;
      if (l.kind == CheckLayer::Kind::TableEntry) {
        layer["start"] = l.partitionStart;
        layer["count"] = l.partitionSectors;
        layer["start_chs"] = CheckedTriple(l.start);
        layer["end_chs"] = CheckedTriple(l.end);
      }
      layers.push_back(layer);
    }
    out["layers"] = layers;
    out["disagreements"] = d.disagreements;
    out["errors"] = d.errors;
    out["notes"] = d.notes;
    out["agrees"] = d.disagreements.empty() && d.errors.empty();
    list.push_back(out);
  }
  const json document = {{"program", "pivlorn"}, {"version", PIVLORN_VERSION}, {"drives", list},
                         {"exit_code", CheckExitCode(drives)}};
  return document.dump(2) + "\n";
}

#else

bool JsonAvailable() { return false; }
std::string StatusJson(const std::vector<DriveFacts>&) { return {}; }
std::string CheckJson(const std::vector<DriveCheck>&) { return {}; }

#endif

}  // namespace host
