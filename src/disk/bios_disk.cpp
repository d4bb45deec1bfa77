#include "disk/bios_disk.h"

namespace disk {

DriveParametersRecord DriveParameters;

uint16_t GetDriveParameters(uint8_t, DriveParametersRecord&) { return 0x01FF; }
uint16_t ExtendedRead(uint8_t, DiskAddressPacket&) { return 1; }
uint16_t ExtendedWrite(uint8_t, DiskAddressPacket&) { return 1; }
uint16_t ReadSectorsFromStart(uint8_t*, uint8_t, uint16_t) { return 1; }
uint16_t WriteSectorsFromStart(uint8_t*, uint8_t, uint16_t) { return 1; }
uint16_t ReadSectorsAt(uint8_t*, uint8_t, uint32_t, uint16_t) { return 1; }
uint16_t WriteSectorsAt(const uint8_t*, uint8_t, uint32_t, uint16_t) { return 1; }
void CopyToTransferBuffer(const uint8_t*, uint16_t) {}
void CopyFromTransferBuffer(uint8_t*, uint16_t) {}

}  // namespace disk
