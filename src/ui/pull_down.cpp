#include "ui/pull_down.h"

#include <cstring>

#include "common/results.h"
#include "ui/box.h"
#include "ui/screen.h"

namespace ui {

namespace {
constexpr PullDownColoursRecord kStartColours = {0x0F, 0x09, 0x70, 0x0A, 0x08, 0x0C, 0x80};
}  // namespace

PullDownColoursRecord PullDownColours = kStartColours;

void ResetPullDown() { PullDownColours = kStartColours; }

namespace {

constexpr int16_t kMaxInitialIndex = 25;

const char kNoItemsText[] = "DEBUG: pulldown2: No list items. (n=0) Hit any key to continue.";

bool Unavailable(const uint16_t* states, int16_t index) {
  return (states[index] & ItemUnavailable) != 0;
}

uint8_t RestingColour(uint16_t state) {
  if ((state & ItemUnavailable) != 0) return PullDownColours.unavailable;
  if ((state & ItemMarked) != 0) return PullDownColours.marked;
  return PullDownColours.normal;
}

// The nearest available item from `from` stepping by `step`, or -1 when there is none up to
// the end of the list in that direction.
int16_t FindAvailable(const uint16_t* states, int16_t count, int16_t from, int16_t step) {
  for (int16_t i = from; i >= 0 && i < count; i = int16_t(i + step))
    if (!Unavailable(states, i)) return i;
  return -1;
}

void DrawItem(int16_t column, int16_t row, const char* const* items, int16_t index,
              uint8_t attribute) {
  WriteStringAt(int16_t(column + 1), int16_t(row + 1 + index), attribute, items[index]);
}

}  // namespace

void SetPullDownColours(int16_t normal, int16_t frame, int16_t highlight, int16_t caption) {
  PullDownColours.normal = uint8_t(normal);
  PullDownColours.frame = uint8_t(frame);
  PullDownColours.highlight = uint8_t(highlight);
  PullDownColours.caption = uint8_t(caption);
}

namespace {

// The list without items: a box with the diagnostic text, which waits for a key.
int16_t ShowNoItems(int16_t column, int16_t row) {
  const int16_t length = int16_t(std::strlen(kNoItemsText));
  DrawBox(int16_t(column + 1), int16_t(row + 1), length, 1, PullDownColours.frame,
          PullDownColours.normal);
  WriteStringAt(int16_t(column + 1), int16_t(row + 1), PullDownColours.normal, kNoItemsText);
  ReadKey();
  return kPullDownEsc;
}

int16_t LongestItem(const char* const* items, int16_t count) {
  int16_t width = 0;
  for (int16_t i = 0; i < count; ++i) {
    const int16_t length = int16_t(std::strlen(items[i]));
    if (length > width) width = length;
  }
  return width;
}

// The box, its caption, every item in its resting colour, and the legend under the box
// (its '_' characters leave their cells as they are).
void DrawList(int16_t column, int16_t row, const char* const* items, const uint16_t* states,
              const char* caption, const char* legend, int16_t count, int16_t height) {
  DrawBox(int16_t(column + 1), int16_t(row + 1), LongestItem(items, count), height,
          PullDownColours.frame, PullDownColours.normal);
  WriteStringAt(int16_t(column + 5), row, PullDownColours.caption, caption);
  for (int16_t i = 0; i < count; ++i) DrawItem(column, row, items, i, RestingColour(states[i]));
  const int16_t legendRow = int16_t(row + height + 1);
  for (int16_t j = 0; legend[j] != 0; ++j) {
    if (legend[j] == '_') continue;
    const char piece[2] = {legend[j], 0};
    WriteStringAt(int16_t(column + 1 + j), legendRow, PullDownColours.frame, piece);
  }
}

// The item a cursor key moves to: up and down to the next available item, round the list;
// End to the last item, available or not.
int16_t MoveIndex(uint16_t key, const uint16_t* states, int16_t count, int16_t index) {
  int16_t next = -1;
  if (key == KeyUp) {
    next = FindAvailable(states, count, int16_t(index - 1), -1);
    if (next < 0) next = FindAvailable(states, count, int16_t(count - 1), -1);
  } else if (key == KeyDown) {
    next = FindAvailable(states, count, int16_t(index + 1), 1);
    if (next < 0) next = FindAvailable(states, count, 0, 1);
  } else if (key == KeyEnd) {
    next = int16_t(count - 1);
  }
  return next >= 0 ? next : index;
}

}  // namespace

int16_t PullDown(int16_t column, int16_t row, const char* const* items, const uint16_t* states,
                 const char* caption, const char* legend, int16_t count, int16_t initialIndex) {
  int16_t index = initialIndex;
  bool drawOnly = false;
  if (index >= kMaxInitialIndex) index = 0;
  if (index < 0) {
    drawOnly = true;
    index = 0;
  }
  if (count <= 0) return ShowNoItems(column, row);
  // Never look past the caller's arrays, whatever index it passes.
  if (index >= count) index = 0;
  if (Unavailable(states, index)) {
    const int16_t first = FindAvailable(states, count, 0, 1);
    if (first >= 0) index = first;
  }

  const int16_t height = count > 4 ? count : int16_t(4);
  DrawList(column, row, items, states, caption, legend, count, height);
  if (drawOnly) return kPullDownEsc;

  DrawItem(column, row, items, index, PullDownColours.highlight);
  if (count == 1 && Unavailable(states, 0)) return common::kResultUnableToSelect;

  for (;;) {
    uint16_t key = uint16_t(ReadKey() & 0xFF);
    DrawItem(column, row, items, index, RestingColour(states[index]));
    if (key == KeyEsc) return kPullDownEsc;
    if (key == KeyUp || key == KeyDown || key == KeyEnd)
      index = MoveIndex(key, states, count, index);
    else key = uint16_t(key & 0xDF);
    DrawItem(column, row, items, index,
             Unavailable(states, index) ? PullDownColours.unavailableCurrent
                                        : PullDownColours.highlight);
    if (key == KeyEnter) return index;
  }
}

}  // namespace ui
