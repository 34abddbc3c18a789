#pragma once

#include <string_view>

namespace varnex::installer {

/// The safe container-name rule: the name, taken as given, starts with
/// "vllm-", is longer than 5 characters and holds only ASCII letters, digits,
/// ".", "_" and "-". Only such containers may be touched.
bool SafeContainerName(std::string_view name);

}  // namespace varnex::installer
