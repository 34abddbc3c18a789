/*
 * Turns typed or derived text into a name a profile can be saved under, and gathers the names the
 * generated-profiles folder already holds. Typed and derived names go through the same character
 * filter. The scan lists the folder, reads each profile through the profile-root check and fills a
 * TakenNames, whose queries then work from memory alone. That makes it a picture of one moment: a
 * profile written later is not in it.
 */
#include "internal/installer/launch/profile_names.hpp"

#include <sys/stat.h>

#include "internal/installer/launch/profile_read.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

std::string SanitizeProfileToken(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Tested byte by byte, so each byte of a multi-byte UTF-8 character is dropped. A slash goes
    // too, and a name therefore cannot add a folder to the path built from it: "Qwen3/8B" becomes
    // "Qwen38B".
    if (static_cast<unsigned char>(c) < 0x80 && sys::AllOf(std::string_view(&c, 1), "._-")) {
      out += c;
    }
  }
  return out;
}

TypedProfileName CheckTypedProfileName(std::string_view raw) {
  TypedProfileName out;
  const std::string_view typed = sys::TrimSpace(raw);
  out.Name = SanitizeProfileToken(typed);
  // Compared with the trimmed text, so outer blanks alone are no change: " qwen " gives "qwen"
  // unchanged, "my qwen" gives "myqwen" changed.
  out.Changed = out.Name != typed;
  // Must stay the first test, because front() on an empty string is undefined. The later refusals
  // leave Name filled for the caller to show.
  if (out.Name.empty()) {
    out.Refusal = std::string(kUnusableProfileName);
  } else if (out.Name.front() == '.') {
    out.Refusal = "A profile name must not begin with \".\": " + out.Name +
                  " would be a hidden file. Choose a different name.";
  } else if (out.Name.size() > kMaxProfileNameChars) {
    out.Refusal = "A profile name holds at most " + std::to_string(kMaxProfileNameChars) +
                  " characters; this one has " + std::to_string(out.Name.size()) +
                  ". Choose a shorter name.";
  }
  return out;
}

std::string CleanedNameNote(const TypedProfileName& typed, std::string_view saved) {
  if (!typed.Changed || typed.Name.empty()) return "";
  return "(saved as " + std::string(saved) + ": only letters, digits, '.', '_' and '-' are kept)";
}

std::string DerivedProfileName(std::string_view name, std::string_view suffix) {
  std::string base = SanitizeProfileToken(sys::TrimSpace(name));
  // With "_copy" 59 characters of the name stay. The comparison guards the unsigned subtraction,
  // which would wrap to a huge room for a suffix longer than the limit.
  const size_t room =
      kMaxProfileNameChars > suffix.size() ? kMaxProfileNameChars - suffix.size() : 0;
  if (base.size() > room) base.resize(room);
  return base + std::string(suffix);
}

sys::Result<std::vector<std::string>> profileFileNames(const std::string& dir) {
  auto names = sys::ListDir(dir);
  if (!names.ok()) return names.error();
  std::vector<std::string> out;
  for (auto& name : *names) {
    if (!name.ends_with(".env")) continue;
    // An entry whose lstat fails is kept, so its name still counts as taken.
    struct stat st {};
    // The entry's own type: a link to a folder is not a folder here.
    if (::lstat(sys::JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::string TakenNames::NameHolder(std::string_view name) const {
  const std::string lower = sys::ToLower(sys::TrimSpace(name));
  if (lower.empty()) return "";
  if (auto it = Names.find(lower); it != Names.end()) return it->second;
  return "";
}

bool TakenNames::Free(std::string_view name, std::string_view container) const {
  const std::string lower = sys::ToLower(name);
  // The container is compared exactly, while the name ignores case; neither is trimmed here.
  return Names.count(lower) == 0 && Files.count(lower + ".env") == 0 &&
         Containers.count(std::string(container)) == 0;
}

TakenNames ScanTakenNames(const Paths& paths, std::string_view except) {
  TakenNames taken;
  const std::string dir = paths.GeneratedProfilesDir();
  auto names = profileFileNames(dir);
  if (!names.ok()) return taken;
  const std::string skipped = except.empty() ? std::string() : sys::CleanPath(except);
  for (const auto& name : *names) {
    const std::string path = sys::JoinPath(dir, name);
    if (!skipped.empty() && sys::CleanPath(path) == skipped) continue;
    taken.Files.insert(sys::ToLower(name));
    // emplace keeps the first holder. If a.env has PROFILE_NAME "b" and b.env exists too, "b"
    // stays with a.env. Cutting four characters is sound because profileFileNames lets through
    // only names ending in ".env".
    taken.Names.emplace(sys::ToLower(name.substr(0, name.size() - 4)), name);
    // A link that leads out of the profile folder takes its name, but what
    // it leads to is not read.
    const ProfileInRoot read = LoadProfileInRoot(path, paths.ProfilesDir());
    if (!read.Env) continue;
    if (auto it = read.Env->find("PROFILE_NAME"); it != read.Env->end()) {
      const std::string shown = sys::ToLower(sys::TrimSpace(it->second));
      if (!shown.empty()) taken.Names.emplace(shown, name);
    }
    if (auto it = read.Env->find("CONTAINER_NAME"); it != read.Env->end()) {
      std::string container(sys::TrimSpace(it->second));
      if (!container.empty()) taken.Containers.insert(std::move(container));
    }
  }
  return taken;
}

}  // namespace varnex::installer
