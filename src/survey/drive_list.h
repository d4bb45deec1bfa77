// The drive list: the drive table's list lines offered in a pull-down list.
#pragma once
#include <cstdint>

namespace survey {

// Shows the text of the operation (0..7; another value shows none) on the row below the
// cursor and the list lines of the first count slots of the drive table (at most twelve) in a
// pull-down list under it, then writes MsgNewLine on standard error. Returns what PullDown
// returns: the slot chosen, ui::kPullDownEsc or common::kResultUnableToSelect.
int16_t SelectDrive(int16_t count, int16_t operation);

}  // namespace survey
