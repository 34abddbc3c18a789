/*
 * Decides whether an image reference is well formed and specific enough to use, and where the
 * image it names has to come from. CheckImageRef cuts a reference into digest, tag, registry host
 * and path, and hands each piece to a small checker that knows only its own syntax.
 * ClassifyImageAcquisition sorts a reference into one of three sources, and AcquireRemediation
 * turns that source into advice for the user. Nothing here contacts Docker or a registry, and the
 * functions share no state, so they work on the text alone.
 */
#include "internal/installer/images/imageref.hpp"

#include "internal/installer/images/tuned.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Written as plain ranges because std::isalnum depends on the locale, while a reference must be
// judged the same everywhere.
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isAlnum(char c) { return isLowerAlnum(c) || (c >= 'A' && c <= 'Z'); }

bool isWordChar(char c) { return isAlnum(c) || c == '_'; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One part of a repository path: lower-case letters and digits, runs of
// them joined by one ".", one or two "_", or any number of "-".
bool pathComponentOK(std::string_view s) {
  if (s.empty() || !isLowerAlnum(s.front()) || !isLowerAlnum(s.back())) return false;
  // The loop has no step of its own because a separator may be longer than one character; each
  // branch moves `i` itself.
  for (size_t i = 0; i < s.size();) {
    if (isLowerAlnum(s[i])) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (s[i] == '_') {
      if (j < s.size() && s[j] == '_') ++j;
    } else if (s[i] == '-') {
      while (j < s.size() && s[j] == '-') ++j;
    } else if (s[i] != '.') {
      return false;
    }
    // A letter or digit must follow each separator. "a__b" passes; "a___b" fails because the third
    // "_" stands where the letter should be, and "a.-b" fails in the same way.
    if (j >= s.size() || !isLowerAlnum(s[j])) return false;
    i = j;
  }
  return true;
}

// A registry host: dot-separated parts of letters, digits and inner "-",
// then an optional ":" and port number.
bool registryOK(std::string_view d) {
  // The first ":" splits off the port, so a second one would land in the port and fail its digit
  // test.
  if (auto colon = d.find(':'); colon != std::string_view::npos) {
    const std::string_view port = d.substr(colon + 1);
    if (port.empty()) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    d = d.substr(0, colon);
  }
  for (const auto& part : sys::Split(d, ".")) {
    if (part.empty() || !isAlnum(part.front()) || !isAlnum(part.back())) return false;
    for (char c : part) {
      if (!isAlnum(c) && c != '-') return false;
    }
  }
  return true;
}

// A tag: a letter, digit or "_", then up to 127 of those, "." and "-".
bool tagOK(std::string_view t) {
  if (t.empty() || t.size() > 128 || !isWordChar(t.front())) return false;
  for (char c : t) {
    if (!isWordChar(c) && c != '.' && c != '-') return false;
  }
  return true;
}

// A digest: an algorithm (letters and digits, parts joined by "+", ".",
// "_" or "-", each part beginning with a letter), ":" and at least 32
// hexadecimal digits, exactly 64 for sha256.
bool digestOK(std::string_view d) {
  const auto colon = d.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view algorithm = d.substr(0, colon);
  const std::string_view hex = d.substr(colon + 1);
  // True at the start and after each separator, so it refuses a leading separator, two in a row
  // and a part that begins with a digit. "sha256" passes because its digits come after a letter.
  bool part_start = true;
  for (char c : algorithm) {
    if (c == '+' || c == '.' || c == '_' || c == '-') {
      if (part_start) return false;
      part_start = true;
      continue;
    }
    if (part_start ? !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) : !isAlnum(c)) {
      return false;
    }
    part_start = false;
  }
  // Catches what the loop cannot see: an empty algorithm, or one that ends in a separator, as in
  // "sha256+:".
  if (algorithm.empty() || part_start) return false;
  if (hex.size() < 32 || (algorithm == "sha256" && hex.size() != 64)) return false;
  for (char c : hex) {
    if (!isHex(c)) return false;
  }
  return true;
}

bool hasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

sys::Error notValid(std::string_view ref, std::string_view rule) {
  return sys::Error("image reference " + sys::Quote(ref) + " is not valid: " + std::string(rule));
}

}  // namespace

// The order of the steps matters. The digest goes first, then the tag, then the host, since each
// cut relies on the one before. The two policy refusals come last, so a malformed reference is
// told which syntax rule it breaks. The first failure is the one returned.
sys::Result<void> CheckImageRef(std::string_view ref) {
  if (ref.empty()) return sys::Error("image reference is empty");
  if (!sys::AllOf(ref, "-./:_@")) {
    return sys::Error("image reference contains disallowed characters");
  }
  std::string_view name = ref;
  std::string_view digest;
  bool has_digest = false;
  // A digest contains a ":" of its own. Were it still attached, the search for the last ":" below
  // would take the hexadecimal digits for a tag.
  if (auto at = ref.find('@'); at != std::string_view::npos) {
    name = ref.substr(0, at);
    digest = ref.substr(at + 1);
    has_digest = true;
  }
  std::string_view tag;
  bool has_tag = false;
  // A ":" begins a tag only after the last "/". In "localhost:5000/app" it belongs to the port and
  // there is no tag; in "localhost:5000/app:1.0" the tag is "1.0".
  if (auto colon = name.rfind(':'); colon != std::string_view::npos &&
                                    (name.rfind('/') == std::string_view::npos ||
                                     colon > name.rfind('/'))) {
    tag = name.substr(colon + 1);
    name = name.substr(0, colon);
    has_tag = true;
  }
  // Measured after tag and digest are cut off, but with the registry host still included.
  if (name.size() > 255) {
    return notValid(ref, "the repository name holds at most 255 characters");
  }
  // The first part names a registry when a path follows and it looks like a
  // host, as Docker reads it.
  std::string_view path = name;
  if (auto slash = name.find('/'); slash != std::string_view::npos) {
    const std::string_view first = name.substr(0, slash);
    // In "intel/llm-scaler-vllm" the first part has no ".", ":" or capital and stays in the path.
    // A capital points to a host, since path parts must be lower case.
    if (first.find_first_of(".:") != std::string_view::npos || first == "localhost" ||
        hasUpper(first)) {
      if (!registryOK(first)) {
        return notValid(ref,
                        "the registry host is letters, digits and \"-\" in parts joined by "
                        "\".\", with an optional \":\" and port number");
      }
      path = name.substr(slash + 1);
    }
  }
  for (const auto& part : sys::Split(path, "/")) {
    if (!pathComponentOK(part)) {
      return notValid(ref,
                      "each part of the repository name is lower-case letters and digits, "
                      "joined by \".\", \"_\", \"__\" or \"-\"");
    }
  }
  if (has_tag && !tagOK(tag)) {
    return notValid(ref,
                    "a tag begins with a letter, digit or \"_\" and holds at most 128 letters, "
                    "digits, \"_\", \".\" and \"-\"");
  }
  if (has_digest && !digestOK(digest)) {
    return notValid(ref,
                    "a digest is an algorithm, \":\" and at least 32 hexadecimal digits (64 for "
                    "sha256)");
  }
  // "latest" is refused even when a digest follows it.
  if (has_tag && tag == "latest") return sys::Error(std::string(kLatestRefusal));
  // A digest alone is enough, as it names one exact image without a tag.
  if (!has_tag && !has_digest) return sys::Error(std::string(kUntaggedRefusal));
  return sys::Ok();
}

bool IsLocalImageRef(std::string_view ref) { return sys::TrimSpace(ref).starts_with("local/"); }

ImageAcquisitionSource ClassifyImageAcquisition(std::string_view ref) {
  ref = sys::TrimSpace(ref);
  // Tuned tags live under "local/" as well, so they are tested first.
  if (IsR2TunedImageTag(ref)) return kAcquireTunedR2;
  if (IsLocalImageRef(ref)) return kAcquireLocalOnly;
  return kAcquireFromRegistry;
}

std::string AcquireRemediation(std::string_view ref) {
  switch (ClassifyImageAcquisition(ref)) {
    case kAcquireTunedR2:
      return "Check for Varnex update under Installer / Setup; the tuned image is installed "
             "from Cloudflare R2, never pulled.";
    case kAcquireLocalOnly:
      return LocalImageNotPullableMsg(sys::TrimSpace(ref));
    case kAcquireFromRegistry:
      // Leaves the switch for the pull command below, so the function has a return on every path.
      break;
  }
  return ManualPullCommand(ref);
}

std::string LocalImageNotPullableMsg(std::string_view ref) {
  return "image " + std::string(ref) +
         " is a local-only tag (local/*) and cannot be pulled from a registry; build or load it "
         "locally before launch";
}

// Only builds the text to show; nothing is run here.
std::string ManualPullCommand(std::string_view ref) { return "docker pull " + std::string(ref); }

// Compares whole words with exact case: "fp8_e5m2 awq" gives "0" for "fp8". A blank list means
// that no answer was obtained and gives "unknown", which callers must not treat as "0".
std::string quantSupport(std::string_view list, std::string_view method) {
  if (sys::TrimSpace(list).empty()) return "unknown";
  for (const auto& word : sys::Fields(list)) {
    if (word == method) return "1";
  }
  return "0";
}

}  // namespace varnex::installer
