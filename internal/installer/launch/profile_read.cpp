#include "internal/installer/launch/profile_read.hpp"

#include <atomic>
#include <iterator>
#include <sstream>

#include "internal/installer/launch/snapshots.hpp"
#include "internal/installer/launch/token_mask.hpp"
#include "internal/probe/launch_snapshot.hpp"

namespace varnex::installer {
namespace {

std::atomic<ProfileReadHook> g_read_hook{nullptr};

void Reached(ProfileReadStep step, const std::string& path) {
  if (ProfileReadHook hook = g_read_hook.load(std::memory_order_relaxed)) hook(step, path);
}

sys::Error Outside(const std::string& path) {
  return sys::Error("refusing to read a profile outside the profile root: " + path);
}

}  // namespace

void SetProfileReadHook(ProfileReadHook hook) {
  g_read_hook.store(hook, std::memory_order_relaxed);
}

sys::Result<void> CheckOpenedProfile(int fd, const std::string& path, const std::string& root) {
  if (!profileWithinRoot(path, root).ok()) return Outside(path);
  auto opened = sys::DescriptorPath(fd);
  if (!opened.ok()) return Outside(path);
  if (!profileWithinRoot(*opened, sys::ResolveLinks(root)).ok()) return Outside(path);
  return sys::Ok();
}

sys::Result<ProfileEnv> readOpenedProfile(sys::InputFile& file, std::string* text) {
  // A control character in a value would cut or bend the launch line (a NUL
  // ends an argument of the command sent to tmux): such a profile is read as
  // no profile at all, its key named.
  constexpr probe::EnvControls kControls = probe::EnvControls::kRefuse;
  sys::Result<probe::EnvValues> values = probe::EnvValues{};
  if (text == nullptr) {
    values = probe::ParseLaunchEnv(file, kControls);
  } else {
    text->assign(std::istreambuf_iterator<char>(file.stream()), std::istreambuf_iterator<char>());
    if (file.read_error()) {
      text->clear();
      values = *file.read_error();
    } else {
      std::istringstream in(*text);
      values = probe::ParseLaunchEnv(in, kControls);
    }
  }
  if (!values.ok()) {
    return sys::Error("could not parse profile: " + values.error().message(), values.error());
  }
  // Whatever this process prints from now on hides the profile's tokens.
  RememberProfileTokens(*values);
  return std::move(*values);
}

ProfileInRoot LoadProfileInRoot(const std::string& path, const std::string& root, bool keep_text) {
  ProfileInRoot out;
  if (!profileWithinRoot(path, root).ok()) {
    out.Outside = true;
    out.Err = Outside(path).message();
    return out;
  }
  Reached(ProfileReadStep::kNamed, path);
  auto file = sys::InputFile::OpenWithoutWaiting(path);
  if (!file.ok()) {
    out.ReadErr = file.error().message();
    out.Err = "could not read profile: " + out.ReadErr;
    return out;
  }
  // Judged on the descriptor it is read from: a name changed after this
  // point no longer matters.
  if (auto inside = CheckOpenedProfile((*file)->fd(), path, root); !inside.ok()) {
    out.Outside = true;
    out.Err = inside.error().message();
    return out;
  }
  Reached(ProfileReadStep::kJudged, path);
  auto env = readOpenedProfile(**file, keep_text ? &out.Text : nullptr);
  if (!env.ok()) {
    if ((*file)->read_error()) out.ReadErr = (*file)->read_error()->message();
    out.Err = env.error().message();
    return out;
  }
  out.Env = std::move(*env);
  return out;
}

}  // namespace varnex::installer
