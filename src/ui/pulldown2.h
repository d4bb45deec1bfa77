// The pull-down list: the operation menu and the drive list.
#pragma once
#include <cstdint>

namespace ui {

// ItemState bits.
constexpr uint16_t ItemUnavailable = 0x0001;
constexpr uint16_t ItemMarked = 0x0002;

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

void SetPullDownColours(int16_t normal, int16_t frame, int16_t highlight, int16_t caption);
int16_t PullDown(int16_t column, int16_t row, const char* const* items, const uint16_t* states,
                 const char* caption, const char* legend, int16_t count, int16_t initialIndex);
int16_t SelectDrive(int16_t count);

}  // namespace ui
