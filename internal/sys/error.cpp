/*
 * Builds errors from errno values and searches a chain of causes for one.
 */
#include "internal/sys/error.hpp"

#include <cctype>
#include <cstring>

namespace varnex::sys {

Error Error::FromErrno(int err, std::string_view op) {
  std::string text = std::strerror(err);
  // The platform capitalises its texts; messages here are lower-case phrases.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    // Only a lone leading capital is lowered: "No such file" becomes "no such file", while a text
    // opening with two capitals keeps its case.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  Error e(op.empty() ? text : std::string(op) + ": " + text);
  e.errno_ = err;
  return e;
}

bool Error::HasErrno(int err) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->errno_ == err) return true;
  }
  return false;
}

}  // namespace varnex::sys
