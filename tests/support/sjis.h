// Test helper: the Shift-JIS (code page 932) bytes of a UTF-8 text, by the C library's iconv.
#pragma once
#include <iconv.h>

#include <string>

namespace testsupport {

inline std::string Sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == iconv_t(-1)) return "<no CP932 converter>";
  std::string in = utf8;
  std::string out(in.size() * 2 + 8, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == size_t(-1)) return "<not convertible>";
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace testsupport
