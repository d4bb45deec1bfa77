#include "survey/classify.h"

namespace survey {

const uint8_t ProtectiveEntryA[16] = {};
const uint8_t ProtectiveEntryB[12] = {};

uint16_t ClassifySector0(const char** kindLabel) {
  *kindLabel = "MBR ";
  return FmtMbr;
}
int16_t FindPattern(const char*, int16_t) { return -1; }

}  // namespace survey
