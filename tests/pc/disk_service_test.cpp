/*
 * Checks the disk service's parameter queries and extended transfers against in-memory disks. Each
 * test attaches a disk to a drive number, calls the pc::Disk functions directly, and looks at the
 * returned carry and status, the buffer at kBuffer and the disk's own record of writes. Transfers
 * are described by packets from Packet, so one packet can serve both a write and the read that
 * follows it. The machine is shared state, so tests that attach a new disk for each case reset it
 * first.
 */
#include "pc/disk_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/machine.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::AttachMemoryDisk;
using testsupport::PutLe16;
using testsupport::PutLe32;

class DiskServiceTest : public testsupport::MachineTest {
 protected:
  // A disk address packet for count sectors at lba into the far buffer.
  static std::vector<uint8_t> Packet(uint16_t count, uint64_t lba, pc::Far buffer) {
    std::vector<uint8_t> packet(16, 0);
    // The first byte is the packet's own length; byte 1 stays 0 and the fields after it are
    // little-endian.
    packet[0] = 16;
    PutLe16(&packet[2], count);
    PutLe16(&packet[4], buffer.offset);
    PutLe16(&packet[6], buffer.segment);
    // The 64-bit sector number goes in as two halves, low half first: 1 << 33 stores 0 at byte 8
    // and 2 at byte 12.
    PutLe32(&packet[8], uint32_t(lba));
    PutLe32(&packet[12], uint32_t(lba >> 32));
    return packet;
  }
  static constexpr pc::Far kBuffer{pc::kTransferSegment, 0};
};

TEST_F(DiskServiceTest, EveryFunctionFailsWith01WithoutADisk) {
  // A disk on 0x81 puts its direct neighbours 0x80 and 0x82 under test, so a lookup that is off by
  // one would find it.
  AttachMemoryDisk(0x81, 100);
  for (const uint8_t drive : {0x80, 0x82, 0x8B, 0x8C, 0x7F, 0x00}) {
    SCOPED_TRACE(int(drive));
    // Announces a 30-byte buffer, so a failure cannot come from a buffer that is too small.
    uint8_t result[30] = {30};
    EXPECT_EQ(pc::DiskGetExtendedParameters(drive, result).status, 0x01);
    EXPECT_TRUE(pc::DiskGetExtendedParameters(drive, result).carry);
    pc::LegacyParameters legacy;
    EXPECT_EQ(pc::DiskGetParameters(drive, legacy).status, 0x01);
    const std::vector<uint8_t> packet = Packet(1, 0, kBuffer);
    EXPECT_EQ(pc::DiskExtendedRead(drive, packet.data()).status, 0x01);
    EXPECT_EQ(pc::DiskExtendedWrite(drive, packet.data()).status, 0x01);
    EXPECT_TRUE(pc::DiskExtendedWrite(drive, packet.data()).carry);
  }
}

TEST_F(DiskServiceTest, ExtendedParametersFillNoMoreThanAnnounced) {
  // The total needs more than 32 bits, so a size cut to 32 bits would show.
  AttachMemoryDisk(0x80, 0x123456789Aull, 4096);
  struct Case {
    uint16_t announced;
    uint16_t filled;
  };
  // A request for 40 is cut to the 30 bytes there are; one for 26 stops at 26.
  const Case cases[] = {{30, 30}, {26, 26}, {40, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    uint8_t result[48];
    std::memset(result, 0xCC, sizeof result);
    PutLe16(result, c.announced);
    ASSERT_FALSE(pc::DiskGetExtendedParameters(0x80, result).carry);
    EXPECT_EQ(result[0] | (result[1] << 8), c.filled);
    uint64_t total = 0;
    for (int b = 7; b >= 0; --b) total = (total << 8) | result[16 + b];
    EXPECT_EQ(total, 0x123456789Aull);
    EXPECT_EQ(result[24] | (result[25] << 8), 4096);
    // The first byte past the filled part must still hold the 0xCC put there before the call.
    EXPECT_EQ(result[c.filled], 0xCC);
  }
}

TEST_F(DiskServiceTest, LegacyParametersEncodeMaximumValues) {
  struct Case {
    pc::LegacyGeometry geometry;
    uint8_t ch, cl, dh;
  };
  // CH holds the low 8 bits of the maximum cylinder, CL its top 2 bits above the sector count. For
  // 769 cylinders the maximum is 768 = 300h, giving CH 00h and CL C0h.
  const Case cases[] = {
      {{1024, 256, 63}, 0xFF, 0xFF, 0xFF},  // 1024 cylinders and 256 heads
      {{300, 64, 32}, 0x2B, 0x60, 63},       // maximum cylinder 299 = 12Bh
      {{1, 1, 1}, 0x00, 0x01, 0x00},
      {{769, 16, 0}, 0x00, 0xC0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry.cylinders);
    pc::ResetMachine();
    AttachMemoryDisk(0x85, 1000, 512, c.geometry);
    pc::LegacyParameters legacy;
    ASSERT_FALSE(pc::DiskGetParameters(0x85, legacy).carry);
    EXPECT_EQ(legacy.ch, c.ch);
    EXPECT_EQ(legacy.cl, c.cl);
    EXPECT_EQ(legacy.dh, c.dh);
  }
}

TEST_F(DiskServiceTest, InjectedQueryFailuresKeepTheirStatus) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  // The status is 0 here, so only the carry tells the caller that the query failed.
  d.FailExtendedQuery(0x00);
  d.FailLegacyQuery(0xAA);
  uint8_t result[30] = {30};
  const pc::DiskOutcome extended = pc::DiskGetExtendedParameters(0x80, result);
  EXPECT_TRUE(extended.carry);
  EXPECT_EQ(extended.status, 0x00);
  pc::LegacyParameters legacy;
  const pc::DiskOutcome outcome = pc::DiskGetParameters(0x80, legacy);
  EXPECT_TRUE(outcome.carry);
  EXPECT_EQ(outcome.status, 0xAA);
}

TEST_F(DiskServiceTest, TransfersOutsideTheDiskFailAndMoveNothing) {
  struct Case {
    uint16_t count;
    uint64_t lba;
  };
  const uint64_t total = 1000;
  // 1 << 32 would become sector 0 if cut to 32 bits, and ~0 plus 1 wraps to 0. The last two start
  // inside the disk and are refused for their counts, 0 and 128.
  const Case cases[] = {
      {1, total}, {2, total - 1}, {1, 1ull << 32}, {1, ~0ull}, {0, 0}, {128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    SCOPED_TRACE(c.count);
    pc::ResetMachine();
    host::MemoryDisk& d = AttachMemoryDisk(0x80, total);
    const std::vector<uint8_t> ones(512, 0x11);
    // Marks the last sector, so a transfer of two sectors from 999 that did its valid half would
    // be noticed.
    d.Put(total - 1, ones.data(), 512);
    std::memset(pc::Address(kBuffer), 0xEE, 2 * 512);
    const std::vector<uint8_t> packet = Packet(c.count, c.lba, kBuffer);
    const pc::DiskOutcome read = pc::DiskExtendedRead(0x80, packet.data());
    EXPECT_TRUE(read.carry);
    EXPECT_EQ(read.status, 0x01);
    EXPECT_EQ(pc::Address(kBuffer)[0], 0xEE);
    const pc::DiskOutcome write = pc::DiskExtendedWrite(0x80, packet.data());
    EXPECT_TRUE(write.carry);
    EXPECT_EQ(write.status, 0x01);
    EXPECT_TRUE(d.Writes().empty());
    EXPECT_EQ(d.Get(total - 1, 512), ones);
  }
}

TEST_F(DiskServiceTest, TransfersAtTheLastSectorAndBeyond32Bits) {
  // The last sector is number 1 << 33, whose low 32 bits are 0.
  host::MemoryDisk& d = AttachMemoryDisk(0x80, (1ull << 33) + 1);
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  std::memcpy(pc::Address(kBuffer), data.data(), 512);
  const std::vector<uint8_t> packet = Packet(1, 1ull << 33, kBuffer);
  ASSERT_FALSE(pc::DiskExtendedWrite(0x80, packet.data()).carry);
  EXPECT_EQ(d.Get(1ull << 33, 512), data);
  // Wipes the buffer, so the comparison below can only succeed with bytes read from the disk.
  std::memset(pc::Address(kBuffer), 0, 512);
  ASSERT_FALSE(pc::DiskExtendedRead(0x80, packet.data()).carry);
  EXPECT_EQ(std::memcmp(pc::Address(kBuffer), data.data(), 512), 0);
  EXPECT_EQ(pc::M().calls.back().buffer, pc::LinearOf(kBuffer));
}

TEST_F(DiskServiceTest, BufferBeyondTheAddressSpaceFailsWith09) {
  AttachMemoryDisk(0x80, 100);
  // FFFF:FE00 is linear 10FDF0h. One sector would end at 10FFF0h and fit; the second runs past the
  // end of the address space at 110000h.
  const std::vector<uint8_t> packet = Packet(2, 0, pc::Far{0xFFFF, 0xFE00});
  EXPECT_EQ(pc::DiskExtendedRead(0x80, packet.data()).status, 0x09);
}

TEST_F(DiskServiceTest, InjectedTransferFailuresKeepTheirStatus) {
  host::MemoryDisk& d = AttachMemoryDisk(0x80, 100);
  // The transfer covers sectors 6 and 7, so the fault strikes the second one; sector 6 must not be
  // written either.
  d.FailReadAt(7, 0x10);
  d.FailWriteAt(7, 0x00);
  const std::vector<uint8_t> packet = Packet(2, 6, kBuffer);
  EXPECT_EQ(pc::DiskExtendedRead(0x80, packet.data()).status, 0x10);
  const pc::DiskOutcome write = pc::DiskExtendedWrite(0x80, packet.data());
  EXPECT_TRUE(write.carry);
  EXPECT_EQ(write.status, 0x00);
  EXPECT_TRUE(d.Writes().empty());
}

}  // namespace
