/*
 * Turns a drive slot and an operation number into the keystrokes that pick them in two pull-down
 * lists. The first NextKey call takes a snapshot of the drive table, plans the whole sequence and
 * calls the exit handler with code 2 when the plan fails. Further calls hand the keys out one at a
 * time and then defer to the next source. Planning sees the drives only through the snapshot,
 * while the menu's item states come straight from control::MenuStates.
 */
#include "host/run/change_keys.h"

#include <cstdio>

#include "common/messages.h"
#include "control/main_sequence.h"
#include "host/process/drive_name.h"
#include "host/process/streams.h"
#include "pc/keyboard.h"
#include "survey/drive_table.h"
#include "ui/pull_down.h"

namespace host {

namespace {

bool Available(const uint16_t* states, int item) { return (states[item] & ui::ItemUnavailable) == 0; }

// The English text of a refusal's message box (the catalogue in force may be Japanese).
const char* RefusalText(const control::RefusalTest& test) {
  using Text = char* common::MessageCatalogue::*;
  const Text texts[] = {&common::MessageCatalogue::MsgSuperFloppy, &common::MessageCatalogue::MsgPc98Disk,
                        &common::MessageCatalogue::MsgGptDisk, &common::MessageCatalogue::MsgNonIbmMbr,
                        &common::MessageCatalogue::MsgUnformatted};
  // The match is by address, not by wording: boxText points at a field of the catalogue in force,
  // and the same field is then read from the English one. A text outside the table is returned as
  // it stands.
  for (Text text : texts)
    if (test.boxText == &(common::Catalogue.*text)) return common::EnglishCatalogue.*text;
  return *test.boxText;
}

// A box text as part of a line: without its leading blanks and final dots.
std::string AsClause(const char* text) {
  std::string clause(text);
  // A text of blanks only gives npos here, so the erase empties it.
  clause.erase(0, clause.find_first_not_of(' '));
  while (!clause.empty() && clause.back() == '.') clause.pop_back();
  return clause;
}

}  // namespace

DriveListView ScannedDriveList(int operation) {
  DriveListView list;
  list.count = survey::DriveCount;
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    const survey::DriveSlot& s = survey::DriveTable[slot];
    list.states[size_t(slot)] = s.itemState;
    const control::RefusalTest* refusal =
        operation != 0 && s.driveNumber >= 0 ? control::FindRefusal(s.formatFlags) : nullptr;
    if (refusal != nullptr) list.refusal[size_t(slot)] = RefusalText(*refusal);
  }
  return list;
}

bool KeysToItem(const uint16_t* states, int count, int initial, int target, std::vector<uint16_t>& keys) {
  if (target < 0 || target >= count) return false;
  if (!Available(states, target)) {
    if (target != count - 1) return false;
    keys.push_back(pc::kKeyEnd);
    keys.push_back(pc::kKeyEnter);
    return true;
  }
  // The list starts on the first available item when its initial one is not.
  int current = initial;
  if (!Available(states, current))
    for (int i = 0; i < count; ++i)
      if (Available(states, i)) {
        current = i;
        break;
      }
  while (current != target) {
    // One Down passes over unavailable items and wraps at the end. With four items and item 2
    // unavailable, going from 1 to 3 takes one key, and from 3 to 1 takes two (0, then 1).
    do current = (current + 1) % count;
    while (!Available(states, current));
    keys.push_back(pc::kKeyDown);
  }
  keys.push_back(pc::kKeyEnter);
  return true;
}

bool PlanChangeKeys(const DriveListView& list, int slot, int operation, bool yes,
                    std::vector<uint16_t>& keys, std::string& error) {
  const std::string drive = DriveLabel(uint8_t(pc::kFirstDrive + slot));
  keys.clear();
  if (!KeysToItem(control::MenuStates, 8, 0, operation, keys)) {
    error = "--change: operation " + std::to_string(operation) + " cannot be chosen in the menu";
    return false;
  }
  // This test must come before KeysToItem, which would answer an unavailable last drive with End
  // and Enter instead of failing.
  if (slot >= list.count || !Available(list.states.data(), slot)) {
    error = "--change: " + drive + " cannot be chosen: the program lists it as not usable";
    return false;
  }
  if (list.refusal[size_t(slot)] != nullptr) {
    error = "--change: " + drive + " cannot be chosen: " + AsClause(list.refusal[size_t(slot)]);
    return false;
  }
  KeysToItem(list.states.data(), list.count, 0, slot, keys);
  if (yes && operation != 0) {
    keys.push_back(pc::KeystrokeOfChar('y'));
    keys.push_back(pc::KeystrokeOfChar('y'));
  }
  return true;
}

bool ChangeKeySource::NextKey(uint16_t& keystroke) {
  if (!started_) {
    started_ = true;
    std::string error;
    if (!PlanChangeKeys(ScannedDriveList(operation_), slot_, operation_, yes_, keys_, error)) {
      HostDiagnostic(error);
      pc::M().exitHandler(2);
    }
  }
  if (next_key_ < keys_.size()) {
    keystroke = keys_[next_key_++];
    return true;
  }
  return next_ != nullptr && next_->NextKey(keystroke);
}

}  // namespace host
