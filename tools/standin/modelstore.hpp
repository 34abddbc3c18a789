#pragma once

#include <string>

namespace standin {

/// Plays one of the model store's container scripts (removal of a model, of
/// an empty model root, ownership repair, token check, size estimate,
/// download) the way the script would, on the container's /models or
/// /parent. Returns the exit status, or -1 when `script` is none of them.
int ModelStoreScript(const std::string& script);

}  // namespace standin
