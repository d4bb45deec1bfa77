// The one emulated PC: screen state, key queue, disks, DOS arena and heap, DOS/V answers and
// the two standard streams. Plain data that tests set up and inspect; ResetMachine() makes a
// fresh machine. The BIOS and DOS services in the other pc/ files act on it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/disk.h"
#include "pc/streams.h"

namespace pc {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kDriveSlots = 12;       // BIOS drives 80h..8Bh
constexpr uint8_t kFirstDrive = 0x80;

// Receives the bytes of a standard stream once the DOS text-stream rule has been applied.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void Write(Stream stream, const char* bytes, size_t count) = 0;
  // Sends on what Write has kept back so far.
  virtual void Flush() {}
};

// Supplies keystrokes when the key queue is empty; false means none (the read answers ESC).
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual bool NextKey(uint16_t& keystroke) = 0;
};

// What the DOS/V questions answer.
enum class BiosTypeAnswer : uint8_t {
  Missing,   // INT 15h AX=4900h: carry set (no DOS/V BIOS)
  Japanese,  // carry clear, AH 0, BL 0
  Other,     // carry clear, AH 0, BL 1 (a DOS/V BIOS in English mode)
};
enum class LeadByteAnswer : uint8_t {
  Empty,    // INT 21h AX=6300h: a table that begins with the zero pair
  Table,    // a table with the Shift-JIS lead-byte ranges
  Unknown,  // the function is not known: DS:SI unchanged
};

// One BIOS or DOS call, with the registers that carried its inputs (kept when tracing).
struct CallRecord {
  uint8_t vector = 0;   // 10h, 13h, 15h, 16h, 21h
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint32_t buffer = 0;  // linear address of ES:BP or of a far transfer buffer, when there is one
};

struct AttachedDisk {
  std::unique_ptr<Disk> disk;
  LegacyGeometry legacy;
  GeometrySource legacySource = GeometrySource::Size;
};

struct StreamState {
  bool console = false;     // also written to the screen at the cursor, as DOS's console does
  bool lastWasCr = false;   // for the CR LF rule across writes
  bool capture = true;      // keep the bytes in `captured` (tests)
  std::string captured;
  StreamSink* sink = nullptr;
};

struct Machine {
  // Video: the cells themselves are the text memory at B800h (see Cell()).
  uint8_t videoMode = 0x03;
  uint8_t activePage = 0;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;

  // Keyboard.
  std::deque<uint16_t> keys;
  KeySource* keySource = nullptr;
  uint32_t keyReads = 0;

  // Disks 80h..8Bh.
  std::array<AttachedDisk, kDriveSlots> disks;

  // DOS: the arena for function 48h and the C heap of the program.
  uint16_t arenaNext = 0;
  uint16_t arenaEnd = 0;
  size_t heapLeft = SIZE_MAX;

  BiosTypeAnswer biosType = BiosTypeAnswer::Missing;
  LeadByteAnswer leadBytes = LeadByteAnswer::Empty;

  std::array<StreamState, 2> streams;

  // Called by DOS function 4Ch with the exit code; must not return.
  std::function<void(int)> exitHandler;
  // Called before a key is read, so a front end can show the screen.
  std::function<void()> beforeKeyRead;

  bool trace = false;
  std::vector<CallRecord> calls;
};

Machine& M();
// A fresh machine: blank screen (blanks in 07h), cursor at (0, 0), mode 03h, no keys, no
// disks, the whole arena free, no DOS/V, streams captured, the exit handler _exit()s.
void ResetMachine();

// The two bytes (character, attribute) of a cell of display page 0.
uint8_t* Cell(int column, int row);
// The character of a cell, or the row's text (80 bytes) for tests and the front end.
std::string RowText(int row);

void Record(const CallRecord& call);
StreamState& StreamOf(Stream stream);

// A legacy geometry chosen before a disk is attached, with where it came from (by default
// the --geometry option).
struct ChosenGeometry {
  ChosenGeometry(LegacyGeometry g, GeometrySource from = GeometrySource::Option)
      : geometry(g), source(from) {}
  LegacyGeometry geometry;
  GeometrySource source;
};

// Attaches a disk at BIOS drive 80h..8Bh and decides its legacy geometry once: the chosen
// one when given, else DeriveLegacyGeometry() of its sector 0.
void AttachDisk(uint8_t drive, std::unique_ptr<Disk> disk,
                std::optional<ChosenGeometry> chosen = std::nullopt);
Disk* AttachedDiskAt(uint8_t drive);
LegacyGeometry LegacyGeometryOf(uint8_t drive);
// The slot of an attached drive, or null when the drive number has no disk.
AttachedDisk* AttachedSlot(uint8_t drive);

}  // namespace pc
