/*
 * Judges one edited profile value at a time and returns the text to save, a refusal, or an
 * accepted value with a note. CheckProfileValue trims the input and picks the rule by key; the
 * rules keep no state and write nothing. The tensor-parallel size and the ZE affinity mask limit
 * each other, so each is judged against the other's current value, which the caller supplies in
 * the facts. Accepted text can differ from what was typed, so callers must save the returned
 * value.
 */
#include "internal/installer/launch/profile_rules.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

#include "internal/installer/images/pull.hpp"
#include "internal/installer/launch/container.hpp"
#include "internal/installer/launch/profile_names.hpp"
#include "internal/installer/models/repo_id.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

constexpr std::string_view kContainerModelRoot = "/models";

// Blanks and control characters: what would split or break a profile line or
// a word of the launch line.
bool hasSpaceOrControl(std::string_view s) {
  // The unsigned type matters: with a signed char the bytes of a UTF-8 character would be negative
  // and count as control characters.
  for (unsigned char c : s) {
    if (c <= ' ' || c == 0x7f) return true;
  }
  return false;
}

// A decimal integer with an optional sign, within the 64-bit range.
std::optional<int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string number = (negative ? "-" : "") + std::string(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v, 10);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

ProfileValueCheck accept(std::string value, std::string note = "") {
  // The order is value, refusal, note; refuse() fills only the middle one.
  return {std::move(value), "", std::move(note)};
}

ProfileValueCheck refuse(std::string msg) { return {"", std::move(msg), ""}; }

std::string cards(int64_t n) { return std::to_string(n) + (n == 1 ? " card" : " cards"); }

// The tensor-parallel size beside the cards a mask makes visible: more is
// refused (the server cannot start), fewer is said.
ProfileValueCheck judgeTPAgainstMask(ProfileValueCheck tp, std::string_view mask) {
  const std::string m(sys::TrimSpace(mask));
  // A blank or malformed mask sets no limit here, so the size is accepted as it is.
  if (m.empty() || !isZEAffinityMask(m)) return tp;
  // Dereferenced without a test: tp must be an accepted size, whose Value was printed from a
  // parsed integer.
  const int64_t n = *parseInt(tp.Value);
  const auto count = static_cast<int64_t>(sys::Split(m, ",").size());
  // With the mask "0,1", size 4 is refused, size 2 passes silently and size 1 passes with a note
  // that one of the two cards is used.
  if (n > count) {
    return refuse("Tensor-parallel size " + tp.Value + " needs " + cards(n) +
                  ", but ZE affinity mask " + m + " makes " + cards(count) +
                  " visible. Change ZE_AFFINITY_MASK first, or choose a size of at most " +
                  std::to_string(count) + ".");
  }
  if (n < count) {
    tp.Note = "(tensor-parallel size " + tp.Value + " uses " + std::to_string(n) + " of the " +
              cards(count) + " that ZE affinity mask " + m + " makes visible)";
  }
  return tp;
}

ProfileValueCheck checkImage(std::string_view v) {
  if (v.empty()) return refuse("Image must not be empty.");
  if (hasSpaceOrControl(v)) return refuse("Image must not contain whitespace or control characters.");
  auto ref = ResolveImageRef("", v);
  if (!ref.ok()) return refuse(ref.error().message());
  std::string note;
  // The resolved reference is what gets saved, so the user is told when it differs from the typed
  // text.
  if (*ref != v) {
    note = "(a bare tag is taken as a tag of " + std::string(kDefaultImageRepository) + ")";
  }
  return accept(*ref, std::move(note));
}

ProfileValueCheck checkContainer(std::string_view v) {
  if (v.empty()) return refuse("Container name must not be empty.");
  if (hasSpaceOrControl(v)) {
    return refuse("Container name must not contain whitespace or control characters.");
  }
  if (!SafeContainerName(v)) {
    return refuse(
        "Container name must begin with \"vllm-\" and use only letters, digits, '.', '_', or "
        "'-': the start and the stop touch no other container.");
  }
  return accept(std::string(v));
}

ProfileValueCheck checkProfileName(std::string_view v) {
  const TypedProfileName typed = CheckTypedProfileName(v);
  // Tested before Refusal, which is also set for an empty name, so that this wording is the one
  // shown.
  if (typed.Name.empty()) {
    return refuse("Profile name must contain at least one letter, digit, '.', '_', or '-'.");
  }
  if (!typed.Refusal.empty()) return refuse(typed.Refusal);
  return accept(typed.Name, CleanedNameNote(typed, typed.Name));
}

}  // namespace

// Checks the form only: "0,,1" fails on its empty part and "0, 1" on its blank. Repeated or
// oversized numbers pass here and are left to CheckZEMask.
bool isZEAffinityMask(std::string_view text) {
  for (const auto& part : sys::Split(text, ",")) {
    if (part.empty()) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

ProfileValueCheck CheckZEMask(std::string_view raw, std::string_view tp_size) {
  const std::string v(sys::TrimSpace(raw));
  if (v.empty()) return refuse("ZE affinity mask must not be empty.");
  if (!isZEAffinityMask(v)) {
    return refuse(
        "ZE affinity mask must be a comma-separated list of device indices (e.g. 0 or 0,1).");
  }
  // Holds numbers and not texts, so "0,00" is caught as device 0 named twice.
  std::set<int64_t> seen;
  const auto devices = sys::Split(v, ",");
  for (const auto& d : devices) {
    const auto n = parseInt(d);
    // A number too long to be a device is no device either.
    if (!n) return refuse("ZE affinity mask names a device number that is too large: " + d + ".");
    if (!seen.insert(*n).second) {
      return refuse("ZE affinity mask " + v + " names device " + std::to_string(*n) +
                    " twice; list each card once.");
    }
  }
  const auto tp = parseInt(sys::TrimSpace(tp_size));
  const auto count = static_cast<int64_t>(devices.size());
  // Without a usable positive size there is nothing to compare with, and the mask stands on its
  // own.
  if (!tp || *tp <= 0) return accept(v);
  // The mirror of judgeTPAgainstMask: the mask "0,1" is refused at size 4 and gets a note at size
  // 1. To raise both, the mask has to be widened first; to lower both, the size goes first.
  if (count < *tp) {
    return refuse("ZE affinity mask " + v + " makes " + cards(count) +
                  " visible, but the tensor-parallel size is " + std::to_string(*tp) +
                  ". Lower TP_SIZE first, or list at least " + cards(*tp) + ".");
  }
  if (count > *tp) {
    return accept(v, "(the tensor-parallel size " + std::to_string(*tp) + " uses " +
                         std::to_string(*tp) + " of the " + cards(count) +
                         " this mask makes visible)");
  }
  return accept(v);
}

ProfileValueCheck CheckModelRepoId(std::string_view raw) {
  // The download's own rule: an id it would refuse is never written either.
  auto id = ValidateRepoID(raw);
  if (!id.ok()) return refuse(id.error().message());
  return accept(*id);
}

// Takes a host path below the model root or the container's own form, and returns the container's
// form for both. With the root "/srv/models", "/srv/models/qwen" leaves the folder "/qwen" and is
// written as "/models/qwen". Nothing here checks that the folder exists.
ProfileValueCheck CheckLocalModelPath(std::string_view raw, std::string_view model_root) {
  const std::string v(sys::TrimSpace(raw));
  const std::string root = sys::CleanPath(model_root);
  const std::string outside = "That path is not under the model root:\n  " +
                              (sys::TrimSpace(model_root).empty() ? std::string("(model root)")
                                                                  : root);
  if (v.empty() || v.front() != '/') {
    return refuse("Enter an absolute host path under the model root, or a /models/<model> path.");
  }
  const auto climbs = [](std::string_view path) {
    for (const auto& part : sys::Split(path, "/")) {
      // Only a whole part counts, so a folder named "a..b" is allowed.
      if (part == "..") return true;
    }
    return false;
  };
  std::string folder;
  // The added slash keeps a sibling such as "/models2/qwen" out of this branch.
  if (v == kContainerModelRoot || v.starts_with(std::string(kContainerModelRoot) + "/")) {
    // The container's form, never one that climbs out of the model root.
    if (climbs(v)) return refuse(outside);
    folder = sys::CleanPath(v).substr(kContainerModelRoot.size());
  } else {
    const std::string p = sys::CleanPath(v);
    // The closing slash stops "/srv/models2/x" from passing as below "/srv/models". A root of "/"
    // already ends in one, and a second would match no cleaned path.
    const std::string prefix = root == "/" ? "/" : root + "/";
    if (sys::TrimSpace(model_root).empty() || p.size() <= prefix.size() || !p.starts_with(prefix)) {
      return refuse(outside);
    }
    folder = "/" + p.substr(prefix.size());
  }
  // The model root itself is no model: the launch would not even take it
  // for a path.
  if (folder.empty() || folder == "/") {
    return refuse("Name a model folder below the model root: /models/<model>.");
  }
  std::string written = std::string(kContainerModelRoot) + folder;
  std::string note;
  if (written != v) note = "(written as " + written + ", the path the container sees)";
  return accept(std::move(written), std::move(note));
}

ProfileValueCheck CheckModelValue(std::string_view raw, std::string_view model_root) {
  const std::string v(sys::TrimSpace(raw));
  if (v.empty()) return refuse("Model must not be empty.");
  // Has to come before the split below, since CheckLocalModelPath does not itself look for blanks
  // inside a path.
  if (hasSpaceOrControl(v)) return refuse("Model must not contain whitespace or control characters.");
  // The leading slash alone decides, so a relative path such as "models/qwen" is judged as a
  // repository id.
  if (v.front() == '/') return CheckLocalModelPath(v, model_root);
  return CheckModelRepoId(v);
}

ProfileValueCheck CheckProfileValue(std::string_view key, std::string_view raw,
                                    const ProfileRuleFacts& facts) {
  const std::string v(sys::TrimSpace(raw));
  if (key == "PORT") {
    auto n = parseInt(v);
    if (!n || *n < 1 || *n > 65535) return refuse("Port must be an integer between 1 and 65535.");
    // Saved as the parsed number, so "+08000" is written as "8000".
    return accept(std::to_string(*n));
  }
  if (key == "IMAGE") return checkImage(v);
  if (key == "MODEL") return CheckModelValue(v, facts.ModelRoot);
  if (key == "TP_SIZE") {
    auto n = parseInt(v);
    if (!n || *n <= 0) return refuse("Tensor-parallel size must be a positive integer.");
    return judgeTPAgainstMask(accept(std::to_string(*n)), facts.ZEMask);
  }
  if (key == "PROFILE_NAME") return checkProfileName(v);
  if (key == "CONTAINER_NAME") return checkContainer(v);
  if (key == "ZE_AFFINITY_MASK") return CheckZEMask(v, facts.TPSize);
  // A key without a rule above is refused, so a new editable field needs its own branch here.
  return refuse("field " + sys::Quote(key) + " is not editable");
}

}  // namespace varnex::installer
