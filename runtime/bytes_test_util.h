// The one way the tests show bytes in a failure message: printable ASCII as
// it is, CR, LF and the backslash as \r, \n and \\, every other byte as \xNN,
// so that two texts that differ only in invisible bytes show the difference.
#pragma once
#include <cstdio>
#include <string>

namespace kvrtest {

inline std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace kvrtest
