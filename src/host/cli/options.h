// The host command line: options beginning with "--" are taken out; the remaining words,
// joined by single blanks, are the program's command tail.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/process/streams.h"
#include "pc/disk.h"
#include "pc/machine.h"

namespace host {

constexpr uint16_t kDefaultSectorSize = 512;

// Where the legacy geometry of a disk comes from (--geometry-from): the image's own
// metadata, the partition table, or the size alone. Default: the metadata for the formats
// whose emulators report it (VHD, VMDK, VDI), the table for every other disk.
enum class GeometryFrom { Default, Metadata, Table, Size };

struct Options {
  // The --disk paths by slot (drive 0x80 + index); empty where none is given.
  std::array<std::string, pc::kDriveSlots> diskPaths;
  int diskCount = 0;
  bool demo = false;
  bool noDisks = false;
  bool readOnly = false;
  bool dosv = false;
  bool help = false;
  bool version = false;
  bool json = false;   // --json: the status report's facts (or the --check) as JSON
  bool check = false;  // --check: the geometry of each layer of each disk
  std::array<std::optional<pc::LegacyGeometry>, pc::kDriveSlots> geometry;
  std::array<uint16_t, pc::kDriveSlots> sectorSize{};  // 0: not given
  GeometryFrom geometryFrom = GeometryFrom::Default;
  bool keysGiven = false;
  std::vector<uint16_t> keys;
  TextMode text = TextMode::Auto;
  std::string commandTail;
  // Looking before writing and undoing.
  bool dryRun = false;
  std::string backupFile;  // --backup FILE
  bool noBackup = false;
  std::string restoreFile;  // --restore FILE
  bool force = false;
  int changeSlot = -1;  // --change NN=OP or NN=H/S: the drive's slot, -1 when not given
  int changeOperation = 0;
  uint16_t changeHeads = 0, changeSectors = 0;  // --change NN=H/S; 0 with NN=OP
  bool logical = false;  // --logical: a change rewrites the EBR chain and the logical partitions too
  bool yes = false;
  bool listDisks = false;
  // --advise: which geometry each BIOS family reports, and which change suits them.
  bool advise = false;
  std::string biosFamilies;  // --bios FAMILY,...; empty: every family
  uint16_t targetHeads = 0, targetSectors = 0;  // --geometry-target H/S; 0 when not given
  // The words of the command tail that begin with '-' or '/' and name no program switch: the
  // program ignores them.
  std::vector<std::string> ignoredWords;
};

// Parses argv[1..argc-1]: the host options (before a lone "--"; -h, -V and -n stand for
// --help, --version and --dry-run), then the words of the program. On an error, among them
// two options that cannot be honoured together, returns false with what is wrong in error
// (without the "pivlorn: " prefix); out is then partly filled.
bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error);

// The host help text (host options and program switches).
const char* UsageText();

}  // namespace host
