/*
 * Answers three questions about container images: what Docker has installed, which tags a registry
 * offers, and whether each built-in recipe's image is present. The listing path runs docker, falls
 * back to sg and hands the raw text to a line parser; the tag path checks the base address, sends
 * one GET and parses the JSON body. Failures come back as text inside the result structs instead
 * of being thrown here. The functions keep no state between calls and can be called in any order.
 */
#include "internal/runtimeops/images.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "internal/installer/images/pull.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/process.hpp"
#include "internal/sys/runner.hpp"
#include "internal/sys/text.hpp"

namespace varnex::runtimeops {
namespace {

using namespace std::chrono_literals;

// Reaches only the client that NewHubTagDiscoverer builds; the fallback client in DiscoverTags is
// made without it.
constexpr auto kRegistryTimeout = 20s;

std::string Trimmed(std::string_view s) { return std::string(sys::TrimSpace(s)); }

// Both the direct run and the sg run take their arguments from here, so either one yields the
// column order that parseInstalledImages reads by position.
std::vector<std::string> ListingArgs() {
  return {"images", "--format", std::string(kInstalledImagesFormat)};
}

// The tags of a registry answer; an error text when it is not the expected
// shape (an object whose "results" lists objects with string "name" and
// "last_updated"; absent or null members read as empty).
sys::Result<std::vector<RemoteTag>> ParseHubTags(std::string_view body) {
  auto parsed = sys::ParseJson(body);
  if (!parsed.ok()) return parsed.error();
  const sys::Json& doc = *parsed;
  if (doc.is_null()) return std::vector<RemoteTag>{};
  if (!doc.is_object())
    return sys::Error("expected a JSON object, got " + std::string(doc.type_name()));
  auto results = doc.find("results");
  if (results == doc.end() || results->is_null()) return std::vector<RemoteTag>{};
  if (!results->is_array()) return sys::Error("\"results\" is not a list");

  std::vector<RemoteTag> tags;
  for (const auto& item : *results) {
    if (item.is_null()) continue;  // an empty entry has a blank name
    if (!item.is_object()) return sys::Error("a \"results\" entry is not an object");
    std::string name, updated;
    // Each key is paired with a pointer to its local, so both members follow the same rules. A
    // wrong type in one entry rejects the whole answer, including tags already collected.
    for (auto [key, out] : {std::pair{"name", &name}, std::pair{"last_updated", &updated}}) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) continue;
      if (!it->is_string()) return sys::Error(fmt::format("\"{}\" is not a string", key));
      *out = it->get<std::string>();
    }
    // Trimming must come before the comparison below: " latest " is stored as "latest" and
    // flagged, while "latest-b8" is not.
    name = Trimmed(name);
    if (name.empty()) continue;
    tags.push_back(RemoteTag{name, Trimmed(updated), name == "latest"});
  }
  return tags;
}

}  // namespace

ImageListResult ExecImageLister::ListInstalledImages(const sys::Context& ctx) const {
  auto out = captureDockerImages(ctx);
  if (!out.ok()) return {{}, Trimmed(out.error().message())};
  return {parseInstalledImages(*out), ""};
}

sys::Result<std::string> captureDockerImages(const sys::Context& ctx) {
  CapturedRun direct = runCapture(ctx, "docker", ListingArgs());
  // Success is judged by Err alone, so warnings that docker prints while exiting with 0 are
  // dropped and do not trigger the second run.
  if (direct.Err.empty()) return std::move(direct.Stdout);
  std::string err = combineRunErr(direct.Stderr, direct.Err);
  if (!sys::LookPath("sg").ok()) return sys::Error(err);

  // The user may reach Docker only through the docker group.
  std::vector<std::string> words = {"docker"};
  for (auto& a : ListingArgs()) words.push_back(std::move(a));
  // sg takes the command as one string for a shell, so each word is quoted; otherwise the tabs in
  // the format would split it into several arguments.
  CapturedRun group = runCapture(ctx, "sg", {"docker", "-c", installer::shellQuoteArgs(words)});
  if (group.Err.empty()) return std::move(group.Stdout);
  return sys::Error(combineRunErr(group.Stderr, group.Err));
}

CapturedRun runCapture(const sys::Context& ctx, const std::string& program,
                       const std::vector<std::string>& args) {
  sys::RunOptions opts;
  // A capped listing could lose images or end in the middle of a line, and the parser could not
  // tell.
  opts.cap = std::numeric_limits<size_t>::max();
  sys::CmdResult r = sys::RunCaptured(ctx, sys::CommandText(program, args), program, args, opts);
  return {std::move(r.Stdout), std::move(r.Stderr), r.Success ? "" : r.Err};
}

std::string combineRunErr(std::string_view stderrText, const std::string& err) {
  std::string trimmed = Trimmed(stderrText);
  return trimmed.empty() ? err : trimmed;
}

std::vector<InstalledImage> parseInstalledImages(std::string_view text) {
  std::vector<InstalledImage> out;
  for (const auto& raw : sys::Split(text, "\n")) {
    // Only the right end is cut here. Trimming the whole line would remove a leading tab and shift
    // the fields, so "\tno-ref\t1MB" would wrongly gain "no-ref" as its reference.
    std::string_view line = sys::TrimRight(raw, "\r");
    if (sys::TrimSpace(line).empty()) continue;
    auto fields = sys::Split(line, "\t");
    InstalledImage img;
    img.Ref = Trimmed(fields[0]);
    if (img.Ref.empty() || img.Ref == "<none>:<none>") continue;
    if (fields.size() > 1) img.ID = Trimmed(fields[1]);
    if (fields.size() > 2) img.Size = Trimmed(fields[2]);
    if (fields.size() > 3) img.Created = Trimmed(fields[3]);
    out.push_back(std::move(img));
  }
  return out;
}

std::vector<std::string> RecipeImageRefs() { return recipeImageRefs(installer::BuiltinRecipes()); }

std::vector<std::string> recipeImageRefs(const std::vector<installer::Recipe>& recipes) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : recipes) {
    for (const std::string* ref : {&r.Image, &r.EagerImage}) {
      std::string t = Trimmed(*ref);
      // The insert tests and records in one step. It copies the text into the set, which leaves t
      // free to be moved into the result.
      if (t.empty() || !seen.insert(t).second) continue;
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<InstalledImage> FilterRelevantImages(const std::vector<InstalledImage>& images,
                                                 const std::string& repo,
                                                 const std::vector<std::string>& recipeRefs) {
  std::set<std::string> refs;
  // isRelevantImageRef trims the reference it looks up but not the set, so the entries have to be
  // trimmed here.
  for (const auto& r : recipeRefs) refs.insert(Trimmed(r));
  std::vector<InstalledImage> kept;
  for (const auto& img : images) {
    if (isRelevantImageRef(img.Ref, repo, refs)) kept.push_back(img);
  }
  // Showing every image beats showing an empty list.
  if (kept.empty()) return images;
  return kept;
}

bool isRelevantImageRef(std::string_view ref, std::string_view repo,
                        const std::set<std::string>& recipeRefs) {
  std::string_view r = sys::TrimSpace(ref);
  if (r.empty()) return false;
  if (recipeRefs.count(std::string(r))) return true;
  // The last colon starts the tag, so "host:5000/app:1" gives the name "host:5000/app" and the
  // port stays in it.
  const size_t colon = r.rfind(':');
  std::string_view name = colon == std::string_view::npos ? r : r.substr(0, colon);
  // Without the emptiness test a blank repo would match a reference such as ":1", whose name part
  // is empty.
  if (!repo.empty() && name == repo) return true;
  return sys::Contains(name, "llm-scaler") || sys::Contains(name, "vllm");
}

TagDiscoveryResult HubTagDiscoverer::DiscoverTags(const sys::Context& ctx,
                                                  const std::string& repo) const {
  TagDiscoveryResult res;
  res.Repo = repo;
  std::string base = Trimmed(BaseURL);
  if (base.empty()) base = std::string(kPublicRegistryURL);
  // The check comes before the request is built, so a refused address causes no traffic.
  if (!sys::SecureOrLoopbackURL(base)) {
    res.Err = fmt::format(
        "registry address {} refused: it must be https (plain http only for a loopback host)",
        sys::Quote(base));
    return res;
  }

  sys::HttpRequest req;
  req.url = base + "/v2/repositories/" + repo + "/tags?page_size=100";
  // Lives only for this call, and the reference below may point at it, so neither may be kept
  // after the return.
  sys::HttpClient fallback;
  sys::HTTPDoer& client = Client ? *Client : fallback;
  auto resp = client.Do(ctx, req);
  if (!resp.ok()) {
    res.Err = "registry unreachable: " + resp.error().message();
    return res;
  }
  if (resp->status != 200) {
    res.Err = fmt::format("registry returned HTTP {} for {}", resp->status, repo);
    return res;
  }
  auto tags = ParseHubTags(resp->body);
  if (!tags.ok()) {
    res.Err = "could not parse registry response: " + tags.error().message();
    return res;
  }
  res.Tags = std::move(*tags);
  return res;
}

HubTagDiscoverer NewHubTagDiscoverer(const config::Getenv& getenv) {
  HubTagDiscoverer d;
  // The value is stored as read; trimming, the default address and the https check wait until
  // DiscoverTags.
  d.BaseURL = getenv ? getenv(kRegistryURLEnv) : "";
  d.Client = std::make_shared<sys::HttpClient>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kRegistryTimeout));
  return d;
}

std::vector<ImageStatusRow> RecipeImageStatuses(const sys::Context& ctx,
                                                const installer::ImageRunner* imageRunner,
                                                const installer::HWFacts& hw) {
  const std::string recommended = installer::RecommendedRecipeID(hw.Class);
  std::vector<ImageStatusRow> rows;
  for (const auto& r : installer::BuiltinRecipes()) {
    // The row starts as "unknown", which is what remains when there is no runner or the image is
    // blank.
    ImageStatusRow row{r.ID,           r.Label, r.Image,   r.EagerImage,
                       r.Quantization, r.DType, "unknown", r.ID == recommended};
    // Recipes are checked one after another under the same ctx, and answers are not remembered, so
    // two recipes with one image ask twice.
    if (imageRunner && !sys::TrimSpace(r.Image).empty()) {
      // Only Docker's own "No such image" makes a recipe's image missing;
      // a Docker that did not answer leaves the status unknown.
      const installer::ImagePresence presence =
          installer::CheckImagePresence(ctx, imageRunner, r.Image);
      if (presence.Present) {
        row.Status = "present";
      } else if (presence.Absent()) {
        row.Status = "missing";
      } else {
        row.Err = presence.Err;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace varnex::runtimeops
