/*
 * Turns two byte encodings into UTF-8: code page 437 by table, one byte at a time, and Shift-JIS
 * by a decoder that holds a lead byte until its trail byte comes. The decoder handles ASCII and
 * half-width katakana itself and gives only the pairs to iconv. Text may arrive through Append in
 * pieces of any size, and Flush has to follow the last one, or a lead byte left at the end goes
 * unreported. Shift-JIS input that cannot be decoded becomes U+FFFD.
 */
#include "host/text.h"

#include <iconv.h>

namespace host {

namespace {

// Indexed by the byte, with each entry a UTF-8 string. 09h, 0Ah and 0Dh stay control characters,
// so tabs and line ends survive the conversion, and 00h becomes a space.
const char* const kCp437[256] = {
    " ", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\x09", "\x0a", "\xe2\x99\x82", "\xe2\x99\x80", "\x0d", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    " ", "!", "\x22", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "\x3f",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\x5c", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};

const char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

bool IsLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
// Trail bytes overlap ASCII and the lead bytes, so only the byte before tells what one is.
bool IsTrailByte(uint8_t byte) { return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC); }

// Writes one to three bytes, so the code must be at most FFFFh. FF71h gives EFh BDh B1h.
void AppendCodePoint(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

}  // namespace

const char* Cp437Glyph(uint8_t byte) { return kCp437[byte]; }

void AppendCp437AsUtf8(const char* bytes, size_t count, std::string& out) {
  // The cast keeps bytes from 80h up from becoming negative indexes where char is signed.
  for (size_t i = 0; i < count; ++i) out += kCp437[static_cast<uint8_t>(bytes[i])];
}

ShiftJisDecoder::ShiftJisDecoder() {
  const iconv_t handle = iconv_open("UTF-8", "CP932");
  // iconv_open reports failure as -1; null is kept instead, and then every pair decodes to U+FFFD
  // while ASCII and katakana still work.
  iconv_ = handle == iconv_t(-1) ? nullptr : handle;
}

ShiftJisDecoder::~ShiftJisDecoder() {
  if (iconv_ != nullptr) iconv_close(iconv_t(iconv_));
}

void ShiftJisDecoder::Convert(const char* bytes, size_t count, std::string& out) {
  if (iconv_ == nullptr) {
    out += kReplacement;
    return;
  }
  char input[2] = {bytes[0], count > 1 ? bytes[1] : '\0'};
  char output[16];
  char* in = input;
  char* to = output;
  size_t inLeft = count, outLeft = sizeof output;
  // Puts the converter back in its initial state, so a pair that failed earlier cannot affect this
  // one.
  iconv(iconv_t(iconv_), nullptr, nullptr, nullptr, nullptr);
  // An error, unread input or no output all count as failure, and nothing partial is appended.
  if (iconv(iconv_t(iconv_), &in, &inLeft, &to, &outLeft) == size_t(-1) || inLeft != 0 || to == output)
    out += kReplacement;
  else
    out.append(output, size_t(to - output));
}

void ShiftJisDecoder::Append(const char* bytes, size_t count, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    // lead_ outlives the call, so a pair split between two calls still joins: 82h ending one and
    // A0h starting the next give one character.
    if (lead_ >= 0) {
      const char pair[2] = {char(lead_), char(byte)};
      lead_ = -1;
      if (IsTrailByte(byte)) {
        Convert(pair, 2, out);
        continue;
      }
      // 82h followed by 0Ah gives U+FFFD and then the line feed, which is not swallowed.
      out += kReplacement;  // a lead byte without its trail; the byte stands on its own
    }
    if (byte < 0x80) {
      out += char(byte);
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      // B1h gives FF61h + 10h = FF71h.
      AppendCodePoint(0xFF61u + (byte - 0xA1u), out);  // half-width katakana
    } else if (IsLeadByte(byte)) {
      lead_ = byte;
    } else {
      // Left are 80h, A0h and FDh to FFh, which neither stand alone nor start a pair.
      out += kReplacement;
    }
  }
}

void ShiftJisDecoder::Flush(std::string& out) {
  // A second Flush adds nothing, and the decoder can start on new text afterwards.
  if (lead_ >= 0) out += kReplacement;
  lead_ = -1;
}

}  // namespace host
