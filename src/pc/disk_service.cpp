/*
 * Serves the disk calls for attached drives. Each call is recorded, finds its drive's slot and
 * returns a DiskOutcome whose carry flag marks failure. The two parameter queries let the disk
 * refuse first, then report the legacy geometry stored in the slot. Reads and writes turn the
 * packet into a Transfer and pass it through CheckTransfer, so a backend sees only ranges that fit
 * both the disk and the address space.
 */
#include "pc/disk_service.h"

#include <cstring>

#include "pc/little_endian.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/streams.h"

namespace pc {

namespace {

struct Transfer {
  uint16_t count;
  Far buffer;
  uint64_t lba;
};

Transfer ParsePacket(const uint8_t* packet) {
  // Far takes the segment first, but the packet holds the offset at byte 4 and the segment at byte
  // 6.
  return Transfer{Le16(packet + 2), Far{Le16(packet + 6), Le16(packet + 4)}, Le64(packet + 8)};
}

// Checks a transfer against the disk and the address space; kDiskOk when it may go ahead.
DiskOutcome CheckTransfer(const Disk& disk, const Transfer& t) {
  if (t.count == 0 || t.count > 127) return DiskFailure(kStatusInvalid);
  const uint64_t total = disk.TotalSectors();
  // Subtracting after the lba test cannot wrap, whereas lba + count could for a huge lba. On 100
  // sectors, lba 98 with count 2 passes and count 3 fails.
  if (t.lba >= total || t.count > total - t.lba) return DiskFailure(kStatusInvalid);
  if (!InMemory(t.buffer, uint32_t(t.count) * disk.BytesPerSector())) return DiskFailure(kStatusBoundary);
  return kDiskOk;
}

}  // namespace

DiskOutcome DiskGetExtendedParameters(uint8_t drive, uint8_t* dsSi) {
  Record({0x13, 0x4800, 0, 0, drive});
  AttachedDisk* slot = AttachedSlot(drive);
  if (slot == nullptr) return DiskFailure(kStatusInvalid);
  const DiskOutcome outcome = slot->disk->QueryExtended();
  if (outcome.carry) return outcome;
  uint8_t result[30] = {};
  result[0] = 30;
  result[2] = 0x02;  // information flags: geometry valid is not claimed; removable no
  const LegacyGeometry& g = slot->legacy;
  const uint32_t values[3] = {g.cylinders, g.heads, g.sectors};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) result[4 + 4 * i + b] = uint8_t(values[i] >> (8 * b));
  const uint64_t total = slot->disk->TotalSectors();
  for (int b = 0; b < 8; ++b) result[16 + b] = uint8_t(total >> (8 * b));
  const uint16_t size = slot->disk->BytesPerSector();
  result[24] = uint8_t(size);
  result[25] = uint8_t(size >> 8);
  std::memset(result + 26, 0xFF, 4);  // no EDD configuration parameters
  // The caller's size word limits the copy: 26 stops after the sector size, 40 is cut to 30. Below
  // 2 the size word itself would not fit, so nothing is written.
  uint16_t announced = Le16(dsSi);
  if (announced > 30) announced = 30;
  if (announced < 2) return DiskFailure(kStatusInvalid);
  std::memcpy(dsSi, result, announced);
  dsSi[0] = uint8_t(announced);
  dsSi[1] = 0;
  return kDiskOk;
}

DiskOutcome DiskGetParameters(uint8_t drive, LegacyParameters& out) {
  Record({0x13, 0x0800, 0, 0, drive});
  AttachedDisk* slot = AttachedSlot(drive);
  if (slot == nullptr) return DiskFailure(kStatusInvalid);
  const DiskOutcome outcome = slot->disk->QueryLegacy();
  if (outcome.carry) return outcome;
  const LegacyGeometry& g = slot->legacy;
  const uint16_t maxCylinder = g.cylinders > 0 ? uint16_t(g.cylinders - 1) : 0;
  out.ch = uint8_t(maxCylinder & 0xFF);
  // For 1024 cylinders the maximum is 1023 (3FFh): CH gets FFh, and bits 9-8 become C0h here, so
  // 63 sectors make CL FFh.
  out.cl = uint8_t(((maxCylinder >> 2) & 0xC0) | (g.sectors & 0x3F));
  out.dh = uint8_t(g.heads > 0 ? g.heads - 1 : 0);
  return kDiskOk;
}

DiskOutcome DiskExtendedRead(uint8_t drive, const uint8_t* dsSi) {
  const Transfer t = ParsePacket(dsSi);
  Record({0x13, 0x4200, 0, t.count, drive, LinearOf(t.buffer)});
  AttachedDisk* slot = AttachedSlot(drive);
  if (slot == nullptr) return DiskFailure(kStatusInvalid);
  const DiskOutcome check = CheckTransfer(*slot->disk, t);
  if (check.carry) return check;
  return slot->disk->Read(t.lba, t.count, Address(t.buffer));
}

DiskOutcome DiskExtendedWrite(uint8_t drive, const uint8_t* dsSi) {
  const Transfer t = ParsePacket(dsSi);
  Record({0x13, 0x4300, 0, t.count, drive, LinearOf(t.buffer)});
  AttachedDisk* slot = AttachedSlot(drive);
  if (slot == nullptr) return DiskFailure(kStatusInvalid);
  const DiskOutcome check = CheckTransfer(*slot->disk, t);
  if (check.carry) return check;
  // Reached only after the checks, so a refused write flushes nothing.
  FlushStreams();
  return slot->disk->Write(t.lba, t.count, Address(t.buffer));
}

}  // namespace pc
