/*
 * Turns characters into BIOS keystrokes and serves keyboard reads. A read is recorded and counted
 * and the streams are flushed, then the machine's key queue is tried, next its key source, and ESC
 * comes back when neither has a key.
 */
#include "pc/keyboard.h"

#include <cctype>

#include "pc/machine.h"
#include "pc/streams.h"

namespace pc {

uint16_t KeystrokeOfChar(uint8_t character) {
  // Scan codes of the US layout, by key; shifted characters share their key's code.
  static const char* const kRows[] = {
      "1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static const char* const kShifted[] = {
      "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  static const uint8_t kFirstScan[] = {0x02, 0x10, 0x1E, 0x2B};
  switch (character) {
    case '\r': return kKeyEnter;
    case 0x1B: return kKeyEsc;
    case ' ': return kKeySpace;
    case '\t': return kKeyTab;
    case '\b': return kKeyBackspace;
    default: break;
  }
  // The index within a row is added to that row's first scan code: 'S' is at index 1 of row 2, so
  // 0x1E + 1 gives 0x1F53.
  for (int row = 0; row < 4; ++row)
    for (int i = 0; kRows[row][i] != 0; ++i)
      if (kRows[row][i] == char(character) || kShifted[row][i] == char(character))
        return uint16_t(((kFirstScan[row] + i) << 8) | character);
  return character;  // no key of its own: character code only
}

uint16_t KeyboardRead() {
  Machine& m = M();
  Record({0x16, 0x0000, 0, 0, 0});
  ++m.keyReads;
  FlushStreams();
  // The hook runs before the queue is looked at, so a key it queues is returned by this same read.
  if (m.beforeKeyRead) m.beforeKeyRead();
  if (!m.keys.empty()) {
    const uint16_t key = m.keys.front();
    m.keys.pop_front();
    return key;
  }
  uint16_t key = 0;
  if (m.keySource != nullptr && m.keySource->NextKey(key)) return key;
  return kKeyEsc;
}

}  // namespace pc
