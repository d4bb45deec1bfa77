#include "host/run/operation_target.h"

#include "control/main_sequence.h"

namespace host {

std::optional<ChangeTarget> OperationTarget() {
  if (control::Operation < 1 || control::Operation > 7) return std::nullopt;
  const control::OperationGeometry& g = control::OperationTable[control::Operation];
  if (g.heads == 0 || g.sectors == 0) return std::make_pair(uint16_t(255), uint16_t(63));
  return std::make_pair(g.heads, g.sectors);
}

}  // namespace host
