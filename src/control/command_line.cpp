/*
 * Turns the command tail in the program segment prefix into switch states, then takes the two
 * start-up blocks from DOS. ParseCommandLine copies the tail into a local buffer because strtok_r
 * writes NULs into the text it splits, and hands each token with a switch character to TakeSwitch.
 * A request for the usage text ends the process before DOS is asked for memory.
 */
#include "control/command_line.h"

#include <cstring>

#include "common/console.h"
#include "common/messages.h"
#include "common/switches.h"
#include "pc/dos.h"

namespace control {

namespace {

constexpr uint16_t kPspTailOffset = 0x81;
constexpr uint16_t kPspSize = 256;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint32_t kStartupBlockSize = 16384;
constexpr char kSeparators[] = " ,";
constexpr int kExitUsage = 4;

bool IsSwitchCharacter(char c) { return c == '/' || c == '-' || c == '?'; }

// Sets the switch that a token names; true when the token asks for the usage text.
bool TakeSwitch(const char* token) {
  const char letter = token[1];
  switch (letter) {
    case 'S': case 's': common::StatusMode = true; break;
    case 'C': case 'c':
      common::DisplayMode = uint16_t(common::DisplayMode | common::CylinderDisplay);
      break;
    case 'Z': case 'z':
      common::DisplayMode = uint16_t(common::DisplayMode | common::BlockDisplay);
      break;
    default: break;
  }
  // The NUL test keeps token[2] inside the string for a token of one character. With /s? the
  // switch is set and the usage text is still asked for.
  return letter == '?' || (letter != '\0' && token[2] == '?');
}

}  // namespace

void CopyCommandTail(char* destination) {
  const uint8_t* psp = pc::ProgramSegmentPrefix();
  uint16_t from = kPspTailOffset;
  while (from < kPspSize && psp[from] == ' ') ++from;
  // A tail longer than the working copy is cut at 79 characters.
  size_t length = 0;
  while (from < kPspSize && psp[from] != kCarriageReturn && length < kCommandTailSize - 1)
    destination[length++] = char(psp[from++]);
  destination[length] = '\0';
}

pc::Far AllocateParagraphs(uint32_t size, uint16_t count) {
  // Rounds up to 16-byte paragraphs: 16384 bytes give 1024, 16385 give 1025. The product with
  // count is kept in 16 bits.
  uint16_t paragraphs = uint16_t(size / 16 + (size % 16 != 0 ? 1 : 0));
  paragraphs = uint16_t(paragraphs * count);
  uint16_t segment = 0;
  if (!pc::DosAllocate(paragraphs, segment)) return pc::Far{};
  return pc::Far{segment, 0};
}

int16_t ParseCommandLine() {
  char tail[kCommandTailSize];
  CopyCommandTail(tail);
  char* position = nullptr;
  char* token = strtok_r(tail, kSeparators, &position);

  common::ApplyJapaneseCatalogue();

  for (; token != nullptr; token = strtok_r(nullptr, kSeparators, &position)) {
    if (!IsSwitchCharacter(token[0])) continue;
    if (TakeSwitch(token)) {
      // LineBuffer must still hold the usage text here, so nothing may format into it earlier.
      common::DosPrint(common::LineBuffer);
      pc::DosExit(kExitUsage);
    }
  }

  common::WorkBlock = AllocateParagraphs(kStartupBlockSize, 1);
  common::ScreenSaveBuffer = AllocateParagraphs(kStartupBlockSize, 1);
  if (pc::IsNull(common::WorkBlock) || pc::IsNull(common::ScreenSaveBuffer)) return -1;
  return 0;
}

}  // namespace control
