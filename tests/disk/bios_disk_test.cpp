/*
 * Checks the INT 13h disk wrappers against a simulated PC: the tests attach memory disks to drive
 * numbers, call a wrapper and compare the returned status, the bytes moved and the traced call.
 * The machine behind pc::M() is shared state, so loops that attach a disk to the same number reset
 * it before each case. A failed parameter query returns the BIOS status in the high byte and 0xFF
 * in the low one, while a failed transfer returns a single status byte. Transfers from the start
 * of the disk hand the caller's buffer to the BIOS, and those at a given LBA go through
 * disk::TransferBuffer.
 */
#include "disk/bios_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::AttachMemoryDisk;

class BiosDiskTest : public testsupport::MachineTest {
 protected:
  // Seeds the legacy fields with known values, so that a test can tell whether a query replaced,
  // kept or zeroed them; the other fields start at zero.
  static disk::DriveParametersRecord WithLegacy(uint16_t c, uint16_t h, uint16_t s) {
    disk::DriveParametersRecord params{};
    params.legacyCylinders = c;
    params.legacyHeads = h;
    params.legacySectors = s;
    return params;
  }
  // Linear address of the transfer buffer of the last traced INT 13h call.
  static uint32_t LastTransferAddress() { return pc::M().calls.back().buffer; }
};

// The step 7 is odd, so the bytes take all 256 values before they repeat, and data shifted by
// fewer than 256 bytes compares unequal.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

TEST_F(BiosDiskTest, ParametersOfADiskWithTheLargestLegacyGeometry) {
  // The BIOS reports maxima, not counts: head 255 fills its byte, so the count 256 has to be
  // formed in a wider type or it would wrap to 0.
  AttachMemoryDisk(0x81, 5000000, 512, pc::LegacyGeometry{1024, 256, 63});
  disk::DriveParametersRecord params = WithLegacy(7, 7, 7);
  // Zero beforehand shows that the 30 expected below is set during the call and need not come from
  // the caller.
  params.bufferSize = 0;
  EXPECT_EQ(disk::GetDriveParameters(0x81, params), 0);
  EXPECT_EQ(params.bufferSize, 30);
  EXPECT_EQ(params.totalSectors, 5000000u);
  EXPECT_EQ(params.bytesPerSector, 512);
  EXPECT_EQ(params.legacyCylinders, 1024);  // maximum cylinder 1023
  EXPECT_EQ(params.legacyHeads, 256);       // maximum head 255
  EXPECT_EQ(params.legacySectors, 63);
}

TEST_F(BiosDiskTest, ParametersDecodeTheCylinderBitsOfCl) {
  // The maximum cylinders are 0, 255, 256 and 768. 256 is 0x100, which sets only the lower of the
  // two bits kept in CL, and 768 is 0x300, which sets both and leaves the low byte 0.
  const pc::LegacyGeometry cases[] = {{1, 1, 1}, {256, 16, 63}, {257, 255, 32}, {769, 2, 17}};
  for (const pc::LegacyGeometry& g : cases) {
    SCOPED_TRACE(g.cylinders);
    pc::ResetMachine();
    AttachMemoryDisk(0x80, 100000, 512, g);
    disk::DriveParametersRecord params{};
    ASSERT_EQ(disk::GetDriveParameters(0x80, params), 0);
    EXPECT_EQ(params.legacyCylinders, g.cylinders);
    EXPECT_EQ(params.legacyHeads, g.heads);
    EXPECT_EQ(params.legacySectors, g.sectors);
  }
}

TEST_F(BiosDiskTest, FailedExtendedQueryKeepsThePreviousLegacyValues) {
  for (const uint8_t status : {uint8_t(0x01), uint8_t(0x00), uint8_t(0xAA)}) {
    SCOPED_TRACE(int(status));
    pc::ResetMachine();
    AttachMemoryDisk(0x80, 100000).FailExtendedQuery(status);
    disk::DriveParametersRecord params = WithLegacy(600, 64, 32);
    params.totalSectors = 123;
    params.bytesPerSector = 4096;
    // Status 0x01 gives 0x01FF and 0xAA gives 0xAAFF. Because the low byte is 0xFF, even status
    // 0x00 gives 0x00FF, which a caller cannot mistake for the 0 of success.
    EXPECT_EQ(disk::GetDriveParameters(0x80, params), uint16_t((status << 8) | 0xFF));
    // The extended fields are cleared although the legacy ones keep the caller's 600/64/32.
    EXPECT_EQ(params.totalSectors, 0u);
    EXPECT_EQ(params.bytesPerSector, 0);
    EXPECT_EQ(params.legacyCylinders, 600);
    EXPECT_EQ(params.legacyHeads, 64);
    EXPECT_EQ(params.legacySectors, 32);
  }
}

TEST_F(BiosDiskTest, FailedLegacyQueryZeroesTheLegacyFields) {
  for (const uint8_t status : {uint8_t(0x01), uint8_t(0x00), uint8_t(0x80)}) {
    SCOPED_TRACE(int(status));
    pc::ResetMachine();
    AttachMemoryDisk(0x80, 777777, 4096).FailLegacyQuery(status);
    disk::DriveParametersRecord params = WithLegacy(600, 64, 32);
    EXPECT_EQ(disk::GetDriveParameters(0x80, params), uint16_t((status << 8) | 0xFF));
    // The two queries fail independently: what the extended one delivered stays valid beside the
    // zeroed legacy fields, so a nonzero result does not mean an empty record.
    EXPECT_EQ(params.totalSectors, 777777u);
    EXPECT_EQ(params.bytesPerSector, 4096);
    EXPECT_EQ(params.legacyCylinders, 0);
    EXPECT_EQ(params.legacyHeads, 0);
    EXPECT_EQ(params.legacySectors, 0);
  }
}

TEST_F(BiosDiskTest, ParametersOfANumberWithoutADisk) {
  disk::DriveParametersRecord params = WithLegacy(9, 9, 9);
  // Status 0x01 in the high byte. The caller's legacy values survive, as after a failed extended
  // query.
  EXPECT_EQ(disk::GetDriveParameters(0x83, params), 0x01FF);
  EXPECT_EQ(params.legacyHeads, 9);
}

// Intended: a failure signalled with status 0 is reported as 0xFF, never as a success,
// since the caller's buffer then holds no sector of the disk.
TEST_F(BiosDiskTest, TransferResultIsTheStatusByteAndStatusZeroIsStillAFailure) {
  struct Case {
    uint8_t status;
    uint16_t result;
  };
  const Case cases[] = {{0x20, 0x20}, {0xFF, 0xFF}, {0x00, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.status));
    pc::ResetMachine();
    host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
    d.FailReadAt(3, c.status);
    d.FailWriteAt(3, c.status);
    // In the standard packet order: size 16, reserved 0, one sector, buffer offset 0 and segment,
    // then LBA 3, the sector for which both failures are set.
    disk::DiskAddressPacket packet{16, 0, 1, 0, pc::kTransferSegment, 3};
    EXPECT_EQ(disk::ExtendedRead(0x80, packet), c.result);
    EXPECT_EQ(disk::ExtendedWrite(0x80, packet), c.result);
  }
}

TEST_F(BiosDiskTest, TransfersOnANumberWithoutADiskFailWithStatus01) {
  disk::DiskAddressPacket packet{16, 0, 1, 0, pc::kTransferSegment, 0};
  EXPECT_EQ(disk::ExtendedRead(0x8B, packet), 0x01);
  EXPECT_EQ(disk::ExtendedWrite(0x8B, packet), 0x01);
  uint8_t buffer[512];
  EXPECT_EQ(disk::ReadSectorsAt(buffer, 0x8B, 0, 1), 0x01);
  // The sector buffer matters here: a buffer outside the PC's memory is refused with 0x01 as well,
  // so the status would not show that the drive number was at fault.
  EXPECT_EQ(disk::ReadSectorsFromStart(disk::SectorBuffer, 0x8B, 1), 0x01);
}

TEST_F(BiosDiskTest, ReadFromStartFillsExactlyCountSectorsOfTheSectorBuffer) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  const std::vector<uint8_t> contents = Pattern(3 * 512 + 512, 1);
  d.Put(0, contents.data(), contents.size());
  // The fill makes an overrun visible: four sectors end at byte 2047, and byte 2048 must still be
  // 0xEE.
  std::memset(disk::SectorBuffer, 0xEE, disk::kSectorBufferSize);
  EXPECT_EQ(disk::ReadSectorsFromStart(disk::SectorBuffer, 0x80, 4), 0);
  EXPECT_EQ(std::memcmp(disk::SectorBuffer, contents.data(), 2048), 0);
  EXPECT_EQ(disk::SectorBuffer[2048], 0xEE);
  EXPECT_EQ(LastTransferAddress(), pc::LinearOf(pc::FarOf(disk::SectorBuffer)));
  // AH 42h is the extended read. The address above shows that the data went straight to the sector
  // buffer.
  EXPECT_EQ(pc::M().calls.back().ax, 0x4200);
}

TEST_F(BiosDiskTest, BuffersOutsideTheAddressSpaceAreRefusedWithoutACall) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  // Memory from the host's heap has no segment:offset address, so the wrappers must return 0x01
  // before any INT 13h call is made.
  std::vector<uint8_t> host(1024, 0x33);
  EXPECT_EQ(disk::ReadSectorsFromStart(host.data(), 0x80, 2), 0x01);
  EXPECT_EQ(disk::WriteSectorsFromStart(host.data(), 0x80, 2), 0x01);
  EXPECT_TRUE(pc::M().calls.empty());
  EXPECT_TRUE(d.Writes().empty());
  EXPECT_EQ(host[0], 0x33);
}

TEST_F(BiosDiskTest, WriteFromStartWritesTheBufferAtLbaZero) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  const std::vector<uint8_t> contents = Pattern(512, 9);
  std::memcpy(disk::SectorBuffer, contents.data(), 512);
  EXPECT_EQ(disk::WriteSectorsFromStart(disk::SectorBuffer, 0x80, 1), 0);
  EXPECT_EQ(d.Get(0, 512), contents);
  ASSERT_EQ(d.Writes().size(), 1u);
  EXPECT_EQ(d.Writes()[0].lba, 0u);
  EXPECT_EQ(d.Writes()[0].count, 1u);
}

TEST_F(BiosDiskTest, ReadAtPassesThroughTheTransferBuffer) {
  // Ten sectors more than 2^32, so that LBA 0xFFFFFFFF, the largest a 32-bit argument can name,
  // exists on the disk.
  host::MemoryDisk& d = AttachMemoryDisk(0x80, (1ull << 32) + 10);
  const std::vector<uint8_t> contents = Pattern(512, 3);
  d.Put(0xFFFFFFFFull, contents.data(), 512);
  std::vector<uint8_t> buffer(600, 0x11);
  EXPECT_EQ(disk::ReadSectorsAt(buffer.data(), 0x80, 0xFFFFFFFFu, 1), 0);
  EXPECT_TRUE(std::equal(contents.begin(), contents.end(), buffer.begin()));
  EXPECT_EQ(buffer[512], 0x11);
  EXPECT_EQ(LastTransferAddress(), pc::LinearOf(disk::TransferBuffer));
  // Starting on a 64 KiB boundary, a transfer of up to 64 KiB crosses no further one.
  EXPECT_EQ(LastTransferAddress() % 0x10000, 0u);
}

TEST_F(BiosDiskTest, FailedReadAtStillCopiesTheTransferBuffer) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  d.FailReadAt(6, 0x10);
  const std::vector<uint8_t> stale = Pattern(1024, 5);
  disk::CopyToTransferBuffer(stale.data(), 1024);
  std::vector<uint8_t> buffer(1100, 0x22);
  // The read covers LBA 5 and 6 and only 6 fails, yet the caller receives 1024 old bytes, not even
  // sector 5. The status alone tells whether the buffer is valid.
  EXPECT_EQ(disk::ReadSectorsAt(buffer.data(), 0x80, 5, 2), 0x10);
  EXPECT_TRUE(std::equal(stale.begin(), stale.end(), buffer.begin()));
  EXPECT_EQ(buffer[1024], 0x22);
}

TEST_F(BiosDiskTest, WriteAtWritesThroughTheTransferBuffer) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  const std::vector<uint8_t> contents = Pattern(512, 8);
  EXPECT_EQ(disk::WriteSectorsAt(contents.data(), 0x80, 42, 1), 0);
  EXPECT_EQ(d.Get(42, 512), contents);
  EXPECT_EQ(LastTransferAddress(), pc::LinearOf(disk::TransferBuffer));
  // The transfer buffer keeps the written data after the call.
  std::vector<uint8_t> copied(512);
  disk::CopyFromTransferBuffer(copied.data(), 512);
  EXPECT_EQ(copied, contents);
}

TEST_F(BiosDiskTest, FailedWriteAtReportsTheStatus) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  d.FailAllWrites(0x03);
  const std::vector<uint8_t> contents = Pattern(512, 8);
  EXPECT_EQ(disk::WriteSectorsAt(contents.data(), 0x80, 42, 1), 0x03);
  EXPECT_TRUE(d.Writes().empty());
}

}  // namespace
