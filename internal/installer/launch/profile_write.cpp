#include "internal/installer/launch/profile_write.hpp"

#include <sstream>

#include "internal/probe/launch_snapshot.hpp"
#include "internal/sys/kv.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

sys::Result<probe::EnvValues> Read(std::string_view text) {
  std::istringstream in{std::string(text)};
  return probe::ParseLaunchEnv(in, probe::EnvControls::kRefuse);
}

// The line feed of the text's last line: "\r\n" when it ended in one, else
// "\n" (also for a text without any).
std::string_view LineEnd(std::string_view text) {
  const size_t nl = text.rfind('\n');
  if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
  return "\n";
}

std::string SetOne(std::string_view text, const ProfileValue& v) {
  const std::string line = v.Key + "=\"" + v.Value + "\"";
  std::vector<std::string> lines = sys::Split(text, "\n");
  std::vector<size_t> taken;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto kv = sys::ParseEnvLine(lines[i]); kv && kv->Key == v.Key) taken.push_back(i);
  }
  if (taken.empty()) {
    const std::string_view end = LineEnd(text);
    std::string out(text);
    if (out.empty() || !out.ends_with('\n')) out += end;
    return out + line + std::string(end);
  }
  // The reader takes the last of them: that line gets the value, and the
  // earlier ones, read over by it, go, so that no dead value stays behind to
  // look like the one in effect.
  std::string& last = lines[taken.back()];
  last = last.ends_with('\r') ? line + "\r" : line;
  for (size_t n = taken.size() - 1; n-- > 0;) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(taken[n]));
  }
  return sys::Join(lines, "\n");
}

bool KeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string profileValueRefusal(std::string_view key, std::string_view value) {
  bool plain = !key.empty();
  for (char c : key) plain = plain && KeyChar(c);
  if (!plain) return "profile key " + sys::Quote(key) + " cannot be written";
  if (auto c = sys::FirstValueControl(value)) {
    return "the value of " + sys::Quote(key) + " holds the control character " + sys::QuoteRune(*c);
  }
  // KEY, "=", two quotes and the line feed.
  if (key.size() + value.size() + 4 >= sys::kMaxKVLine) {
    return "the value of " + sys::Quote(key) + " is too long for a profile line";
  }
  return "";
}

sys::Result<std::string> SetProfileValues(std::string_view text,
                                          const std::vector<ProfileValue>& values) {
  auto before = Read(text);
  if (!before.ok()) return before.error();
  probe::EnvValues want = std::move(*before);
  std::string out(text);
  for (const auto& v : values) {
    if (std::string why = profileValueRefusal(v.Key, v.Value); !why.empty()) {
      return sys::Error(why);
    }
    out = SetOne(out, v);
    want[v.Key] = v.Value;
  }
  // What is saved is what is read: checked on the text itself.
  auto after = Read(out);
  if (!after.ok() || *after != want) {
    return sys::Error("the profile would not read back as written");
  }
  return out;
}

}  // namespace varnex::installer
