/*
 * Supplies the pull-down interface with starting colours only: setting colours changes nothing,
 * and both selectors return -1 without reading a key.
 */
#include "ui/pulldown2.h"

namespace ui {

PullDownColoursRecord PullDownColours = {0x0F, 0x09, 0x70, 0x0A, 0x08, 0x0C, 0x80};

void SetPullDownColours(int16_t, int16_t, int16_t, int16_t) {}
int16_t PullDown(int16_t, int16_t, const char* const*, const uint16_t*, const char*, const char*,
                 int16_t, int16_t) {
  return -1;
}
int16_t SelectDrive(int16_t) { return -1; }

}  // namespace ui
