/*
 * Wraps the BIOS disk calls and turns their carry flag and status into one result, 0 or a failure
 * value. Transfers from LBA 0 hand the caller's buffer straight to the BIOS, while those at a
 * given LBA go through TransferBuffer, which each such call overwrites. Both routes build their
 * request with PacketFor and pass it to ExtendedRead or ExtendedWrite.
 */
#include "disk/bios_disk.h"

#include <cstdint>

#include "pc/disk_service.h"

namespace disk {

DriveParametersRecord DriveParameters;

void ResetDiskAccess() { DriveParameters = DriveParametersRecord{}; }

namespace {

constexpr uint16_t kTransferSectorSize = 512;

// The low byte 0xFF keeps a failure nonzero even with status 0; status 1 gives 0x01FF.
uint16_t QueryFailure(uint8_t status) { return uint16_t((uint16_t(status) << 8) | 0xFF); }

DiskAddressPacket PacketFor(pc::Far buffer, uint16_t count, uint32_t lba) {
  DiskAddressPacket packet{};
  packet.packetSize = 16;
  packet.reserved = 0;
  packet.blockCount = count;
  packet.bufferOffset = buffer.offset;
  packet.bufferSegment = buffer.segment;
  packet.startLba = lba;
  return packet;
}

}  // namespace

uint16_t GetDriveParameters(DriveNumber drive, DriveParametersRecord& params) {
  params.totalSectors = 0;
  params.bytesPerSector = 0;
  // The size tells the BIOS how much it may fill, so the legacy fields from offset 30 stay outside
  // its reach.
  params.bufferSize = 30;
  const pc::DiskOutcome extended =
      pc::DiskGetExtendedParameters(uint8_t(drive), reinterpret_cast<uint8_t*>(&params));
  // On this return the legacy fields keep their earlier contents; a failure of the second call
  // leaves them 0.
  if (extended.carry) return QueryFailure(extended.status);

  pc::LegacyParameters legacy;
  const pc::DiskOutcome outcome = pc::DiskGetParameters(uint8_t(drive), legacy);
  params.legacyCylinders = 0;
  params.legacyHeads = 0;
  params.legacySectors = 0;
  if (outcome.carry) return QueryFailure(outcome.status);

  // DH is the highest head number, so 254 means 255 heads; 16 bits let 255 become 256.
  params.legacyHeads = uint16_t(legacy.dh + 1);
  params.legacySectors = uint16_t(legacy.cl & 0x3F);
  // CL bits 7-6 are cylinder bits 9-8: CH 0xFF with CL 0xFF gives 1023 + 1 = 1024 cylinders and 63
  // sectors.
  params.legacyCylinders = uint16_t((((legacy.cl & 0xC0) << 2) | legacy.ch) + 1);
  return 0;
}

// A transfer the BIOS fails with status 0 is still a failure: its buffer holds no sector of
// the disk, so it is reported as 0xFF rather than taken for a success.
static uint16_t TransferResult(const pc::DiskOutcome& outcome) {
  if (!outcome.carry) return 0;
  return outcome.status != 0 ? outcome.status : 0xFF;
}

uint16_t ExtendedRead(DriveNumber drive, DiskAddressPacket& packet) {
  return TransferResult(
      pc::DiskExtendedRead(uint8_t(drive), reinterpret_cast<const uint8_t*>(&packet)));
}

uint16_t ExtendedWrite(DriveNumber drive, DiskAddressPacket& packet) {
  return TransferResult(
      pc::DiskExtendedWrite(uint8_t(drive), reinterpret_cast<const uint8_t*>(&packet)));
}

uint16_t ReadSectorsFromStart(uint8_t* buffer, DriveNumber drive, uint16_t count) {
  // The BIOS reaches only buffers in the real-mode address space.
  const pc::Far far = pc::FarOfNear(buffer);
  if (pc::IsNull(far)) return pc::kStatusInvalid;
  DiskAddressPacket packet = PacketFor(far, count, 0);
  return ExtendedRead(drive, packet);
}

uint16_t WriteSectorsFromStart(uint8_t* buffer, DriveNumber drive, uint16_t count) {
  const pc::Far far = pc::FarOfNear(buffer);
  if (pc::IsNull(far)) return pc::kStatusInvalid;
  DiskAddressPacket packet = PacketFor(far, count, 0);
  return ExtendedWrite(drive, packet);
}

uint16_t ReadSectorsAt(uint8_t* buffer, DriveNumber drive, uint32_t lba, uint16_t count) {
  DiskAddressPacket packet = PacketFor(TransferBuffer, count, lba);
  const uint16_t result = ExtendedRead(drive, packet);
  // The length has 16 bits: 127 sectors give 65024 bytes, but 128 would wrap to 0, so count must
  // stay at most 127.
  CopyFromTransferBuffer(buffer, uint16_t(count * kTransferSectorSize));
  return result;
}

uint16_t WriteSectorsAt(const uint8_t* buffer, DriveNumber drive, uint32_t lba, uint16_t count) {
  // The data must be in TransferBuffer before the call, since the packet points there and not at
  // buffer.
  CopyToTransferBuffer(buffer, uint16_t(count * kTransferSectorSize));
  DiskAddressPacket packet = PacketFor(TransferBuffer, count, lba);
  return ExtendedWrite(drive, packet);
}

void CopyToTransferBuffer(const uint8_t* source, uint16_t length) {
  pc::CopyToFar(TransferBuffer, source, length);
}

void CopyFromTransferBuffer(uint8_t* destination, uint16_t length) {
  pc::CopyFromFar(destination, TransferBuffer, length);
}

}  // namespace disk
