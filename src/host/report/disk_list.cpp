/*
 * Builds the text lines that list the attached disks, one line per occupied drive slot.
 * DiskListLines walks the slots of the shared machine state, joins each disk with its recorded
 * origin, and uses the two helpers to word the size and the source of the geometry. It only reads
 * that state, so disks must be attached beforehand to appear.
 */
#include "host/report/disk_list.h"

#include <cstdio>

#include "host/machine/demo_disks.h"
#include "host/machine/drive_origin.h"
#include "host/process/drive_name.h"
#include "host/process/streams.h"
#include "pc/machine.h"

namespace host {

namespace {

// Size leaves the switch and shares the final return with any value that has no case.
const char* SourceName(pc::GeometrySource source) {
  switch (source) {
    case pc::GeometrySource::Option: return "--geometry";
    case pc::GeometrySource::Table: return "the partition table";
    case pc::GeometrySource::Metadata: return "the image metadata";
    case pc::GeometrySource::Size: break;
  }
  return "the size";
}

}  // namespace

std::string HumanSize(unsigned long long bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = double(bytes) / 1024;
  int unit = 0;
  // The comparison precedes rounding, so 1048575 bytes print as "1024.0 KiB". Stopping at unit 5
  // keeps the index inside kUnits.
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::vector<std::string> DiskListLines() {
  std::vector<std::string> lines;
  const pc::Machine& m = pc::M();
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    const pc::AttachedDisk& attached = m.disks[size_t(slot)];
    // Empty slots give no line, so a line's position in the result is not its slot number.
    if (!attached.disk) continue;
    const DriveOrigin& origin = OriginOf(slot);
    const uint64_t total = attached.disk->TotalSectors();
    const unsigned size = attached.disk->BytesPerSector();
    const std::string head = DriveName(uint8_t(pc::kFirstDrive + slot)) + "  ";
    char geometry[96];
    std::snprintf(geometry, sizeof geometry, "C/H/S %u/%u/%u from %s", unsigned(attached.legacy.cylinders),
                  unsigned(attached.legacy.heads), unsigned(attached.legacy.sectors),
                  SourceName(attached.legacySource));
    lines.push_back(head + EscapeControls(origin.kind == DriveKind::Demo ? std::string("demo: ") + DemoDiskName(slot) : origin.path) + "  " +
                    HumanSize((unsigned long long)(total) * size) + " (" + std::to_string(total) + " sectors of " +
                    std::to_string(size) + " bytes)  " + DriveKindName(origin.kind) +
                    (origin.format.empty() || origin.format == "raw" ? "" : " (" + origin.format + ")") + "  " + geometry);
  }
  return lines;
}

}  // namespace host
