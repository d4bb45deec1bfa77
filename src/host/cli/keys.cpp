/*
 * Turns a text of white-space separated words into 16-bit keystrokes. ParseKeys cuts out the
 * words, and ParseWord tries each as a single character, a table name, a function key and a raw
 * hexadecimal value, in that order. Keys that precede a bad word have already been appended to the
 * caller's vector when ParseKeys returns false.
 */
#include "host/cli/keys.h"

#include <cctype>

#include "pc/keyboard.h"

namespace host {

namespace {

struct NamedKey {
  const char* name;
  uint16_t keystroke;
};

const NamedKey kNamedKeys[] = {
    {"up", pc::kKeyUp},       {"down", pc::kKeyDown},     {"left", pc::kKeyLeft},
    {"right", pc::kKeyRight}, {"home", pc::kKeyHome},     {"end", pc::kKeyEnd},
    {"pgup", pc::kKeyPageUp}, {"pgdn", pc::kKeyPageDown}, {"ins", pc::kKeyInsert},
    {"del", pc::kKeyDelete},  {"enter", pc::kKeyEnter},   {"esc", pc::kKeyEsc},
    {"space", pc::kKeySpace}, {"tab", pc::kKeyTab},       {"bksp", pc::kKeyBackspace},
};

std::string Lower(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Lower-case letters suffice, because ParseWord passes digits from the lowered word.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseWord(std::string_view word, uint16_t& keystroke) {
  // A single character is decided here with its case kept, so f is the letter and not the start of
  // a function key.
  if (word.size() == 1) {
    const auto c = static_cast<unsigned char>(word[0]);
    if (c < 0x21 || c > 0x7E) return false;
    keystroke = pc::KeystrokeOfChar(c);
    return true;
  }
  const std::string lower = Lower(word);
  for (const NamedKey& key : kNamedKeys)
    if (lower == key.name) {
      keystroke = key.keystroke;
      return true;
    }
  // The first digit may not be 0, so f1 and f12 pass while f01 and f13 fail.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < lower.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(lower[i]))) return false;
      n = n * 10 + (lower[i] - '0');
    }
    if (lower[1] == '0' || n < 1 || n > 12) return false;
    keystroke = pc::KeyF(n);
    return true;
  }
  // At most four digits follow 0x, so the value fits in 16 bits: 0x3B00 gives 15104.
  if (lower.size() >= 3 && lower.size() <= 6 && lower[0] == '0' && lower[1] == 'x') {
    uint32_t value = 0;
    for (size_t i = 2; i < lower.size(); ++i) {
      const int digit = HexValue(lower[i]);
      if (digit < 0) return false;
      value = value * 16 + uint32_t(digit);
    }
    keystroke = uint16_t(value);
    return true;
  }
  return false;
}

}  // namespace

bool ParseKeys(std::string_view text, std::vector<uint16_t>& keys, std::string& error) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // Trailing white space leaves an empty word, which ends the text without an error.
    if (at == start) break;
    const std::string_view word = text.substr(start, at - start);
    uint16_t keystroke = 0;
    if (!ParseWord(word, keystroke)) {
      error = "unknown key '" + std::string(word) + "' in --keys";
      return false;
    }
    keys.push_back(keystroke);
  }
  return true;
}

}  // namespace host
