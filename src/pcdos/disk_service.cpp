#include "pc/disk_service.h"

#include <cstring>

#include "pc/far.h"
#include "pc/little_endian.h"
#include "pcdos/registers.h"
#include "pcdos/session.h"
#include "pcdos/state.h"

namespace pc {

namespace {

// Bytes per sector of each hard disk as its function 48h reported; 0 while not known.
uint16_t SectorBytes[0x80];

// A transfer of at most kBounceBytes (four sectors of 4096 bytes) whose buffer would cross a
// physical 64 KiB boundary, which some BIOSes refuse with status 09h, goes through the bounce
// area of the transfer buffer instead: that buffer lies within one 64 KiB bank.
using pcdos::kBounceBytes;
using pcdos::kBounceOffset;

DiskOutcome Disk(uint16_t ax, uint8_t drive, const uint8_t* dsSi, pcdos::Registers& r) {
  r.eax = ax;
  r.edx = drive;
  r.esi = uint16_t(reinterpret_cast<uintptr_t>(dsSi));
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x13, r);
  return pcdos::Carry(r) ? DiskFailure(pcdos::High(r.eax)) : kDiskOk;
}

DiskOutcome Transfer(uint16_t ax, uint8_t drive, const uint8_t* dsSi) {
  uint8_t packet[16];
  std::memcpy(packet, dsSi, sizeof packet);
  const Far buffer{Le16(packet + 6), Le16(packet + 4)};
  const uint16_t known = drive >= 0x80 ? SectorBytes[drive & 0x7F] : 0;
  const uint32_t size = known >= 512 ? known : 4096;  // unknown: assume the largest in use
  const uint32_t bytes = Le16(packet + 2) * size;
  const Far bounce{pcdos::TransferSegment, kBounceOffset};
  const bool bounced = (LinearOf(buffer) & 0xFFFF) + bytes > 0x10000 && bytes <= kBounceBytes;
  const bool write = ax == 0x4300;
  if (write) pcdos::NoteWriteBegun();
  if (bounced) {
    packet[4] = uint8_t(bounce.offset);
    packet[5] = uint8_t(bounce.offset >> 8);
    packet[6] = uint8_t(bounce.segment);
    packet[7] = uint8_t(bounce.segment >> 8);
    if (write) CopyFar(bounce, buffer, uint16_t(bytes));
  }
  pcdos::Registers r;
  const DiskOutcome outcome = Disk(ax, drive, packet, r);
  if (bounced && !write) CopyFar(buffer, bounce, uint16_t(bytes));
  return outcome;
}

}  // namespace

DiskOutcome DiskGetExtendedParameters(uint8_t drive, uint8_t* dsSi) {
  pcdos::Registers r;
  const DiskOutcome outcome = Disk(0x4800, drive, dsSi, r);
  if (!outcome.carry && drive >= 0x80 && Le16(dsSi) >= 26) SectorBytes[drive & 0x7F] = Le16(dsSi + 24);
  return outcome;
}

DiskOutcome DiskGetParameters(uint8_t drive, LegacyParameters& out) {
  pcdos::Registers r;
  const DiskOutcome outcome = Disk(0x0800, drive, nullptr, r);
  out.ch = pcdos::High(r.ecx);
  out.cl = pcdos::Low(r.ecx);
  out.dh = pcdos::High(r.edx);
  return outcome;
}

DiskOutcome DiskExtendedRead(uint8_t drive, const uint8_t* dsSi) { return Transfer(0x4200, drive, dsSi); }

DiskOutcome DiskExtendedWrite(uint8_t drive, const uint8_t* dsSi) { return Transfer(0x4300, drive, dsSi); }

}  // namespace pc
