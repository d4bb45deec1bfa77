// What PutErrorLine makes of a text on standard error: cut at 79 columns, padded with blanks
// to 79, then CR LF.
#pragma once
#include <string>

namespace testsupport {

inline std::string ErrorLine(const std::string& text) {
  std::string line = text.substr(0, 79);
  line.resize(79, ' ');
  return line + "\r\n";
}

}  // namespace testsupport
