/*
 * Turns argv into an Options record, or returns false with a sentence saying what is wrong.
 * ParseOptions separates host options from program switches and passes each option to a Parser,
 * whose Option method checks the value and stores it at once. Rules that involve several options
 * wait for Finish, so the order of the words does not matter to them: it looks for clashes, places
 * the disks that named no drive and joins the switches into the command tail. After a failure the
 * record may already hold values from earlier words.
 */
#include "host/cli/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/cli/keys.h"
#include "host/process/drive_name.h"

namespace host {

namespace {

// A Flag written as --name=value is an error. A Value takes the text after the first '=' or,
// without one, the whole next word, even if that word begins with a dash.
enum class Kind { Flag, Value };

// A new option needs an entry in the table, a branch in Parser::Option and a line in UsageText. An
// entry without a branch would be accepted and noted as given, but would set nothing.
struct OptionInfo {
  const char* name;
  Kind kind;
};

const OptionInfo kOptions[] = {
    {"--disk", Kind::Value},     {"--demo", Kind::Flag},        {"--no-disks", Kind::Flag},
    {"--read-only", Kind::Flag}, {"--geometry", Kind::Value},   {"--sector-size", Kind::Value},
    {"--dosv", Kind::Flag},      {"--keys", Kind::Value},       {"--text", Kind::Value},
    {"--help", Kind::Flag},      {"--version", Kind::Flag},     {"--geometry-from", Kind::Value},
    {"--json", Kind::Flag},      {"--check", Kind::Flag},
    {"--dry-run", Kind::Flag},   {"--backup", Kind::Value},     {"--no-backup", Kind::Flag},
    {"--restore", Kind::Value},  {"--force", Kind::Flag},       {"--change", Kind::Value},
    {"--yes", Kind::Flag},       {"--list-disks", Kind::Flag},  {"--logical", Kind::Flag},
    {"--advise", Kind::Flag},    {"--bios", Kind::Value},       {"--geometry-target", Kind::Value},
};

// The short forms of host options, as other Linux tools have them.
const std::pair<std::string_view, std::string_view> kShortOptions[] = {
    {"-h", "--help"}, {"-V", "--version"}, {"-n", "--dry-run"}};

// Options that one run cannot honour together: the first with each of the others, unless the
// option named last is given too.
struct Clash {
  // Names are compared exactly with the long names collected in Parser::given, so a short form
  // such as -n must not be used here: it would never match.
  std::string_view option;
  std::vector<std::string_view> others;
  // Empty means that the row has no exception. The exception lifts the whole row, so with --advise
  // the pair --json and --change is refused by the --advise row instead.
  std::string_view unless = {};
};
// A pair needs to stand in one row only, under either of its names, because the test asks whether
// both were given and not which came first. The first matching pair in table order is the one
// reported.
const Clash kClashes[] = {
    {"--demo", {"--disk", "--no-disks"}},
    {"--no-disks", {"--disk"}},
    {"--advise",
     {"--change", "--keys", "--list-disks", "--restore", "--check", "--backup", "--no-backup", "--dry-run", "--force"}},
    // --advise --json --logical: the advice's changes go on through the EBR chains.
    {"--json", {"--change", "--keys", "--list-disks", "--restore", "--backup", "--logical"}, "--advise"},
    {"--check", {"--change", "--keys", "--list-disks", "--restore", "--backup", "--logical"}},
    {"--list-disks", {"--change", "--keys", "--restore", "--backup", "--logical"}},
    {"--restore", {"--change", "--keys", "--logical", "--backup", "--no-backup", "--demo", "--no-disks"}},
    {"--change", {"--keys"}},
    {"--backup", {"--no-backup", "--dry-run", "--read-only"}},
};

// What the program makes of a word of its command tail: a switch letter, or the usage text.
bool IsProgramSwitch(std::string_view word) {
  if (word.size() < 2) return false;
  const char letter = word[1];
  // Only the character after the leading dash or slash is looked at, in either case, so /s, -S and
  // /sfoo all count as switches.
  if (std::strchr("SsCcZz?", letter) != nullptr) return true;
  // A question mark in third place also counts, as in /x?.
  return word.size() > 2 && word[2] == '?';
}

// The way back from a slot index to a drive number, for messages: slot 11 is drive 139, which is
// 8b in hexadecimal.
std::string SlotDigits(int slot) { return DriveDigits(uint8_t(pc::kFirstDrive + slot)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "NN" (two hex digits, 80..8b) as a slot index, or -1.
int ParseDrive(std::string_view text) {
  // Exactly two digits are required, so 080 and 8 are refused. 8b is 8 * 16 + 11 = 139, which lies
  // 11 past drive 80h and gives the last slot, 11.
  if (text.size() != 2) return -1;
  const int high = HexDigit(text[0]), low = HexDigit(text[1]);
  if (high < 0 || low < 0) return -1;
  const int drive = high * 16 + low;
  if (drive < pc::kFirstDrive || drive >= pc::kFirstDrive + pc::kDriveSlots) return -1;
  return drive - pc::kFirstDrive;
}

// A decimal number of at most 6 digits, or -1.
long ParseNumber(std::string_view text) {
  // Six digits stop at 999999, which fits in a long of any width, so the loop cannot overflow.
  // Signs and spaces are refused as non-digits, which leaves -1 free to mean failure.
  if (text.empty() || text.size() > 6) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Splits "NN=REST" into the slot and REST; false when there is no valid drive before '='.
bool SplitDrive(std::string_view value, int& slot, std::string_view& rest) {
  // The first '=' separates the two parts, so REST may contain further ones, as a path can.
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos) return false;
  slot = ParseDrive(value.substr(0, equals));
  // REST is set even when the drive is bad, and slot is then -1. Callers must look at the result
  // before they use slot as an index.
  rest = value.substr(equals + 1);
  return slot >= 0;
}

// Takes C/H/S apart from the left. For 1024/255/63 the first two rounds cut at a slash and leave
// 255/63 and then 63. The last round takes all that remains, so a fourth part brings a slash into
// ParseNumber and fails.
bool ParseGeometry(std::string_view text, pc::LegacyGeometry& g) {
  long parts[3];
  for (int i = 0; i < 3; ++i) {
    const size_t slash = i < 2 ? text.find('/') : text.size();
    if (slash == std::string_view::npos) return false;
    parts[i] = ParseNumber(text.substr(0, slash));
    if (parts[i] < 0) return false;
    text = i < 2 ? text.substr(slash + 1) : std::string_view();
  }
  // Sectors have no lower bound here because ParseNumber has already refused negatives: 0 is an
  // accepted value, unlike for cylinders and heads. g is written only after all three parts have
  // passed.
  if (parts[0] < 1 || parts[0] > 1024 || parts[1] < 1 || parts[1] > 256 || parts[2] > 63)
    return false;
  g = pc::LegacyGeometry{uint16_t(parts[0]), uint16_t(parts[1]), uint16_t(parts[2])};
  return true;
}

// The state of one ParseOptions call. The two references lead to the caller's objects, so methods
// store results there directly, while the lists keep what cannot be settled until the last word
// has been read. A method that returns false has set error, and parsing stops at once.
struct Parser {
  Options& out;
  std::string& error;
  std::vector<std::string> unplacedDisks;  // --disk PATH, placed after the NN= ones
  std::vector<std::string> tail;
  // The views point into argv or into the literals of kShortOptions, so they stay valid for as
  // long as the parser runs.
  std::vector<std::string_view> given;  // the options given, each once

  // Returning false lets a caller report and leave in one statement.
  bool Fail(const std::string& what) {
    error = what;
    return false;
  }

  // Stores a disk under the drive it names, or queues it when it names none. The prefix counts as
  // a drive only if two hex digits stand before the '=', so my=disk.img is a plain path, whereas
  // ab=disk.img is refused as a bad drive number. A path of that second shape can be given with a
  // directory in front, as ./ab=disk.img.
  bool Disk(std::string_view value) {
    int slot = -1;
    std::string_view path = value;
    // "NN=PATH" when the value begins with two hex digits and '='.
    if (value.size() >= 3 && value[2] == '=' && HexDigit(value[0]) >= 0 && HexDigit(value[1]) >= 0) {
      if (!SplitDrive(value, slot, path))
        return Fail("bad drive number '" + std::string(value.substr(0, 2)) +
                    "' in --disk (80 to 8b)");
    }
    if (path.empty()) return Fail("--disk needs a path");
    // The count covers queued disks as well as placed ones. This limit is what guarantees Finish a
    // free slot for each queued path.
    if (out.diskCount >= pc::kDriveSlots) return Fail("more than 12 disks");
    ++out.diskCount;
    if (slot < 0) {
      unplacedDisks.emplace_back(path);
      return true;
    }
    // An empty path marks a free slot, which is why an empty path was refused above.
    if (!out.diskPaths[size_t(slot)].empty())
      return Fail("drive " + SlotDigits(slot) + " is given twice");
    out.diskPaths[size_t(slot)] = std::string(path);
    return true;
  }

  bool Geometry(std::string_view value) {
    int slot = -1;
    std::string_view rest;
    pc::LegacyGeometry g;
    // ParseGeometry runs only after a successful split, so slot is a valid index once this test is
    // passed.
    if (!SplitDrive(value, slot, rest) || !ParseGeometry(rest, g))
      return Fail("bad value '" + std::string(value) +
                  "' for --geometry (NN=C/H/S: drive 80..8b, C 1..1024, H 1..256, S 0..63)");
    if (out.geometry[size_t(slot)]) return Fail("--geometry for drive " + SlotDigits(slot) + " is given twice");
    out.geometry[size_t(slot)] = g;
    return true;
  }

  bool SectorSize(std::string_view value) {
    int slot = -1;
    std::string_view rest;
    long bytes = -1;
    // A failed split leaves bytes at -1, and the range test below then rejects it before slot,
    // still possibly -1, is used as an index.
    if (SplitDrive(value, slot, rest)) bytes = ParseNumber(rest);
    // A disk's sectors are a power of two bytes long.
    if (bytes < 128 || bytes > 4096 || (bytes & (bytes - 1)) != 0)
      return Fail("bad value '" + std::string(value) +
                  "' for --sector-size (NN=BYTES: drive 80..8b, BYTES a power of two from 128 to 4096)");
    // Zero stands for a size not given. It cannot collide with a real value, since the smallest
    // accepted one is 128.
    if (out.sectorSize[size_t(slot)] != 0)
      return Fail("--sector-size for drive " + SlotDigits(slot) + " is given twice");
    out.sectorSize[size_t(slot)] = uint16_t(bytes);
    return true;
  }

  // Unlike the options that refuse a second use, a repeated --text simply replaces the earlier
  // choice.
  bool Text(std::string_view value) {
    if (value == "auto") out.text = TextMode::Auto;
    else if (value == "dos") out.text = TextMode::Dos;
    else if (value == "utf8") out.text = TextMode::Utf8;
    else return Fail("bad value '" + std::string(value) + "' for --text (auto, dos or utf8)");
    return true;
  }

  // NN=OP, or NN=H/S for a geometry of the host's choosing.
  bool Change(std::string_view value) {
    int slot = -1;
    std::string_view rest;
    long heads = -1, sectors = -1;
    const bool split = SplitDrive(value, slot, rest);
    const size_t slash = rest.find('/');
    // Without a valid drive or a slash both numbers stay at -1, which fails the geometry test
    // below.
    if (split && slash != std::string_view::npos) {
      heads = ParseNumber(rest.substr(0, slash));
      sectors = ParseNumber(rest.substr(slash + 1));
    }
    // A lone digit is an operation and a pair with a slash is a geometry, so the two forms cannot
    // both hold: 80=5 is operation 5, and 80=32/63 is 32 heads and 63 sectors. Operation 0 passes
    // here so that CheckUndoOptions can answer it with a more helpful message.
    const bool operation = split && rest.size() == 1 && rest[0] >= '0' && rest[0] <= '7';
    const bool geometry = heads >= 1 && heads <= 255 && sectors >= 1 && sectors <= 63;
    if (!operation && !geometry)
      return Fail("bad value '" + std::string(value) +
                  "' for --change (NN=OP or NN=H/S: drive 80..8b, OP 1..7, H 1..255, S 1..63)");
    // A slot of 0 or more means that a change was already stored, so one run takes a single change
    // on a single drive.
    if (out.changeSlot >= 0) return Fail("--change is given twice");
    out.changeSlot = slot;
    if (operation) {
      out.changeOperation = rest[0] - '0';
    } else {
      out.changeHeads = uint16_t(heads);
      out.changeSectors = uint16_t(sectors);
    }
    return true;
  }

  // H/S: heads 1..255, sectors per track 1..63.
  bool GeometryTarget(std::string_view value) {
    const size_t slash = value.find('/');
    long heads = -1, sectors = -1;
    if (slash != std::string_view::npos) {
      heads = ParseNumber(value.substr(0, slash));
      sectors = ParseNumber(value.substr(slash + 1));
    }
    if (heads < 1 || heads > 255 || sectors < 1 || sectors > 63)
      return Fail("bad value '" + std::string(value) + "' for --geometry-target (H/S: H 1..255, S 1..63)");
    // Accepted heads start at 1, so 0 can stand for a target not given. CheckAdviseOptions relies
    // on the same convention.
    if (out.targetHeads != 0) return Fail("--geometry-target is given twice");
    out.targetHeads = uint16_t(heads);
    out.targetSectors = uint16_t(sectors);
    return true;
  }

  // The list is stored as text, and the family names in it are not checked at this point. An empty
  // list is refused because an empty string means that --bios was not given.
  bool Bios(std::string_view value) {
    if (value.empty()) return Fail("--bios needs a list of BIOS families");
    if (!out.biosFamilies.empty()) return Fail("--bios is given twice");
    out.biosFamilies = std::string(value);
    return true;
  }

  // Shared by --backup and --restore. The empty string in into means not given yet, so an empty
  // value has to be an error and a second file is refused instead of replacing the first.
  bool File(std::string_view name, std::string_view value, std::string& into) {
    if (value.empty()) return Fail("option '" + std::string(name) + "' needs a file");
    if (!into.empty()) return Fail("option '" + std::string(name) + "' is given twice");
    into = std::string(value);
    return true;
  }

  // In front of :: the compiler looks only for types and namespaces, so GeometryFrom::Metadata
  // names the enumeration although this method has the same name.
  bool GeometryFrom(std::string_view value) {
    if (value == "metadata") out.geometryFrom = GeometryFrom::Metadata;
    else if (value == "table") out.geometryFrom = GeometryFrom::Table;
    else if (value == "size") out.geometryFrom = GeometryFrom::Size;
    else return Fail("bad value '" + std::string(value) + "' for --geometry-from (metadata, table or size)");
    return true;
  }

  // Expects the long name, since short forms are replaced before Option records them.
  bool Given(std::string_view name) const {
    for (std::string_view option : given)
      if (option == name) return true;
    return false;
  }

  bool Option(std::string_view name, std::string_view value) {
    // The name is recorded before its value is checked, and once even if the option is repeated.
    // The clash rules read this list and not the fields of out.
    if (!Given(name)) given.push_back(name);
    if (name == "--disk") return Disk(value);
    if (name == "--change") return Change(value);
    if (name == "--backup") return File(name, value, out.backupFile);
    if (name == "--restore") return File(name, value, out.restoreFile);
    if (name == "--geometry") return Geometry(value);
    if (name == "--sector-size") return SectorSize(value);
    if (name == "--text") return Text(value);
    if (name == "--geometry-from") return GeometryFrom(value);
    if (name == "--geometry-target") return GeometryTarget(value);
    if (name == "--bios") return Bios(value);
    if (name == "--keys") {
      // Set separately because --keys with an empty text is valid and leaves the list of keys
      // empty. A second --keys appends to the first.
      out.keysGiven = true;
      return ParseKeys(value, out.keys, error);
    }
    // Flags are merely noted, and repeating one changes nothing. Nothing is acted on here, so
    // --help beside a faulty option still ends in that option's error.
    if (name == "--demo") out.demo = true;
    else if (name == "--no-disks") out.noDisks = true;
    else if (name == "--read-only") out.readOnly = true;
    else if (name == "--dosv") out.dosv = true;
    else if (name == "--help") out.help = true;
    else if (name == "--version") out.version = true;
    else if (name == "--json") out.json = true;
    else if (name == "--check") out.check = true;
    else if (name == "--dry-run") out.dryRun = true;
    else if (name == "--no-backup") out.noBackup = true;
    else if (name == "--force") out.force = true;
    else if (name == "--yes") out.yes = true;
    else if (name == "--list-disks") out.listDisks = true;
    else if (name == "--logical") out.logical = true;
    else if (name == "--advise") out.advise = true;
    return true;
  }

  // The drives named by --geometry and --sector-size must have a --disk.
  bool CheckNamedDrives() {
    // Must run after Finish has placed the queued disks, or a drive filled by a plain --disk PATH
    // would seem to have none.
    for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
      if (!out.diskPaths[size_t(slot)].empty()) continue;
      if (out.geometry[size_t(slot)]) return Fail("--geometry names drive " + SlotDigits(slot) + ", which has no disk");
      if (out.sectorSize[size_t(slot)] != 0)
        return Fail("--sector-size names drive " + SlotDigits(slot) + ", which has no disk");
    }
    return true;
  }

  bool CheckClashes() {
    for (const Clash& clash : kClashes) {
      // A row is skipped when its own option is absent or when its exception was given.
      if (!Given(clash.option) || (!clash.unless.empty() && Given(clash.unless))) continue;
      for (std::string_view other : clash.others)
        if (Given(other)) return Fail(std::string(clash.option) + " cannot be combined with " + std::string(other));
    }
    return true;
  }

  bool CheckUndoOptions() {
    const bool change = out.changeSlot >= 0, restore = !out.restoreFile.empty();
    // The first test refuses --yes on its own, because a run without --change has no questions for
    // it to answer.
    if (out.yes && !change) return Fail("--yes needs --change");
    // A geometry change also leaves the operation at 0, so the heads tell the two apart: 80=0 has
    // no heads and is refused, while 80=16/63 has 16 and passes.
    if (change && out.changeOperation == 0 && out.changeHeads == 0)
      return Fail("--change: operation 0 changes nothing; to see a drive's partitions use /s, or --json for scripts");
    if (restore) {
      // The count includes disks given with or without a drive number.
      if (out.diskCount > 1) return Fail("--restore takes at most one --disk");
      if (!tail.empty()) return Fail("--restore takes no program switches");
    }
    return true;
  }

  // --advise reads only and runs no program of its own; --bios and --geometry-target serve it.
  bool CheckAdviseOptions() {
    // Without --advise the two options that serve it are refused, so that they are not silently
    // ignored.
    if (!out.advise) {
      if (!out.biosFamilies.empty()) return Fail("--bios needs --advise");
      if (out.targetHeads != 0) return Fail("--geometry-target needs --advise");
      return true;
    }
    if (!tail.empty()) return Fail("--advise takes no program switches");
    return true;
  }

  // The words of the tail that the program ignores although they look like switches.
  void FindIgnoredWords() {
    // Cuts each word at spaces and commas, since one argument may hold several switches: /x,/s
    // yields /x, which is recorded, and /s, which is known. Tokens without a leading dash or slash
    // are passed over. The words themselves stay in the tail, and this list only reports them.
    for (const std::string& word : tail) {
      size_t from = 0;
      while (from < word.size()) {
        const size_t end = std::min(word.find_first_of(" ,", from), word.size());
        const std::string_view token = std::string_view(word).substr(from, end - from);
        if (!token.empty() && (token[0] == '-' || token[0] == '/') && !IsProgramSwitch(token))
          out.ignoredWords.emplace_back(token);
        // Steps over the separator. After the last token this lands one past the word's size,
        // which ends the loop.
        from = end + 1;
      }
    }
  }

  bool Finish() {
    // The checks run in this order and stop at the first failure, so a command line with several
    // faults gets one message.
    if (!CheckClashes() || !CheckUndoOptions() || !CheckAdviseOptions()) return false;
    FindIgnoredWords();
    // Queued disks fill the free slots from the lowest up, in the order given. With --disk a.img
    // --disk 80=b.img the second holds slot 0, so a.img goes to slot 1, drive 81. The search never
    // steps back, because the slots behind it are already taken.
    size_t next = 0;
    for (const std::string& path : unplacedDisks) {
      while (!out.diskPaths[next].empty()) ++next;  // diskCount <= 12 keeps a slot free
      out.diskPaths[next] = path;
    }
    // With --no-disks the slots are empty, so naming a drive in --geometry or --sector-size fails.
    // Where neither --disk nor --no-disks is given, --geometry is let through unchecked and only
    // --sector-size is refused.
    if (out.diskCount > 0 || out.noDisks) {
      if (!CheckNamedDrives()) return false;
    } else {
      // Image sector sizes only make sense for --disk images.
      for (int slot = 0; slot < pc::kDriveSlots; ++slot)
        if (out.sectorSize[size_t(slot)] != 0)
          return Fail("--sector-size names drive " + SlotDigits(slot) + ", which has no --disk image");
    }
    // One space goes between words and none in front, so an empty tail adds nothing to
    // commandTail.
    for (size_t i = 0; i < tail.size(); ++i) {
      if (i > 0) out.commandTail += ' ';
      out.commandTail += tail[i];
    }
    return true;
  }
};

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error) {
  // The initializers follow the order of Parser's members: two references, then three empty lists.
  // Reordering those members would break this line.
  Parser parser{out, error, {}, {}, {}};
  bool hostOptions = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    // The replacement needs the whole word to match, so -n becomes --dry-run but -nh goes to the
    // program's tail. After a bare -- no word is replaced.
    if (hostOptions)
      for (const auto& [shortForm, longForm] : kShortOptions)
        if (word == shortForm) word = longForm;
    // Everything that does not begin with two dashes belongs to the program, wherever it stands,
    // so switches and host options can be mixed freely.
    if (!hostOptions || word.size() < 2 || word.substr(0, 2) != "--") {
      parser.tail.emplace_back(word);
      continue;
    }
    // The bare -- is dropped, and all words behind it join the tail, even those that look like
    // host options.
    if (word == "--") {
      hostOptions = false;
      continue;
    }
    const size_t equals = word.find('=');
    // Without an '=' the position is npos, and substr then returns the whole word. With
    // --disk=80=a.img the name ends at the first '=' and the value is 80=a.img.
    const std::string_view name = word.substr(0, equals);
    const OptionInfo* info = nullptr;
    for (const OptionInfo& option : kOptions)
      if (name == option.name) info = &option;
    if (info == nullptr) return parser.Fail("unknown option '" + std::string(name) + "'");
    std::string_view value;
    if (info->kind == Kind::Flag) {
      if (equals != std::string_view::npos) return parser.Fail("option '" + std::string(name) + "' takes no value");
    } else if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < argc) {
      // Advances i past the value, so that the loop does not read it again as a word of its own.
      // Short forms are not replaced in it: --backup -n names a file called -n.
      value = argv[++i];
    } else {
      return parser.Fail("option '" + std::string(name) + "' needs a value");
    }
    if (!parser.Option(name, value)) return false;
  }
  return parser.Finish();
}

// A single string literal with static storage, so the caller must not free it. The ranges and
// defaults in it are written out by hand and are not taken from the parser's checks, so a changed
// limit has to be changed in both places, and in the Fail messages as well.
const char* UsageText() {
  return "Usage: pivlorn [HOST OPTIONS] [PROGRAM SWITCHES]\n"
         "\n"
         "Host options:\n"
         "  --disk PATH               attach an image file or block device as the next\n"
         "                            free BIOS drive from 80h on (at most 12): raw,\n"
         "                            qcow2, VHD, VHDX, VMDK or VDI images; or an NBD\n"
         "                            export: nbd://HOST/EXPORT,\n"
         "                            nbd+unix:///EXPORT?socket=PATH\n"
         "  --disk NN=PATH            attach it as BIOS drive NNh (80 to 8b)\n"
         "  --demo                    attach the built-in sample disks (in memory)\n"
         "  --no-disks                attach no disk at all\n"
         "  --read-only               every disk refuses writes (write protected)\n"
         "  --geometry NN=C/H/S       legacy geometry of drive NNh (C 1..1024, H 1..256,\n"
         "                            S 0..63)\n"
         "  --geometry-from=metadata|table|size\n"
         "                            what the legacy geometry is taken from: the image's\n"
         "                            own metadata (default for VHD, VMDK, VDI), the\n"
         "                            partition table (default for the others), or the\n"
         "                            size\n"
         "  --sector-size NN=BYTES    bytes per sector of the image at drive NNh (default\n"
         "                            512; a power of two from 128 to 4096)\n"
         "  --dosv                    run as on a Japanese DOS/V machine\n"
         "  --keys KEYS               take the keystrokes from KEYS, not the terminal:\n"
         "                            up down left right home end pgup pgdn ins del enter\n"
         "                            esc space tab bksp f1..f12, a single character, or\n"
         "                            0xHHHH (scan code in the high byte)\n"
         "  --text=auto|dos|utf8      encoding of standard output and standard error\n"
         "                            (auto: utf8 on a terminal, else dos)\n"
         "  --json                    print the status report's facts as one JSON\n"
         "                            document instead of running the program\n"
         "  --check                   show the geometry each layer of each disk claims\n"
         "                            (BIOS, MBR and EBR triples, boot sectors and their\n"
         "                            backups) and every disagreement; reads only; exit 0\n"
         "                            when all agree, 1 when not, 2 on error; with --json\n"
         "                            as JSON\n"
         "  -n, --dry-run             run as usual, but keep every write in memory;\n"
         "                            at the end, say what would have been written\n"
         "  --backup FILE             save every sector before its first write in FILE\n"
         "                            (a new file; default: a new file in\n"
         "                            $XDG_STATE_HOME/pivlorn, ~/.local/state/pivlorn)\n"
         "  --no-backup               write without a backup\n"
         "  --restore FILE            put back the sectors saved in the backup FILE\n"
         "  --force                   restore or change even where the checks say no\n"
         "  --change NN=OP            run operation OP (1 to 7) of the menu on drive NNh,\n"
         "                            choosing them as a person would\n"
         "  --change NN=H/S           the same change for H heads (1..255) and S sectors\n"
         "                            per track (1..63), such as 32/63 or 15/17\n"
         "  --logical                 a change rewrites the logical partitions too: the\n"
         "                            CHS triples of every EBR and the geometry of the\n"
         "                            logical FAT and NTFS boot sectors\n"
         "  --yes                     with --change, answer both questions with Y\n"
         "                            (without it --change needs a terminal)\n"
         "  --list-disks              list the drives: path, size, kind, geometry\n"
         "  --advise                  instead of running the program, predict the\n"
         "                            geometry each BIOS family reports for each disk,\n"
         "                            check its partitions under it, try every change in\n"
         "                            memory and recommend one; reads only; exit 0 when\n"
         "                            the disk is a fixed point for every family, 1 when\n"
         "                            not, 2 on error; with --json as JSON\n"
         "  --bios FAMILIES           the families --advise considers, separated by\n"
         "                            commas (default all): qemu-pc qemu-q35 bochs\n"
         "                            dosbox-x vbox vbox-fresh bios-lba bios-normal\n"
         "                            bios-large xtide scsi, some with a setting\n"
         "                            (qemu-pc:lba); see man pivlorn\n"
         "  --geometry-target H/S     --advise also tries the change to H heads and S\n"
         "                            sectors per track\n"
         "  -h, --help                show this help\n"
         "  -V, --version             show the version\n"
         "  --                        end of the host options\n"
         "\n"
         "Without --disk, --demo and --no-disks the machine's own whole disks are\n"
         "attached.\n"
         "\n"
         "Program switches:\n"
         "  /s                        print the status of all disks and their partitions\n"
         "  /c                        show partition addresses as cylinder numbers\n"
         "  /z                        show partition sizes as numbers of logical blocks\n"
         "  /?                        show the program's usage\n"
         "\n"
         "Operations (the menu of an interactive run; 1 to 7 ask twice, then write):\n"
         "  0  show a disk's partitions      4  128 heads, 63 sectors per track\n"
         "  1  255 heads, 63 sectors         5  240 heads, 63 sectors per track\n"
         "  2  16 heads, 63 sectors          6  64 heads, 32 sectors per track\n"
         "  3  64 heads, 63 sectors          7  the all-LBA form (1023/254/63)\n"
         "  A change rewrites the CHS fields (and the CHS/LBA type variants) of the\n"
         "  MBR's primary entries, then the heads and sectors per track of their FAT\n"
         "  and NTFS boot sectors; with --logical also those of the EBR chain.\n"
         "\n"
         "Exit codes:\n"
         "  0    finished                    252  the disk's sectors are not 512 bytes\n"
         "  2    host option error           253  device error opening the disk\n"
         "  4    usage text shown            254  cancelled with ESC or N\n"
         "  27   ESC after a listing         255  cancelled, no usable disk, or no boot\n"
         "  127  internal error                   sector patched\n"
         "  130  interrupted (Ctrl-C)        else the BIOS status of a failed disk call\n"
         "  250  nothing selectable\n"
         "\n"
         "More: man pivlorn; the README of the source.\n";
}

}  // namespace host
