#include "pc/disk_service.h"

#include "pcdos/registers.h"

namespace pc {

namespace {

DiskOutcome Disk(uint16_t ax, uint8_t drive, const uint8_t* dsSi, pcdos::Registers& r) {
  r.eax = ax;
  r.edx = drive;
  r.esi = uint16_t(reinterpret_cast<uintptr_t>(dsSi));
  r.ds = r.es = pcdos::ProgramSegment();
  pcdos::Interrupt(0x13, r);
  return pcdos::Carry(r) ? DiskFailure(pcdos::High(r.eax)) : kDiskOk;
}

}  // namespace

DiskOutcome DiskGetExtendedParameters(uint8_t drive, uint8_t* dsSi) {
  pcdos::Registers r;
  return Disk(0x4800, drive, dsSi, r);
}

DiskOutcome DiskGetParameters(uint8_t drive, LegacyParameters& out) {
  pcdos::Registers r;
  const DiskOutcome outcome = Disk(0x0800, drive, nullptr, r);
  out.ch = pcdos::High(r.ecx);
  out.cl = pcdos::Low(r.ecx);
  out.dh = pcdos::High(r.edx);
  return outcome;
}

DiskOutcome DiskExtendedRead(uint8_t drive, const uint8_t* dsSi) {
  pcdos::Registers r;
  return Disk(0x4200, drive, dsSi, r);
}

DiskOutcome DiskExtendedWrite(uint8_t drive, const uint8_t* dsSi) {
  pcdos::Registers r;
  return Disk(0x4300, drive, dsSi, r);
}

}  // namespace pc
