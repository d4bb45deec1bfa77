// All disk input and output: the parameter query and sector transfers by LBA through the
// BIOS extensions, and the records and buffers that the other parts share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/far.h"

namespace disk {

// The EDD result buffer (30 bytes) and the legacy geometry that follows it.
struct __attribute__((packed)) DriveParametersRecord {
  uint16_t bufferSize;          // 0: set to 30 before the query
  uint16_t informationFlags;    // 2
  uint32_t physicalCylinders;   // 4
  uint32_t physicalHeads;       // 8
  uint32_t physicalSectors;     // 12
  uint64_t totalSectors;        // 16
  uint16_t bytesPerSector;      // 24
  uint16_t eddConfigOffset;     // 26: pointer to the EDD configuration parameters
  uint16_t eddConfigSegment;    // 28
  uint16_t legacyCylinders;     // 30: maximum cylinder + 1
  uint16_t legacyHeads;         // 32: maximum head + 1
  uint16_t legacySectors;       // 34: maximum sector number
};
static_assert(sizeof(DriveParametersRecord) == 36);

// The request block of the extended read and write.
struct DiskAddressPacket {
  uint8_t packetSize;      // 16
  uint8_t reserved;        // 0
  uint16_t blockCount;     // at most 127
  uint16_t bufferOffset;
  uint16_t bufferSegment;
  uint64_t startLba;
};
static_assert(sizeof(DiskAddressPacket) == 16);

// A BIOS drive number (DL of the disk calls): 80h..8Bh for the hard disks the program looks
// at; -1 in a drive-table slot without a usable disk.
using DriveNumber = int16_t;

extern DriveParametersRecord DriveParameters;

// The first sectors of a disk: four sectors of up to 4096 bytes, in the program's far data.
constexpr size_t kSectorBufferSize = 16384;
static_assert(kSectorBufferSize == pc::kSectorBufferBytes);
inline uint8_t* const& SectorBuffer = pc::SectorBufferStart;

// All transfers at an arbitrary LBA pass through it; it starts on a 64 KiB boundary.
inline const pc::Far TransferBuffer = pc::TransferBufferAddress();

// Every operation returns 0 for success or a BIOS failure value: the status byte of a
// transfer (0FFh for a failure that reports status 0), or the status byte of a parameter
// query in the high byte with 0FFh in the low byte.

// 48h, then 08h: fills params (size, sectors, sector size, then the legacy geometry).
uint16_t GetDriveParameters(DriveNumber drive, DriveParametersRecord& params);
// 42h and 43h with a packet the caller has filled.
uint16_t ExtendedRead(DriveNumber drive, DiskAddressPacket& packet);
uint16_t ExtendedWrite(DriveNumber drive, DiskAddressPacket& packet);
// count sectors from LBA 0, straight to or from a buffer in the real-mode address space (the
// SectorBuffer); any other buffer fails with status 01h and nothing is called.
uint16_t ReadSectorsFromStart(uint8_t* buffer, DriveNumber drive, uint16_t count);
uint16_t WriteSectorsFromStart(uint8_t* buffer, DriveNumber drive, uint16_t count);
// count 512-byte sectors at lba through the TransferBuffer; a read copies the TransferBuffer
// into buffer even when it fails.
uint16_t ReadSectorsAt(uint8_t* buffer, DriveNumber drive, uint32_t lba, uint16_t count);
uint16_t WriteSectorsAt(const uint8_t* buffer, DriveNumber drive, uint32_t lba, uint16_t count);
void CopyToTransferBuffer(const uint8_t* source, uint16_t length);
void CopyFromTransferBuffer(uint8_t* destination, uint16_t length);
// The drive parameters of a new run (the buffers are the machine's memory).
void ResetDiskAccess();

}  // namespace disk
