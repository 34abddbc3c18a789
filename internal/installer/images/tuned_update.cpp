/*
 * Builds the answer of the tuned-image check by filling one TunedUpdatePlan step by step and
 * letting classify() turn its fields into State and Status. GatherTunedUpdatePlan settles the tag
 * first, because the manifest may replace it, and only then asks Docker, reads the cache entry and
 * lists older images, all by that tag. RecheckLatestTunedImage renews just the tag and cache
 * fields of an existing plan and classifies again. Failures do not end the check: they are kept as
 * text in Err, DockerErr or OldImagesErr. The tag lookup goes through ImageRunner, the listings
 * through Runner.
 */
#include "internal/installer/images/tuned_update.hpp"

#include <set>

#include "internal/installer/images/image_cache.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/runners/docker_route.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/probe/probe_share.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

// The first matching rule returns, so order matters: the hash comparison at the end may rely on a
// fetched manifest and a present tag. Without the manifest the state is unavailable, whatever
// Docker or the cache said.
void TunedUpdatePlan::classify() {
  if (!ManifestFetched) {
    State = kTunedUnavailable;
    Status = LatestPresent
                 ? "Latest tag is present, but the Cloudflare manifest could not be checked."
                 : "";
    return;
  }
  // inspectImagePresence leaves DockerErr empty when Docker itself said the tag is absent, so a
  // text here is what separates "not known" from "missing".
  if (!LatestPresent && !DockerErr.empty()) {
    // Docker did not answer: an absent tag is not known, and an install
    // would end at a docker load that cannot run either.
    State = kTunedUnknown;
    Status = "Docker could not be asked whether the latest tuned image is installed.";
    return;
  }
  if (!LatestPresent) {
    State = kTunedMissing;
    Status = "Latest tuned image is not installed.";
    return;
  }
  const std::string_view cached = sys::TrimSpace(CachedSHA256);
  // A cache value of blanks only counts as no hash and ends as present-unverified, not as a
  // mismatch.
  if (!cached.empty()) {
    // Letter case and surrounding blanks do not count: " AB12" in the cache matches "ab12 " in the
    // manifest.
    if (sys::EqualFold(cached, sys::TrimSpace(Manifest.Archive.SHA256))) {
      State = kTunedCurrent;
      Status = "Your tuned runtime image is current.";
    } else {
      State = kTunedMismatch;
      Status = "Latest tag is present, but local cache does not match the current archive hash.";
    }
    return;
  }
  State = kTunedPresentUnverified;
  Status = "Latest tag is present, but local cache cannot verify archive hash.";
}

TunedUpdatePlan GatherTunedUpdatePlan(const sys::Context& ctx, const std::string& home,
                                      const Runner* runner, const ImageRunner* images,
                                      sys::HTTPDoer* http,
                                      const std::optional<std::string>& tunedImageURL) {
  TunedUpdatePlan plan;
  const std::vector<std::string> tags = R2TunedImageTags();
  if (tags.empty()) {
    // Returning before classify() leaves State empty, which sets this case apart from
    // "unavailable".
    plan.Err = "no current R2 tuned image is configured";
    return plan;
  }
  plan.LatestTag = tags[0];
  // The download host, Docker's answer on the tag and its listings each get
  // a share of the time: a host that hangs must not leave Docker none and
  // have the check say Docker did not answer.
  const auto share = probe::probeShare(ctx, 3, std::chrono::milliseconds(0));
  // A string passed in wins even when it is empty; only nullopt falls back to the setting from the
  // environment.
  auto base = TunedImageBaseURL(tunedImageURL ? *tunedImageURL : TunedImageURLSetting());
  if (!base.ok()) {
    // The check goes on after this: ManifestFetched stays false, so classify() will say
    // unavailable, but presence, cache and older images are still filled in.
    plan.Err = base.error().message();
  } else {
    // Built from row 0's tag, before the manifest can put another one in LatestTag.
    plan.ManifestURL = R2ManifestURLForImage(plan.LatestTag, *base).first;
    const probe::ProbeTime fetch(ctx, share);
    auto m = FetchR2Manifest(fetch.ctx(), http, plan.ManifestURL);
    if (!m.ok()) {
      plan.Err = m.error().message();
    } else {
      plan.Manifest = std::move(*m);
      plan.ManifestFetched = true;
      const std::string_view expected = sys::TrimSpace(plan.Manifest.Docker.ExpectedLocalTag);
      // Everything below looks up this tag, so the replacement must come before the Docker and
      // cache steps. A blank expected tag keeps row 0's.
      if (!expected.empty()) plan.LatestTag = std::string(expected);
    }
  }
  const probe::ProbeTime tag(ctx, share);
  std::tie(plan.LatestPresent, plan.LocalImageID) =
      inspectImagePresence(tag.ctx(), images, plan.LatestTag, &plan.DockerErr);
  const Paths paths = ResolveForHome(home);
  plan.CachePath = ImageCacheFilePath(paths, plan.LatestTag);
  // Read whether or not the tag is present. A hash left from a removed image does no harm, since
  // classify() reports missing before it looks at the hash.
  plan.CachedSHA256 = ReadImageCacheR2ArchiveSHA(paths, plan.LatestTag);
  const probe::ProbeTime old(ctx, share);
  plan.OldImages = discoverOldTunedImages(old.ctx(), runner, plan.LatestTag,
                                          images != nullptr && images->DockerAnsweredDirectly(),
                                          &plan.OldImagesErr, &plan.OldImagesViaGroup);
  plan.classify();
  return plan;
}

// The plan is taken by value, so the caller's own copy keeps the earlier findings while this one
// is changed and returned.
TunedUpdatePlan RecheckLatestTunedImage(const sys::Context& ctx, const std::string& home,
                                        const ImageRunner* images, TunedUpdatePlan plan,
                                        bool confirmedPresent) {
  if (confirmedPresent) {
    plan.LatestPresent = true;
    // An error text from the earlier lookup would contradict the tag the caller has just seen.
    plan.DockerErr.clear();
  } else {
    std::tie(plan.LatestPresent, plan.LocalImageID) =
        inspectImagePresence(ctx, images, plan.LatestTag, &plan.DockerErr);
  }
  // The install recorded the tag trimmed.
  const std::string tag(sys::TrimSpace(plan.LatestTag));
  const Paths paths = ResolveForHome(home);
  plan.CachePath = ImageCacheFilePath(paths, tag);
  plan.CachedSHA256 = ReadImageCacheR2ArchiveSHA(paths, tag);
  // Each branch of classify() sets both State and Status, so nothing of the earlier verdict
  // remains.
  plan.classify();
  return plan;
}

// Tries the metadata form first, for the id, and falls back to a plain inspect that can only tell
// presence. A false result alone does not mean absent: the caller has to look at dockerErr too.
std::pair<bool, std::string> inspectImagePresence(const sys::Context& ctx,
                                                  const ImageRunner* images, std::string_view tag,
                                                  std::string* dockerErr) {
  // Cleared before the early returns, so a reused string never carries an old error out.
  if (dockerErr != nullptr) dockerErr->clear();
  const std::string t(sys::TrimSpace(tag));
  if (images == nullptr || t.empty()) return {false, ""};
  sys::CmdResult meta = images->Run(
      ctx, "docker", {"image", "inspect", t, "--format", std::string(kImageMetadataFormat)});
  if (meta.Success) {
    std::string_view out = sys::TrimSpace(meta.Stdout);
    // The id is the part before the first tab: "sha256:0123\t2026\t1" gives "sha256:0123". Without
    // a tab, find returns npos and the whole output is taken.
    return {true, std::string(sys::TrimSpace(out.substr(0, out.find('\t'))))};
  }
  // Docker's own answer for an absent tag ("Error: No such image: <tag>", or
  // "Error response from daemon: No such image: ..."); any other failure,
  // such as a format this docker cannot fill, is asked once more plainly.
  if (saysNoSuchImage(meta)) return {false, ""};
  sys::CmdResult plain = images->Run(ctx, "docker", {"image", "inspect", t});
  if (!plain.Success && !saysNoSuchImage(plain) && dockerErr != nullptr) {
    *dockerErr = dockerFailureText(plain);
  }
  return {plain.Success, ""};
}

std::vector<TunedOldImage> discoverOldTunedImages(const sys::Context& ctx, const Runner* runner,
                                                  std::string_view latest, bool dockerAnswered,
                                                  std::string* listErr, bool* viaGroup) {
  std::vector<TunedOldImage> out;
  std::string ignored;
  std::string& err = listErr != nullptr ? *listErr : ignored;
  err.clear();
  bool no_group = false;
  bool& via_group = viaGroup != nullptr ? *viaGroup : no_group;
  via_group = false;
  if (runner == nullptr) return out;
  if (auto found = runner->Look("docker"); !found.ok()) {
    err = found.error().message();
    return out;
  }
  if (!dockerAnswered) {
    const DockerAccess docker = ProbeDockerAccess(ctx, *runner);
    if (!docker.Reachable) {
      err = docker.Err;
      return out;
    }
    via_group = docker.ViaGroup;
  }

  std::set<std::string> installed;
  sys::CmdResult images =
      RunDockerVia(ctx, *runner, via_group, {"images", "--format", std::string(kImageListFormat)});
  if (!images.Success) {
    err = dockerFailureText(images);
    return out;
  }
  for (auto& ref : parseDockerImageRefs(images.Stdout)) installed.insert(std::move(ref));
  // Without the containers no image can be said to be free of them.
  std::set<std::string> in_use;
  sys::CmdResult ps = RunDockerVia(ctx, *runner, via_group,
                                   {"ps", "-a", "--format", std::string(kContainerListFormat)});
  if (!ps.Success) {
    err = dockerFailureText(ps);
    return out;
  }
  for (const auto& row : parseDockerPSRows(ps.Stdout)) {
    // The listing includes stopped containers; only a row whose state is "running", in any letter
    // case, blocks its image.
    if (sys::EqualFold(row.state, "running")) in_use.insert(row.image);
  }
  // The latest tag may come from a manifest with blanks around it; the
  // current image is never offered as old.
  const std::string_view current = sys::TrimSpace(latest);
  // Walking the known tags, not Docker's rows, fixes the order of the result and keeps unrelated
  // images out of it.
  for (const auto& tag : AllowedTunedImageTags()) {
    if (tag == current || !installed.count(tag)) continue;
    if (in_use.count(tag)) {
      out.push_back({tag, false, true, "Skipped: image is used by a running container."});
    } else {
      out.push_back({tag, true, false, "older Varnex-tuned image"});
    }
  }
  return out;
}

std::vector<std::string> parseDockerImageRefs(std::string_view out) {
  std::vector<std::string> refs;
  for (const auto& line : sys::Split(out, "\n")) {
    std::string_view l = sys::TrimSpace(line);
    if (l.empty()) continue;
    // A line without a bar is taken whole, as find then returns npos.
    std::string_view ref = sys::TrimSpace(l.substr(0, l.find('|')));
    if (ref.empty() || ref == "<none>:<none>") continue;
    refs.emplace_back(ref);
  }
  return refs;
}

std::vector<dockerPSRow> parseDockerPSRows(std::string_view out) {
  std::vector<dockerPSRow> rows;
  for (const auto& line : sys::Split(out, "\n")) {
    auto parts = sys::Split(line, "|");
    // This also drops blank lines, and "short|row|x" with its three parts.
    if (parts.size() < 4) continue;
    rows.push_back({std::string(sys::TrimSpace(parts[0])), std::string(sys::TrimSpace(parts[1])),
                    std::string(sys::TrimSpace(parts[2])), std::string(sys::TrimSpace(parts[3]))});
  }
  return rows;
}

}  // namespace varnex::installer
