// Far copies of the emulated machine: inside the address space they copy, a range that would
// leave it is refused whole; near data outside the machine's memory has no far address.
#include <cstdint>
#include <cstring>
#include <vector>

#include "pc/far.h"
#include "pc/memory.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;

TEST_F(MachineTest, FarCopiesStayInsideTheAddressSpace) {
  struct Case {
    pc::Far far;
    uint16_t count;
    bool copies;
  };
  const Case cases[] = {
      {{0x2000, 0x0000}, 512, true},
      {{0xFFFF, 0xFFF0}, 0x20, true},   // up to the end of the emulated address space
      {{0xFFFF, 0xFFF0}, 0x21, false},  // one byte beyond it
      {{0xFFFF, 0xFFFF}, 0x12, false},
      {{0xF000, 0xFFFF}, 0xFFFF, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> near(c.count, 0xA5), back(c.count, 0);
    std::memset(pc::Memory, 0, pc::kMemorySize);
    EXPECT_EQ(pc::CopyToFar(c.far, near.data(), c.count), c.copies) << c.far.segment;
    EXPECT_EQ(pc::CopyFromFar(back.data(), c.far, c.count), c.copies);
    EXPECT_EQ(back == near, c.copies);
    EXPECT_EQ(pc::CopyFar(pc::Far{0x3000, 0}, c.far, c.count), c.copies);
    EXPECT_EQ(pc::CopyFar(c.far, pc::Far{0x3000, 0}, c.count), c.copies);
    if (!c.copies) {  // nothing at all was written
      const std::vector<uint8_t> zeros(pc::kMemorySize, 0);
      EXPECT_EQ(std::memcmp(pc::Memory, zeros.data(), pc::kMemorySize), 0);
    }
  }
}

TEST_F(MachineTest, OnlyTheMachinesMemoryHasAFarAddress) {
  uint8_t hostByte = 0;
  EXPECT_TRUE(pc::IsNull(pc::FarOfNear(&hostByte)));
  const pc::Far sector = pc::FarOfNear(pc::SectorBufferStart);
  EXPECT_EQ(pc::LinearOf(sector), uint32_t(pc::SectorBufferStart - pc::Memory));
  // Neither buffer crosses a physical 64 KiB boundary.
  EXPECT_EQ(pc::LinearOf(sector) >> 16,
            (pc::LinearOf(sector) + pc::kSectorBufferBytes - 1) >> 16);
  EXPECT_EQ(pc::LinearOf(pc::TransferBufferAddress()) & 0xFFFF, 0u);
}

}  // namespace
