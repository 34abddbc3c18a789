#pragma once

// The one rule of a Hugging Face repository id, the model hub's own: every
// route that downloads a model and every profile value that names one is
// judged by it, so a name the hub would refuse never becomes a folder, a
// record or a container's argument.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/sys/error.hpp"

namespace varnex::installer {

/// The most characters the owner or the name of a repository id may have.
inline constexpr size_t kRepoIDPartMax = 96;

/// The rule as a refusal states it.
inline constexpr std::string_view kRepoIDRule =
    "a repository id is owner/name, each part 1 to 96 letters, digits, \"-\", \"_\" and \".\", "
    "not starting or ending with \"-\" or \".\", without \"--\" or \"..\"";

/// The repository id `id` as it is used and recorded: trimmed of white
/// space around it, then exactly two parts around one "/", each of ASCII
/// letters, digits, "-", "_" and ".", not empty, at most kRepoIDPartMax
/// characters, not starting or ending with "-" or ".", holding no "--" and
/// no "..". Anything else is the error "invalid repository id %q: <what is
/// wrong> (<kRepoIDRule>)", %q the id as given.
sys::Result<std::string> ValidateRepoID(std::string_view id);

}  // namespace varnex::installer
