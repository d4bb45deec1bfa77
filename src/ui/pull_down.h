// The pull-down list: a framed list of items, one of them chosen with the cursor keys.
#pragma once
#include <cstdint>

namespace ui {

// ItemState bits.
constexpr uint16_t ItemUnavailable = 0x0001;  // drawn in the unavailable colour, skipped
constexpr uint16_t ItemMarked = 0x0002;       // drawn in the marked colour

// What PullDown returns for ESC (and for a list it only draws); a choice is an index >= 0.
constexpr int16_t kPullDownEsc = -1;

struct PullDownColoursRecord {
  uint8_t normal;
  uint8_t frame;
  uint8_t highlight;
  uint8_t caption;
  uint8_t unavailable;         // fixed 08h
  uint8_t marked;              // fixed 0Ch
  uint8_t unavailableCurrent;  // fixed 80h
};
extern PullDownColoursRecord PullDownColours;

// Sets the four colours a caller chooses; the other three stay fixed.
void SetPullDownColours(int16_t normal, int16_t frame, int16_t highlight, int16_t caption);
// The colours a run starts with.
void ResetPullDown();

// Draws count items (states[i] their ItemState) in a box below (column, row), the caption at
// column + 5 of row and the legend on the bottom edge ('_' leaves the frame showing), then reads
// keys: up and down move to the previous or next available item, wrapping around; End moves to
// the last item; Enter (or any key that is Enter once bit 5 is cleared) chooses the current
// item; ESC ends. Returns the index chosen, or:
//   kPullDownEsc                  ESC; an initialIndex below 0 (the list is drawn, no key is
//                                 read); count <= 0 (a "DEBUG: pulldown2" box waits for a key)
//   common::kResultUnableToSelect the only item is unavailable (no key is read)
// The first current item is initialIndex, or 0 when it is 25 or more or not below count, or the
// first available item when that one is unavailable.
int16_t PullDown(int16_t column, int16_t row, const char* const* items, const uint16_t* states,
                 const char* caption, const char* legend, int16_t count, int16_t initialIndex);

}  // namespace ui
