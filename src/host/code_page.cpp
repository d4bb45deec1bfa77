/*
 * Converts code page 437 and Shift-JIS bytes to Unicode characters and UTF-8 text. Code page 437
 * output is copied from a table of ready UTF-8 strings built on first use, while Shift-JIS pairs
 * go through iconv and their results are kept in a map. The decoder carries a lead byte from one
 * Append to the next, so a pair may be split between two buffers; Flush has to follow the last
 * buffer, or a lead byte still waiting there leaves no trace in the output.
 */
#include "host/code_page.h"

#include <iconv.h>

#include <array>
#include <unordered_map>

namespace host {

namespace {

// Code page 437, all 256 glyphs.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Stands in for a pair iconv cannot convert, a lead byte without its trail and a byte that can
// begin nothing.
constexpr char32_t kReplacement = 0xFFFD;

// The UTF-8 form of every byte in a stream.
struct Utf8Table {
  // The glyphs all lie below 0x10000 and need at most three bytes, so the zero fill always leaves
  // a terminating NUL.
  std::array<std::array<char, 5>, 256> glyphs{};
  Utf8Table() {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text;
      // These three keep their effect on the layout of the text. Other control bytes become
      // glyphs: 0x07 gives 0x2022, stored as E2 80 A2.
      if (byte == '\t' || byte == '\n' || byte == '\r')
        text = char(byte);
      else
        AppendUtf8(kCp437[byte], text);
      // copy() adds no NUL; the zeroed array supplies it.
      text.copy(glyphs[size_t(byte)].data(), text.size());
    }
  }
};

const Utf8Table& Utf8Glyphs() {
  // Built once, on the first call, even when threads race for it.
  static const Utf8Table table;
  return table;
}

// Shift-JIS pairs to characters through iconv (code page 932, else plain Shift-JIS), each
// pair converted once.
struct PairConverter {
  // The value iconv_open returns on failure, so it also means that no converter is available.
  iconv_t handle = reinterpret_cast<iconv_t>(-1);
  // Set at the first attempt, whether it succeeds or not, so a failed open is not repeated for
  // each new pair.
  bool opened = false;
  std::unordered_map<uint16_t, char32_t> cache;
};

PairConverter& Pairs() {
  static PairConverter converter;
  return converter;
}

}  // namespace

// Gives the glyph for control bytes too: 0x0A is 0x25D9 here but a newline from Cp437Glyph.
char32_t Cp437Char(uint8_t byte) { return kCp437[byte]; }

// The string belongs to the static table; callers must not free it.
const char* Cp437Glyph(uint8_t byte) { return Utf8Glyphs().glyphs[byte].data(); }

void AppendCp437AsUtf8(const char* bytes, size_t count, std::string& out) {
  const Utf8Table& table = Utf8Glyphs();
  // The cast matters where char is signed: 0x80 and above would otherwise be a negative index.
  for (size_t i = 0; i < count; ++i) out += table.glyphs[static_cast<uint8_t>(bytes[i])].data();
}

// Each continuation byte carries six bits, the highest first. 0x2551 takes the three-byte branch
// and becomes E2 95 91.
void AppendUtf8(char32_t code, std::string& text) {
  if (code < 0x80) {
    text.push_back(char(code));
  } else if (code < 0x800) {
    text.push_back(char(0xC0 | (code >> 6)));
    text.push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text.push_back(char(0xE0 | (code >> 12)));
    text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(char(0x80 | (code & 0x3F)));
  } else {
    text.push_back(char(0xF0 | (code >> 18)));
    text.push_back(char(0x80 | ((code >> 12) & 0x3F)));
    text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(char(0x80 | (code & 0x3F)));
  }
}

// The gap between the two ranges holds the half-width katakana, which are single bytes.
bool IsShiftJisLeadByte(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Overlaps ASCII letters and the lead bytes, so a byte's role is known only by decoding from the
// start of the text.
bool IsShiftJisTrailByte(uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

bool IsHalfWidthKatakana(uint8_t byte) { return byte >= 0xA1 && byte <= 0xDF; }

// The byte must satisfy IsHalfWidthKatakana; 0xB1 gives 0xFF71.
char32_t HalfWidthKatakana(uint8_t byte) { return char32_t(0xFF61 + (byte - 0xA1)); }

// The pair forms the cache key, lead byte high: 0x82 and 0xA0 make 0x82A0, which converts to
// U+3042.
char32_t ShiftJisPairChar(uint8_t lead, uint8_t trail) {
  PairConverter& p = Pairs();
  const uint16_t key = uint16_t((lead << 8) | trail);
  const auto found = p.cache.find(key);
  if (found != p.cache.end()) return found->second;
  if (!p.opened) {
    p.opened = true;
    // Naming the byte order keeps iconv from putting a byte order mark before the character.
    p.handle = iconv_open("UTF-32LE", "CP932");
    if (p.handle == reinterpret_cast<iconv_t>(-1)) p.handle = iconv_open("UTF-32LE", "SHIFT_JIS");
  }
  char32_t code = kReplacement;
  if (p.handle != reinterpret_cast<iconv_t>(-1)) {
    char input[2] = {char(lead), char(trail)};
    unsigned char output[8] = {};
    char* inPointer = input;
    char* outPointer = reinterpret_cast<char*>(output);
    size_t inLeft = sizeof input, outLeft = sizeof output;
    // Returns the converter to its initial state, so an earlier pair cannot affect this one.
    iconv(p.handle, nullptr, nullptr, nullptr, nullptr);
    // Accepts only a pair consumed whole that yields exactly one four-byte character; anything
    // else stays kReplacement.
    if (iconv(p.handle, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1) && inLeft == 0 &&
        outLeft == 4)
      code = char32_t(output[0] | (output[1] << 8) | (output[2] << 16) | (output[3] << 24));
  }
  // Failures are stored as well, so a bad pair is tried once.
  p.cache.emplace(key, code);
  return code;
}

void ShiftJisDecoder::Append(const char* bytes, size_t count, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    // A waiting lead byte is settled before this byte is looked at by itself: 0x81 followed by a
    // newline gives the replacement character, then the newline.
    if (lead_ >= 0) {
      const auto lead = uint8_t(lead_);
      lead_ = -1;
      if (IsShiftJisTrailByte(byte)) {
        AppendUtf8(ShiftJisPairChar(lead, byte), out);
        continue;
      }
      AppendUtf8(kReplacement, out);  // a lead byte without its trail; the byte stands on its own
    }
    if (byte < 0x80) {
      out += char(byte);
    } else if (IsHalfWidthKatakana(byte)) {
      AppendUtf8(HalfWidthKatakana(byte), out);
    } else if (IsShiftJisLeadByte(byte)) {
      // Nothing is output until the next byte or Flush decides what this one was.
      lead_ = byte;
    } else {
      // Reached by 0x80, 0xA0 and 0xFD to 0xFF.
      AppendUtf8(kReplacement, out);
    }
  }
}

// Clearing the lead byte makes a second call harmless and readies the decoder for new text.
void ShiftJisDecoder::Flush(std::string& out) {
  if (lead_ >= 0) AppendUtf8(kReplacement, out);
  lead_ = -1;
}

}  // namespace host
