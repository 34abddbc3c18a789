/*
 * Wraps nlohmann's parser and serialiser so that malformed text becomes an Error and invalid UTF-8
 * does not throw.
 */
#include "internal/sys/json.hpp"

namespace varnex::sys {

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
}

std::string DumpJson(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varnex::sys
