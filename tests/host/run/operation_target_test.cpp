// --change NN=H/S: which menu operation carries the geometry, and the table put back.
#include <gtest/gtest.h>

#include "control/main_sequence.h"
#include "host/run/operation_target.h"

namespace {

TEST(OperationFor, AMenuGeometryKeepsItsOperationAnyOtherRidesOnOperation1) {
  control::ResetRunState();
  EXPECT_EQ(host::OperationFor(16, 63), 2);
  EXPECT_EQ(host::OperationFor(64, 32), 6);
  EXPECT_EQ(control::OperationTable[1].heads, 255);

  EXPECT_EQ(host::OperationFor(32, 63), 1);
  control::Operation = 1;
  EXPECT_EQ(host::OperationTarget(), std::make_pair(uint16_t(32), uint16_t(63)));
  // Operation 7 keeps the all-LBA form.
  control::Operation = 7;
  EXPECT_EQ(host::OperationTarget(), std::make_pair(uint16_t(255), uint16_t(63)));

  control::ResetRunState();
  EXPECT_EQ(host::OperationTarget(), std::nullopt);
  EXPECT_EQ(control::OperationTable[1].heads, 255);
  EXPECT_EQ(control::OperationTable[1].sectors, 63);
}

}  // namespace
