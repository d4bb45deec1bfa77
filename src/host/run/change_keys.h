// --change NN=OP: the keys a person would press to run operation OP on drive NNh through the
// operation menu and the drive list (and, with --yes, to answer both questions Y), worked out
// from the drive list as the scan has built it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

// The drive list as the program shows it: its items' states and each slot's disk.
struct DriveListView {
  int count = 0;                               // items (DriveCount)
  std::array<uint16_t, pc::kDriveSlots> states{};
  // Why the chosen operation refuses the disk (the text of its message box), or null.
  std::array<const char*, pc::kDriveSlots> refusal{};
};

// From the program's drive table after its scan, for the operation.
DriveListView ScannedDriveList(int operation);

// The keys that move a pull-down list from item initial to item target (Enter included):
// cursor down over the available items, End for an unavailable last item. False when the
// target cannot be reached.
bool KeysToItem(const uint16_t* states, int count, int initial, int target, std::vector<uint16_t>& keys);

// The keys of the whole change; false with what stops it (a pivlorn: line) in error.
bool PlanChangeKeys(const DriveListView& list, int slot, int operation, bool yes,
                    std::vector<uint16_t>& keys, std::string& error);

// Gives the planned keys, worked out at the first key read (after the scan), then the keys of
// next (the terminal), or none. A drive that cannot be chosen ends the run with exit code 2.
class ChangeKeySource : public pc::KeySource {
 public:
  ChangeKeySource(int slot, int operation, bool yes, pc::KeySource* next)
      : slot_(slot), operation_(operation), yes_(yes), next_(next) {}
  bool NextKey(uint16_t& keystroke) override;
  bool Started() const { return started_; }

 private:
  int slot_, operation_;
  bool yes_;
  pc::KeySource* next_;
  bool started_ = false;
  std::vector<uint16_t> keys_;
  size_t next_key_ = 0;
};

}  // namespace host
