/*
 * Owns the one machine state that the rest of the emulated PC reaches through M(), and puts it
 * into its starting condition. The text screen lives in the emulated memory, while call records,
 * streams and disk slots live in the machine object. Attaching a disk also settles its legacy
 * geometry, which later lookups by drive number return.
 */
#include "pc/machine.h"

#include <unistd.h>

#include <cstring>

#include "pc/memory.h"

namespace pc {

namespace {
Machine& Instance() {
  static Machine machine;
  return machine;
}
}  // namespace

Machine& M() { return Instance(); }

namespace {
// Memory is static storage: zero, and not yet backed by any page, until the first reset.
bool memoryClear = true;
}  // namespace

void ResetMachine() {
  Machine& m = Instance();
  // Everything held by the old state goes with it, attached disks included, so disks must be
  // attached after a reset.
  m = Machine{};
  if (!memoryClear) std::memset(Memory, 0, sizeof Memory);
  memoryClear = false;
  for (int row = 0; row < kRows; ++row)
    for (int column = 0; column < kColumns; ++column) {
      uint8_t* cell = Cell(column, row);
      // A cell is a character byte followed by its attribute; 0x07 is light grey on black.
      cell[0] = ' ';
      cell[1] = 0x07;
    }
  m.arenaNext = kArenaFirstSegment;
  m.arenaEnd = kArenaEndSegment;
  // _exit ends the process without running atexit handlers or flushing stdio buffers.
  m.exitHandler = [](int code) { _exit(code); };
}

uint8_t* Cell(int column, int row) {
  return Address(Far{kTextSegment, uint16_t((row * kColumns + column) * 2)});
}

std::string RowText(int row) {
  std::string text(kColumns, ' ');
  for (int column = 0; column < kColumns; ++column) text[column] = char(Cell(column, row)[0]);
  return text;
}

void Record(const CallRecord& call) {
  if (Instance().trace) Instance().calls.push_back(call);
}

StreamState& StreamOf(Stream stream) { return Instance().streams[size_t(stream)]; }

// Null both for a drive number out of range and for a slot with no disk in it.
AttachedDisk* AttachedSlot(uint8_t drive) {
  if (drive < kFirstDrive || drive >= kFirstDrive + kDriveSlots) return nullptr;
  AttachedDisk& slot = M().disks[drive - kFirstDrive];
  return slot.disk ? &slot : nullptr;
}

void AttachDisk(uint8_t drive, std::unique_ptr<Disk> disk, std::optional<ChosenGeometry> chosen) {
  if (drive < kFirstDrive || drive >= kFirstDrive + kDriveSlots || !disk) return;
  AttachedDisk& slot = M().disks[drive - kFirstDrive];
  if (chosen) {
    slot.legacy = chosen->geometry;
    slot.legacySource = chosen->source;
  } else {
    const uint16_t size = disk->BytesPerSector();
    std::unique_ptr<uint8_t[]> sector0;
    // The partition table needs a full 512-byte sector. With smaller sectors, an empty disk or a
    // failed read, sector0 stays null and the geometry follows from the size alone.
    if (size >= 512 && disk->TotalSectors() >= 1) {
      sector0 = std::make_unique<uint8_t[]>(size);
      if (disk->Read(0, 1, sector0.get()).carry) sector0.reset();
    }
    slot.legacy = DeriveLegacyGeometry(sector0.get(), disk->TotalSectors(), &slot.legacySource);
  }
  // Moved last, since the reads above still go through disk; a disk already in the slot is
  // destroyed here.
  slot.disk = std::move(disk);
}

Disk* AttachedDiskAt(uint8_t drive) {
  AttachedDisk* slot = AttachedSlot(drive);
  return slot != nullptr ? slot->disk.get() : nullptr;
}

LegacyGeometry LegacyGeometryOf(uint8_t drive) {
  AttachedDisk* slot = AttachedSlot(drive);
  return slot != nullptr ? slot->legacy : LegacyGeometry{};
}

}  // namespace pc
