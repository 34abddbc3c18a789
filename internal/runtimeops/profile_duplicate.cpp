/*
 * Copies the active profile into a new file of the generated-profiles folder, under a profile name
 * and container name that are not taken. PlanDuplicateProfile collects the taken names and judges
 * the source, and ResolveDuplicateNames turns a typed name into free ones from that plan alone, so
 * both can serve a preview without writing. DuplicateProfile takes the state lock, reads the
 * source, runs those two steps afresh, checks their outcome and then writes. Refusals come back as
 * text in the result, and the folder is created only once every name check has passed.
 */
#include "internal/runtimeops/profile_duplicate.hpp"

#include "internal/installer/launch/profile_write.hpp"
#include "internal/installer/models/profilegen.hpp"
#include "internal/installer/state/oplock.hpp"
#include "internal/runtimeops/active_profile.hpp"
#include "internal/runtimeops/profile_files.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

// The highest numeric suffix the name resolution tries.
constexpr int kMaxNameSuffix = 1000;

// Shared by the plan and the copy, so both refuse a missing marker in the same words.
constexpr std::string_view kNoActive =
    "No active profile selected. Select or create a profile first.";
// Reported when the suffixes run out, which the resolution itself does not signal.
constexpr std::string_view kNoFreeName =
    "Could not find a free profile name or container name. Choose a different name.";

std::string Suffixed(const std::string& base, int n) { return base + "-" + std::to_string(n); }

// Wrote keeps its default of false, so a caller can test either field.
DuplicateResult Failed(std::string err) {
  DuplicateResult r;
  r.Err = std::move(err);
  return r;
}

}  // namespace

// The taken names are filled in before the active profile is judged, so a refused plan still
// carries them. Each refusal returns early with Loaded false and the source fields empty.
DuplicatePlan PlanDuplicateProfile(const std::string& home) {
  const installer::Paths paths = installer::Resolve(home);
  DuplicatePlan plan;
  plan.GeneratedDir = paths.GeneratedProfilesDir();
  plan.MarkerPath = paths.CurrentProfile();
  plan.ActiveState = "none";
  TakenNames taken = scanGeneratedProfiles(paths);
  plan.existingFiles = std::move(taken.Files);
  plan.existingContainers = std::move(taken.Containers);
  plan.existingNames = std::move(taken.Names);

  const ActiveProfile active = ReadActiveProfile(paths);
  plan.ActivePath = active.Path;
  switch (active.Outcome) {
    case ProfileRead::kNoMarker:
      plan.RefusalMsg = std::string(kNoActive);
      return plan;
    case ProfileRead::kMissingFile:
      plan.ActiveState = "missing";
      plan.RefusalMsg = "The active profile file is missing:\n" + active.Path;
      return plan;
    // Outside selects the reader's own error text, because the path alone would not explain that
    // refusal.
    case ProfileRead::kUnparsable:
      plan.ActiveState = "found";
      plan.RefusalMsg = active.Outside ? "The active profile could not be read:\n" + active.Err
                                       : "The active profile could not be parsed:\n" + active.Path;
      return plan;
    case ProfileRead::kInvalid:
      plan.ActiveState = "found";
      plan.RefusalMsg =
          "The active profile is invalid (required launch keys missing):\n" + active.Path;
      return plan;
    case ProfileRead::kValid:
      break;
  }
  plan.ActiveState = "found";
  plan.Loaded = true;
  plan.ProfileName = std::string(sys::TrimSpace(active.Get("PROFILE_NAME")));
  if (plan.ProfileName.empty()) {
    plan.ProfileName = sys::BaseName(active.Path);
    // Drops the four characters of ".env", so "b.env" gives "b"; a file name without that ending
    // is kept whole.
    if (plan.ProfileName.ends_with(".env")) plan.ProfileName.resize(plan.ProfileName.size() - 4);
  }
  plan.Model = active.Get("MODEL");
  plan.Image = active.Get("IMAGE");
  plan.Port = active.Get("PORT");
  plan.TPSize = active.Get("TP_SIZE");
  plan.ZEAffinity = active.Get("ZE_AFFINITY_MASK");
  plan.Container = active.Get("CONTAINER_NAME");
  return plan;
}

// Resolves the profile name first, because the container name is built from the result. With
// "test" taken and "test-2" free, the raw name "test" gives "test-2", "test-2.env" and, if that is
// free too, "vllm-test-2".
DuplicateNames ResolveDuplicateNames(const std::string& raw_name, const DuplicatePlan& plan) {
  DuplicateNames out;
  const std::string name = installer::SanitizeProfileToken(sys::TrimSpace(raw_name));
  if (name.empty()) {
    out.Unusable = true;
    return out;
  }
  // Taken as another profile's file or as a name another profile goes by:
  // two profiles never show under one name.
  auto file_taken = [&](const std::string& n) {
    // Both lookups use lower case, so "Test" collides with an existing "test.env".
    return plan.existingFiles.count(sys::ToLower(n + ".env")) > 0 ||
           plan.existingNames.count(sys::ToLower(n)) > 0;
  };
  out.Name = name;
  if (file_taken(name)) {
    // Counting starts at 2 because the plain name stands for the first. If the loop finds nothing,
    // Name stays the taken plain one and Suffixed stays false.
    for (int n = 2; n <= kMaxNameSuffix; ++n) {
      if (!file_taken(Suffixed(name, n))) {
        out.Name = Suffixed(name, n);
        out.Suffixed = true;
        break;
      }
    }
  }
  // Built from the resolved name, so it already carries that name's suffix. Its own suffix comes
  // on top: if "vllm-test-2" is taken, the next candidate is "vllm-test-2-2".
  const std::string base = installer::SanitizeProfileToken("vllm-" + out.Name);
  out.Container = base;
  // Unlike profile names, container names are compared with their case kept.
  if (plan.existingContainers.count(base) > 0) {
    for (int n = 2; n <= kMaxNameSuffix; ++n) {
      // Sanitized before the lookup, so the string checked is exactly the one that is kept.
      const std::string candidate = installer::SanitizeProfileToken(Suffixed(base, n));
      if (plan.existingContainers.count(candidate) == 0) {
        out.Container = candidate;
        out.Suffixed = true;
        break;
      }
    }
  }
  out.FileName = out.Name + ".env";
  out.Path = sys::JoinPath(plan.GeneratedDir, out.FileName);
  return out;
}

sys::Result<std::string> rewriteIdentity(const std::string& content,
                                         const std::string& profile_name,
                                         const std::string& container_name) {
  // The copy's names go where the reader takes them from: a later line of the
  // source's own container name never outlives the rewrite.
  auto out = installer::SetProfileValues(
      content, {{"PROFILE_NAME", profile_name}, {"CONTAINER_NAME", container_name}});
  if (!out.ok()) return out.error();
  // Adds a line feed only when the text does not already end in one.
  if (out->empty() || !out->ends_with('\n')) *out += '\n';
  return out;
}

DuplicateResult DuplicateProfile(const std::string& home, const std::string& raw_name) {
  const installer::Paths paths = installer::Resolve(home);
  // Taken before the first read, so the source, the name scan and the write all come after it.
  auto lock = installer::LockOperation(paths.StateRoot, installer::kStateLock, "profile duplicate");
  if (!lock.ok()) return Failed(lock.error().message());
  // The copy is made of the very bytes that were judged and validated, read
  // once from the profile folder.
  const ActiveProfile active = ReadActiveProfile(paths, /*keep_text=*/true);
  if (active.Outcome == ProfileRead::kNoMarker) return Failed(std::string(kNoActive));
  if (active.Outcome == ProfileRead::kMissingFile) {
    return Failed("The active profile file is missing: " + active.Path);
  }
  // Tested ahead of the kUnparsable outcome, which an outside profile can also carry; in the other
  // order the reader's error would be lost behind the general parse message.
  if (active.Outside) return Failed("The active profile could not be read: " + active.Err);
  if (!active.ReadErr.empty()) {
    return Failed("The active profile could not be read: " + active.ReadErr);
  }
  if (active.Outcome == ProfileRead::kUnparsable) {
    return Failed("The active profile could not be parsed: " + active.Path);
  }
  if (active.Outcome == ProfileRead::kInvalid) {
    return Failed("The active profile is invalid (required launch keys missing): " + active.Path);
  }

  // Planned again here instead of accepting a caller's plan, since names may have been taken after
  // a preview was shown.
  const DuplicatePlan plan = PlanDuplicateProfile(home);
  const DuplicateNames names = ResolveDuplicateNames(raw_name, plan);
  if (names.Unusable) return Failed(std::string(kUnusableProfileName));
  // A name the listings would never show (a hidden file), or longer than a
  // name input takes, is refused.
  if (const TypedProfileName typed = CheckTypedProfileName(raw_name); !typed.Refusal.empty()) {
    return Failed(typed.Refusal);
  }
  // Catches the exhausted case: with "test" and "test-2" to "test-1000" all taken, the resolution
  // hands back plain "test", which is found here and refused.
  if (plan.existingFiles.count(sys::ToLower(names.FileName)) > 0 ||
      plan.existingNames.count(sys::ToLower(names.Name)) > 0 ||
      plan.existingContainers.count(names.Container) > 0) {
    return Failed(std::string(kNoFreeName));
  }
  auto text = rewriteIdentity(active.Text, names.Name, names.Container);
  if (!text.ok()) return Failed("Could not write the new profile: " + text.error().message());
  if (auto made = sys::MkdirAll(plan.GeneratedDir, 0755); !made.ok()) {
    return Failed("Could not create the generated-profiles directory: " + made.error().message());
  }
  // Exclusive: a file that appeared since the plan is never replaced, and a
  // write or close that fails takes the new file away again.
  if (auto wrote = sys::CreateExclusive(names.Path, *text, 0644); !wrote.ok()) {
    return Failed("Could not write the new profile: " + wrote.error().message());
  }
  // Model, image and port come from the same read as the copied text, not from the plan's second
  // read, so they describe what was written.
  DuplicateResult r;
  r.Wrote = true;
  r.ProfilePath = names.Path;
  r.ProfileName = names.Name;
  r.Container = names.Container;
  r.Model = active.Get("MODEL");
  r.Image = active.Get("IMAGE");
  r.Port = active.Get("PORT");
  return r;
}

}  // namespace varnex::runtimeops
