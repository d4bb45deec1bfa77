/*
 * Translates between operation numbers and heads by sectors through control::OperationTable, which
 * OperationFor also changes when none of rows 1 to 6 matches.
 */
#include "host/run/operation_target.h"

#include "control/main_sequence.h"

namespace host {

std::optional<ChangeTarget> OperationTarget() {
  if (control::Operation < 1 || control::Operation > 7) return std::nullopt;
  const control::OperationGeometry& g = control::OperationTable[control::Operation];
  if (g.heads == 0 || g.sectors == 0) return std::make_pair(uint16_t(255), uint16_t(63));
  return std::make_pair(g.heads, g.sectors);
}

int OperationFor(uint16_t heads, uint16_t sectors) {
  for (int operation = 1; operation <= 6; ++operation) {
    const control::OperationGeometry& g = control::OperationTable[operation];
    if (g.heads == heads && g.sectors == sectors) return operation;
  }
  // OperationTarget and FinishChains read this same row later, so the new geometry reaches them
  // through the table.
  control::OperationTable[1] = control::OperationGeometry{heads, sectors};
  return 1;
}

}  // namespace host
