#pragma once

// A token in the forms other programs print it: percent-encoded, inside a
// JSON string, as Unicode escapes.

#include <cstdio>
#include <string>
#include <string_view>

#include "internal/sys/json.hpp"

namespace varnex::installer::testing {

// `t` with every byte that is not an unreserved URL character as %XX;
// `every`: all bytes; `plus`: a blank as "+".
inline std::string PercentEncoded(std::string_view t, bool upper, bool every = false, bool plus = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : t) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plus && c == ' ') {
      out += '+';
    } else if (unreserved && !every) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// `t` as a JSON string's inside, written by the program's own writer.
inline std::string JsonInside(const std::string& t) {
  const std::string quoted = sys::DumpJson(sys::Json(t));
  return quoted.substr(1, quoted.size() - 2);
}

// `t` (ASCII) with every character as \uXXXX.
inline std::string AllUnicodeEscapes(std::string_view t) {
  std::string out;
  for (unsigned char c : t) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  }
  return out;
}

}  // namespace varnex::installer::testing
