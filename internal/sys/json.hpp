#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/sys/error.hpp"

namespace varnex::sys {

/// JSON values keep the order their members were written in.
using Json = nlohmann::ordered_json;

/// Parses JSON text without throwing; the error names what went wrong.
Result<Json> ParseJson(std::string_view text);

/// Serialises `j` compactly (or indented by `indent` blanks); invalid UTF-8 in
/// strings is replaced by U+FFFD instead of failing.
std::string DumpJson(const Json& j, int indent = -1);

}  // namespace varnex::sys
