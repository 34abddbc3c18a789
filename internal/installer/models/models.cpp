/*
 * Maps a model source to its folder under the model root, and checks, lists, measures and approves
 * for deletion the folders found there. ModelSlug gives the folder name, LocalModelPath the path,
 * and GatherModelCheck adds who holds the folder. ScanLocalModels tests each folder for protection
 * before it reads, probes or walks it; validateModelDir repeats that test on resolved paths and
 * only returns a path, removing nothing itself. Many results carry their failure as text in a
 * field, so callers must look at that field before they use the rest.
 */
#include "internal/installer/models/models.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "internal/installer/hostfacts/recipe.hpp"
#include "internal/installer/models/model_marks.hpp"
#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/mounts.hpp"
#include "internal/sys/text.hpp"
#include "internal/sys/user.hpp"

namespace varnex::installer {
namespace {

// A row holds only labels, notes and the name of a recipe. Source, revision, image, quantization
// and card count come from the recipe, so they are changed there and not here.
struct KnownRow {
  const char* ID;
  const char* Label;
  const char* RecipeID;
  const char* HardwareNote;
  const char* RuntimeNote;
};

// The size must follow the number of rows: too many rows don't compile, but too few leave rows of
// null pointers at the end, which KnownWorkingModels would read.
constexpr std::array<KnownRow, 7> kKnownWorking = {{
    {"qwen36-27b-fp8", "Qwen3.6 27B FP8", "dual-b70-qwen36-27b-fp8", "dual B70, TP=2, 262k context",
     "Qwen3.6 27B FP8 vision/tools on 31B FP8CT mmtools runtime/image family"},
    {"qwen36-35b-a3b-fp8", "Qwen3.6 35B A3B FP8", "dual-b70-qwen36-35b-fp8", "dual B70, TP=2",
     "Qwen3.6 FP8 tuned runtime/image family"},
    {"qwen36-35b-a3b-int4", "Qwen3.6 35B A3B INT4", "single-b70-qwen36-35b-int4",
     "single or dual B70 INT4", "Qwen INT4 recipe/image family"},
    {"gemma4-31b-fp8-block", "Gemma4 31B FP8 block / compressed-tensors",
     "dual-b70-gemma4-31b-fp8ct-mmtools", "dual B70",
     "Gemma4 31B FP8 compressed-tensors MMTools runtime/image family"},
    {"single-b70-gemma4-31b-int4", "Single B70 Gemma4 31B INT4", "single-b70-gemma4-31b-int4",
     "single B70, TP=1, 131k context", "AutoRound INT4, bfloat16, Gemma4 tools template"},
    {"dual-b70-gemma4-31b-int4", "Dual B70 Gemma4 31B INT4", "dual-b70-gemma4-31b-int4",
     "dual B70, TP=2, 262k context", "AutoRound INT4, bfloat16, Gemma4 tools template"},
    {"gemma4-26b-a4b", "Gemma4 26B A4B", "dual-b70-gemma4-26b-mmtools-fp8", "dual B70",
     "Gemma4 26B A4B MMTools FP8 runtime/image family"},
}};

constexpr std::string_view kSlugChars = "._-";

// Any one of these is enough for a folder to count as having a tokenizer.
constexpr std::array<const char*, 4> kTokenizerFiles = {"tokenizer.json", "tokenizer.model",
                                                        "vocab.json", "merges.txt"};

// The most "missing:" lines a verification lists before summing up the rest.
constexpr size_t kMissingShardLines = 8;

// stat follows links, so a link to a present file counts and a dangling one doesn't. An entry that
// can't be examined reads as absent too.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

ModelSlugError SlugError(std::string_view source, std::string reason) {
  return ModelSlugError{std::string(source), std::move(reason)};
}

// How `dir` (its forms) stands to `guard` (its forms): "is", "under",
// "holds" or "".
std::string_view Relation(const std::vector<std::string>& dir, std::string_view guard) {
  // Equality is tested first because a path is also at or below itself. Against the guard
  // /var/lib, the folder /var/lib/x is "under" and /var "holds" it. The first pair of forms that
  // matches decides.
  for (const auto& g : PathForms(guard)) {
    for (const auto& d : dir) {
      if (d == g) return "is";
      if (PathAtOrBelow(d, g)) return "under";
      if (PathAtOrBelow(g, d)) return "holds";
    }
  }
  return "";
}

// An empty result means that the home directory is unknown; ProtectedFolderReason then skips its
// home and state root checks.
std::string UserHome() {
  auto home = sys::UserHomeDir();
  return home.ok() ? *home : std::string();
}

// realpath(3) as a Result.
sys::Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr)
    return sys::Error::FromErrno(errno, "realpath " + path);
  return std::string(buf);
}

// The download cache of a model download inside `dir`: ".cache",
// ".cache/huggingface" and ".cache/huggingface/download" all real folders.
bool DownloadCacheIn(const std::string& dir) {
  std::string path = sys::JoinPath(dir, kDownloadCacheDir);
  // The empty first part makes the loop examine ".cache" itself before it goes deeper. lstat is
  // used so that a link at any of the three levels disqualifies the cache.
  std::vector<std::string> parts = {""};
  for (auto& part : sys::Split(kDownloadCacheInside, "/")) parts.push_back(std::move(part));
  for (const auto& part : parts) {
    if (!part.empty()) path = sys::JoinPath(path, part);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

std::string ModelSlugError::message() const {
  return "invalid model source " + sys::Quote(Source) + ": " + Reason;
}

sys::Error ModelSlugError::AsError() const { return sys::Error(message()); }

std::vector<KnownModel> KnownWorkingModels() {
  std::vector<KnownModel> out;
  for (const auto& row : kKnownWorking) {
    auto recipe = BuiltinRecipe(row.RecipeID);
    // A row whose recipe is unknown or whose source gives no slug is left out of the list without
    // an error.
    if (!recipe.ok()) continue;
    auto slug = ModelSlug(recipe->ModelSource);
    if (!slug.ok()) continue;
    std::string revision(sys::TrimSpace(recipe->ModelRevision));
    if (revision.empty()) revision = "main";
    out.push_back(KnownModel{row.ID, row.Label, row.RecipeID, recipe->ModelSource, revision,
                             slug.Value, recipe->Image, recipe->Quantization, recipe->DType,
                             recipe->TPSize, row.HardwareNote, row.RuntimeNote});
  }
  return out;
}

// The slug is a single folder name, since each "/" becomes "__": " org/My Model/ " gives
// "org__My_Model". Different sources can give the same slug, so the name alone doesn't prove whose
// folder it is; GatherModelCheck asks FolderHoldFor for that.
ModelSlugResult ModelSlug(std::string_view source) {
  std::string_view s = sys::TrimSpace(source);
  if (s.ends_with('/')) s.remove_suffix(1);
  if (s.empty()) return {"", SlugError(source, "empty model source")};
  // Two dots are refused anywhere, even inside a name such as "a..b".
  if (s.find("..") != std::string_view::npos) {
    return {"", SlugError(source, "path traversal not allowed")};
  }
  std::string slug;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '/') {
      slug += "__";
    } else if (c < 0x80 && sys::AllOf(s.substr(i, 1), kSlugChars)) {
      slug += static_cast<char>(c);
    } else {
      // One "_" per character, however many bytes it takes.
      if (c >= 0x80) sys::DecodeRune(s, i, &len);
      slug += '_';
    }
    i += len;
  }
  return {slug, std::nullopt};
}

// Gives one possible repository, not a proven one: "a__b__c" yields "a/b/c", though "a/b__c" has
// the same slug. Pairs are taken from the left, so "a___b" becomes "a/_b".
std::optional<std::string> InferRepoFromSlug(std::string_view slug) {
  const std::string_view s = sys::TrimSpace(slug);
  if (s.empty() || s.find("__") == std::string_view::npos) return std::nullopt;
  std::string repo;
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, 2) == "__") {
      repo += '/';
      i += 2;
    } else {
      repo += s[i++];
    }
  }
  if (!safeModelRef(repo)) return std::nullopt;
  auto back = ModelSlug(repo);
  // Turning the guess back into a slug catches names that no source could have made. "org__" gives
  // "org/", whose slug is "org" because the trailing slash is dropped, so nothing is returned.
  if (!back.ok() || back.Value != s) return std::nullopt;
  return repo;
}

ModelSlugResult LocalModelPath(std::string_view model_root, std::string_view source) {
  auto slug = ModelSlug(source);
  if (!slug.ok()) return slug;
  const std::string root = sys::CleanPath(model_root);
  std::string dir = sys::JoinPath(root, slug.Value);
  // A model folder lies directly in the root. If the joined path has any other parent, the slug
  // led elsewhere and the path must not be used.
  if (sys::DirName(dir) != root) {
    return {"", SlugError(source, "resolved path escapes the model root")};
  }
  return {std::move(dir), std::nullopt};
}

// Err can be set while Exists is true: the folder is there but belongs to another or an unknown
// owner. A caller has to look at Err before it takes an existing folder for the model's own. Slug
// and LocalPath stay filled in that case, so the message can be shown beside them.
ModelCheck GatherModelCheck(std::string_view model_root, std::string_view source,
                            std::string_view revision) {
  ModelCheck c;
  c.Source = std::string(source);
  c.Revision = std::string(sys::TrimSpace(revision));
  if (c.Revision.empty()) c.Revision = "main";
  auto slug = ModelSlug(source);
  if (!slug.ok()) {
    c.Err = slug.Err->message();
    return c;
  }
  c.Slug = slug.Value;
  auto dir = LocalModelPath(model_root, source);
  if (!dir.ok()) {
    c.Err = dir.Err->message();
    return c;
  }
  c.LocalPath = dir.Value;
  c.Exists = isDir(c.LocalPath);
  // A folder that doesn't exist has no records to judge, so it comes back with an empty Err.
  if (!c.Exists) return c;
  if (FolderHold hold = FolderHoldFor(c.LocalPath, source); hold.Held()) {
    c.Err = std::move(hold.Text);
    c.HeldBy = std::move(hold.HeldBy);
    c.OwnerUnknown = std::move(hold.OwnerUnknown);
  }
  return c;
}

// Only the test trims; the caller still holds the untrimmed text and must trim it before use.
bool safeModelRef(std::string_view ref) {
  const std::string_view r = sys::TrimSpace(ref);
  return !r.empty() && r.find("..") == std::string_view::npos && sys::AllOf(r, "-./_");
}

bool anyExists(const std::string& dir, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return Exists(sys::JoinPath(dir, n)); });
}

// Counts by name alone, whatever kind of entry bears it. A folder that can't be listed gives 0,
// just as one without a match does.
int globCount(const std::string& dir, const std::string& pattern) {
  // The directory is listed rather than globbed so that pattern characters in
  // its own name mean nothing.
  auto names = sys::ListDir(dir);
  if (!names.ok()) return 0;
  int n = 0;
  for (const auto& name : *names) {
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) ++n;
  }
  return n;
}

// Err means that the index couldn't be understood, and then Referenced and Missing stay unset.
// With an empty Err, Missing lists the files that the index names but the folder lacks.
ShardIndexCheck checkShardIndex(const std::string& dir) {
  ShardIndexCheck out;
  const std::string path = sys::JoinPath(dir, "model.safetensors.index.json");
  auto text = sys::ReadFile(path);
  if (!text.ok()) {
    out.Err = text.error().message();
    return out;
  }
  auto doc = sys::ParseJson(*text);
  if (!doc.ok()) {
    out.Err = doc.error().message();
    return out;
  }
  if (!doc->is_object()) {
    out.Err = "index is not a JSON object";
    return out;
  }
  std::set<std::string> shards;
  // An absent or null weight_map counts as an index that refers to no files; any other type than
  // an object is an error.
  if (auto it = doc->find("weight_map"); it != doc->end() && !it->is_null()) {
    if (!it->is_object()) {
      out.Err = "weight_map is not a JSON object";
      return out;
    }
    for (const auto& [tensor, shard] : it->items()) {
      if (!shard.is_string()) {
        out.Err = "weight_map entry " + sys::Quote(tensor) + " is not a string";
        return out;
      }
      // Many tensors share one file, so the set keeps each file once: 300 tensors spread over 4
      // files give a Referenced of 4.
      shards.insert(shard.get<std::string>());
    }
  }
  out.Referenced = shards.size();
  for (const auto& shard : shards) {  // a std::set walks in ascending order
    struct stat st {};
    // stat follows links, so a shard linked in from elsewhere is judged by its target. An empty
    // file counts as missing, as an interrupted copy can leave one behind.
    if (::stat(sys::JoinPath(dir, shard).c_str(), &st) != 0 || st.st_size == 0) {
      out.Missing.push_back(shard);
    }
  }
  return out;
}

// The checks don't stop at the first failure, so Details shows everything that is wrong at once.
// IncompleteReason recognises several of these lines by their exact wording, so a changed text
// here must be changed there as well.
VerifyResult VerifyLocalModel(const std::string& dir) {
  VerifyResult r;
  r.Dir = dir;
  if (!isDir(dir)) {
    r.Status = VerifyStatus(kVerifyFail);
    r.Details = {"directory not found: " + dir};
    return r;
  }
  bool failed = false;
  bool warned = false;
  if (Exists(sys::JoinPath(dir, "config.json"))) {
    r.Details.push_back("config.json present");
  } else {
    r.Details.push_back("config.json MISSING");
    failed = true;
  }
  if (anyExists(dir, {kTokenizerFiles.begin(), kTokenizerFiles.end()})) {
    r.Details.push_back("tokenizer present");
  } else {
    r.Details.push_back("tokenizer MISSING");
    failed = true;
  }
  const int shards = globCount(dir, "*.safetensors");
  if (shards == 0) {
    // PyTorch files are looked for only when there are no safetensors, and they give a warning
    // rather than a failure.
    if (globCount(dir, "pytorch_model*.bin") > 0) {
      r.Details.push_back("weights pytorch_model*.bin (no safetensors) — WARN");
      warned = true;
    } else {
      r.Details.push_back("weights NONE");
      failed = true;
    }
  } else {
    r.Details.push_back(std::to_string(shards) + " safetensors shard" + (shards == 1 ? "" : "s") +
                        " found");
    // The index is optional, since a model in a single file needs none. Without it, the number of
    // shards found is all that is known.
    if (Exists(sys::JoinPath(dir, "model.safetensors.index.json"))) {
      ShardIndexCheck idx = checkShardIndex(dir);
      if (!idx.Err.empty()) {
        r.Details.push_back("index parse ERROR: " + idx.Err);
        failed = true;
      } else if (!idx.Missing.empty()) {
        r.Details.push_back("index shards INCOMPLETE: " + std::to_string(idx.Missing.size()) +
                            " of " + std::to_string(idx.Referenced) + " missing/empty");
        for (size_t i = 0; i < idx.Missing.size() && i < kMissingShardLines; ++i) {
          r.Details.push_back("missing: " + idx.Missing[i]);
        }
        // With 11 shards missing, eight are named and the last line says "… and 3 more".
        if (idx.Missing.size() > kMissingShardLines) {
          r.Details.push_back("… and " + std::to_string(idx.Missing.size() - kMissingShardLines) +
                              " more");
        }
        failed = true;
      } else {
        r.Details.push_back("index shards complete (" + std::to_string(idx.Referenced) +
                            " referenced)");
      }
    }
  }
  // A failure outweighs a warning: a folder with only PyTorch weights and no config.json fails.
  r.Status = VerifyStatus(failed ? kVerifyFail : warned ? kVerifyWarn : kVerifyPass);
  return r;
}

// A warning still counts as complete. ScanLocalModels applies the same rule inline to save a
// second verification, so the two must change together.
bool LocalModelComplete(const std::string& dir) {
  return Exists(sys::JoinPath(dir, "model.json")) && VerifyLocalModel(dir).Status != kVerifyFail;
}

// Works backwards from the lines that VerifyLocalModel wrote. A line it doesn't recognise adds
// nothing to the answer, so a new kind of failure needs a case here.
std::string IncompleteReason(const VerifyResult& verify, bool hasModelJSON) {
  std::vector<std::string> parts;
  if (!hasModelJSON) parts.push_back("model.json");
  std::string shards;
  if (verify.Status == kVerifyFail) {
    for (const std::string& d : verify.Details) {
      // Nothing else can be said of a folder that isn't there, so this replaces whatever was
      // gathered, "model.json" included.
      if (d.starts_with("directory not found")) return "directory not found";
      if (d == "config.json MISSING") parts.push_back("config.json");
      if (d == "tokenizer MISSING") parts.push_back("tokenizer");
      if (d == "weights NONE") parts.push_back("weights");
      if (d.starts_with("index parse ERROR")) parts.push_back("a readable shard index");
      if (constexpr std::string_view incomplete = "index shards INCOMPLETE: ";
          d.starts_with(incomplete)) {
        // "N of M missing/empty": the shards are named by their count.
        std::string_view rest = std::string_view(d).substr(incomplete.size());
        // "2 of 4 missing/empty" is cut to "2 of 4" and becomes "2 of 4 index shards".
        rest = rest.substr(0, rest.find(" missing"));
        shards = std::string(rest) + " index shards";
      }
    }
  }
  // The shard count goes last so that the sentence reads well: "model.json, 2 of 4 index shards
  // missing".
  if (!shards.empty()) parts.push_back(shards);
  // This is also reached when the verification only warned and model.json is present, since a
  // warning names no missing part.
  if (parts.empty()) return "";
  return sys::Join(parts, ", ") + " missing";
}

// Supplies what ScanLocalModels shows of a folder. It is more lenient than ReadOwnerRecord, as an
// empty "repo_id" is accepted here, so it must not be used to decide who owns a folder.
std::optional<ModelJSON> readModelJSON(const std::string& dir) {
  auto text = sys::ReadFile(sys::JoinPath(dir, "model.json"));
  if (!text.ok()) return std::nullopt;
  auto doc = sys::ParseJson(*text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  // A key of another type than text fails the whole file, as a typed reader would.
  ModelJSON out;
  const std::pair<const char*, std::string*> keys[] = {
      {"repo_id", &out.RepoID}, {"revision", &out.Revision}, {"status", &out.Status}};
  for (const auto& [key, field] : keys) {
    auto it = doc->find(key);
    // An absent or null key leaves its field empty and the file still counts as read.
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return out;
}

// Adds up the lengths of the files, not the disk blocks they take. Links count with their own
// small size and aren't followed, so a link back to a parent can't cause an endless walk. What
// can't be opened or examined adds nothing, so the total can be too low.
int64_t dirSizeBytes(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int64_t total = 0;
  std::vector<std::string> subdirs;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = sys::JoinPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Subfolders are only noted here and walked after closedir, so one directory handle is open
      // at a time however deep the tree is.
      subdirs.push_back(path);
    } else {
      total += st.st_size;
    }
  }
  ::closedir(d);
  for (const auto& sub : subdirs) total += dirSizeBytes(sub);
  return total;
}

// An empty answer means that no reason was found to keep hands off the folder. The checks run from
// system paths over the engines' data to the home directory and the state root, and the first
// match gives the reason.
std::string ProtectedFolderReason(const std::string& dir, std::string_view home,
                                  const EngineRoots& engines) {
  const std::vector<std::string> forms = PathForms(dir);
  std::vector<std::string_view> guards(systemPaths.begin(), systemPaths.end());
  // containerd's usual root is guarded in any case, even when `engines` names none.
  guards.push_back(kContainerdRoot);
  for (std::string_view guard : guards) {
    const std::string_view rel = Relation(forms, guard);
    if (rel == "is") return "it is a system path (" + std::string(guard) + ")";
    if (rel == "under") return "it lies under the system path " + std::string(guard);
    if (rel == "holds") return "it holds the system path " + std::string(guard);
  }
  // Where Docker and containerd say they keep their data, wherever that is.
  const std::pair<std::string_view, std::string_view> used[] = {
      {"Docker's data root", engines.Docker}, {"containerd's root", engines.Containerd}};
  for (const auto& [name, root] : used) {
    const std::string_view trimmed = sys::TrimSpace(root);
    // A blank or relative root says nothing about where the data lies, so there is nothing to
    // compare with.
    if (!sys::IsAbsPath(trimmed)) continue;
    const std::string guard = sys::CleanPath(trimmed);
    const std::string_view rel = Relation(forms, guard);
    if (rel == "is") return "it is " + std::string(name) + " (" + guard + ")";
    if (rel == "under") return "it lies under " + std::string(name) + " " + guard;
    if (rel == "holds") return "it holds " + std::string(name) + " " + guard;
  }
  // The state root is derived from the home directory, so without a usable home neither can be
  // checked.
  if (sys::TrimSpace(home).empty() || !sys::IsAbsPath(home)) return "";
  const std::string h = sys::CleanPath(home);
  // A model root under the home directory is the usual place: lying under
  // it is no fault, being it or holding it is.
  const std::string_view to_home = Relation(forms, h);
  // With the home /home/u, the folder /home is refused because it holds it, while /home/u/models
  // is "under" and goes on to the state root check.
  if (to_home == "is") return "it is the home directory";
  if (to_home == "holds") return "it holds the home directory " + h;
  const std::string state = sys::CleanPath(Resolve(h).StateRoot);
  const std::string_view to_state = Relation(forms, state);
  if (to_state == "is") return "it is the state root";
  if (to_state == "under") return "it lies inside the state root " + state;
  if (to_state == "holds") return "it holds the state root " + state;
  return "";
}

// Each real folder directly in the root gets an entry, including protected ones and those that are
// no model; the fields Protected and NotModel tell them apart. A root that can't be listed gives
// an empty list, the same as an empty root.
std::vector<LocalModel> ScanLocalModels(const std::string& model_root, const EngineRoots& engines,
                                        const std::string& proc_root) {
  const std::string root = sys::CleanPath(model_root);
  auto names = sys::ListDir(root);
  if (!names.ok()) return {};
  const std::string home = UserHome();
  // Read once for the whole list; a table that cannot be read leaves every
  // folder unmarked here, and the deletion, which reads it again, refuses.
  const std::vector<std::string> mounts =
      sys::MountPoints(proc_root).value_or(std::vector<std::string>{});
  std::vector<LocalModel> out;
  for (const auto& name : *names) {
    const std::string dir = sys::JoinPath(root, name);
    struct stat st {};
    // A link to a folder is not a model folder of its own.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    LocalModel m;
    m.Slug = name;
    m.HostPath = dir;
    m.ContainerPath = "/models/" + name;
    // A folder of the system (a model root of /var holds /var/lib) is named
    // for what it is; nothing in it is read or walked.
    m.Protected = ProtectedFolderReason(dir, home, engines);
    // Another file system inside it (or mounted on it) is not the model's
    // to walk, measure or delete.
    if (m.Protected.empty()) m.Protected = sys::MountRefusalIn(dir, mounts);
    // A protected folder is listed with its name, paths and reason only. The steps below open its
    // files, write a probe into it and walk its tree, so they must stay after this point.
    if (!m.Protected.empty()) {
      out.push_back(std::move(m));
      continue;
    }
    if (auto meta = readModelJSON(dir)) {
      m.RepoID = meta->RepoID;
      m.Revision = meta->Revision;
      m.Status = meta->Status;
      m.HasModelJSON = true;
    }
    // This creates and removes a probe file inside the folder, so even listing the models touches
    // the disk.
    m.NeedsOwnershipRepair = LocalModelNeedsOwnershipRepair(dir);
    // One verification serves both: complete (as LocalModelComplete), or
    // what is missing.
    const bool hasFile = Exists(sys::JoinPath(dir, "model.json"));
    const VerifyResult verify = VerifyLocalModel(dir);
    m.Complete = hasFile && verify.Status != kVerifyFail;
    if (!m.Complete) m.Missing = IncompleteReason(verify, hasFile);
    m.NotModel = !IsModelFolder(dir);
    m.SizeBytes = dirSizeBytes(dir);
    // The division drops the remainder: 1500 bytes are shown as 1 KiB, and anything below 1024
    // bytes as 0.
    m.SizeHuman = humanKiB(m.SizeBytes / 1024);
    out.push_back(std::move(m));
  }
  // ListDir sorts already; sorting again keeps the promise whatever it does.
  std::sort(out.begin(), out.end(),
            [](const LocalModel& a, const LocalModel& b) { return a.Slug < b.Slug; });
  return out;
}

// OK turns true only at the very end; until then Detail says what went wrong and the numbers mean
// nothing.
ModelRootDisk ModelRootDiskUsage(const std::string& model_root) {
  ModelRootDisk d;
  d.Root = sys::CleanPath(model_root);
  d.Exists = isDir(d.Root);
  // Before the root is created, its parent is measured instead, as the root would normally be made
  // on the same file system. QueriedPath tells which of the two it was.
  d.QueriedPath = firstExisting({d.Root, sys::DirName(d.Root)});
  if (d.QueriedPath.empty()) {
    d.Detail = "no existing path to measure free space";
    return d;
  }
  struct statfs fs {};
  if (::statfs(d.QueriedPath.c_str(), &fs) != 0) {
    d.Detail =
        "statfs failed: " + sys::Error::FromErrno(errno, "statfs " + d.QueriedPath).message();
    return d;
  }
  const uint64_t bsize = static_cast<uint64_t>(fs.f_bsize);
  // f_bavail is what ordinary users may still fill, while f_bfree also counts blocks reserved for
  // root. With 100 blocks, 10 free and 5 available, free is 5 and used is 90, so the two need not
  // add up to the total.
  d.FreeBytes = bsize * fs.f_bavail;
  d.TotalBytes = bsize * fs.f_blocks;
  // The subtraction is unsigned; a file system that reports more free blocks than it has would
  // otherwise wrap round to a huge number.
  d.UsedBytes = fs.f_bfree > fs.f_blocks ? 0 : bsize * (fs.f_blocks - fs.f_bfree);
  d.FreeHuman = humanKiB(static_cast<int64_t>(d.FreeBytes >> 10));
  d.TotalHuman = humanKiB(static_cast<int64_t>(d.TotalBytes >> 10));
  d.UsedHuman = humanKiB(static_cast<int64_t>(d.UsedBytes >> 10));
  d.OK = true;
  return d;
}

// Not a pure query: it creates the model root when it is absent. A failure to do so is noted in
// CreateErr and the rest is still gathered.
ModelInfo GatherModelInfo(const sys::Context& ctx, const Runner* runner, const std::string& home,
                          const GetenvFunc& getenv) {
  ModelInfo info;
  info.ModelRoot = ResolveForHome(home).ModelRoot;
  if (!info.ModelRoot.empty() && Exists(info.ModelRoot)) {
    info.Existed = true;
  } else if (auto made = sys::MkdirAll(info.ModelRoot, 0755); made.ok()) {
    info.Created = true;
  } else {
    info.CreateErr = made.error().message();
  }
  info.Disk = diskFor(ctx, runner, "model root", info.ModelRoot, home);
  std::string token;
  if (getenv) {
    token = getenv("HF_TOKEN");
  } else if (const char* v = std::getenv("HF_TOKEN")) {
    token = v;
  }
  // Only whether a token is set leaves this function, not the token. One made of blanks counts as
  // absent.
  info.HFTokenPresent = !sys::TrimSpace(token).empty();
  return info;
}

// An empty folder counts as a model folder and so may be deleted. One that can't be listed
// doesn't, which makes validateModelDir refuse it.
bool IsModelFolder(const std::string& dir) {
  auto names = sys::ListDir(dir);
  if (!names.ok()) return false;
  if (names->empty()) return true;
  for (const auto& name : *names) {
    if (IsModelMarkName(name)) return true;
    // The name ".cache" alone proves nothing, as other programs use it too; the folders inside it
    // decide.
    if (name == kDownloadCacheDir && DownloadCacheIn(dir)) return true;
  }
  return false;
}

// The order matters: the name is judged as text before a path is built from it, then the path must
// exist, and only then can it be resolved and compared with the protected places. The returned
// path is the joined one, while the later checks were made on the resolved one.
sys::Result<std::string> validateModelDir(const std::string& model_root, const std::string& name,
                                          const EngineRoots& engines,
                                          const std::string& proc_root) {
  if (sys::TrimSpace(name).empty()) return sys::Error("no model selected");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    return sys::Error("refusing to delete an unsafe model name: " + sys::Quote(name));
  }
  const std::string root = sys::CleanPath(model_root);
  const std::string dir = sys::JoinPath(root, name);
  if (dir == root) return sys::Error("refusing to delete the model root itself");
  if (sys::DirName(dir) != root) {
    return sys::Error("refusing to delete a path outside the model root: " + dir);
  }
  if (!isDir(dir)) return sys::Error("model directory not found: " + dir);
  auto real_dir = RealPath(dir);
  if (!real_dir.ok()) {
    return sys::Error("could not resolve model directory: " + real_dir.error().message(),
                      real_dir.error());
  }
  auto real_root = RealPath(root);
  if (!real_root.ok()) {
    return sys::Error("could not resolve model root: " + real_root.error().message(),
                      real_root.error());
  }
  // The slash at the end keeps the root /models from accepting /models-old. The root "/" already
  // ends in one, and "//" would match no resolved path.
  const std::string prefix = *real_root == "/" ? "/" : *real_root + "/";
  if (*real_dir == *real_root || !real_dir->starts_with(prefix)) {
    return sys::Error("refusing to delete a symlink target outside the model root: " + *real_dir);
  }
  // A model root that is itself a system folder's parent (say /var/lib) must
  // not lose one of them by name, nor one that holds one (/var/lib under a
  // root of /var), nor the home directory or the state root.
  if (auto sys_path = systemPathOf(*real_dir); !sys_path.empty()) {
    return sys::Error("refusing to delete a system path: " + *real_dir);
  }
  if (auto why = ProtectedFolderReason(*real_dir, UserHome(), engines); !why.empty()) {
    return sys::Error("refusing to delete " + *real_dir + ": " + why);
  }
  // The removal stays on the folder's own file system: a mount inside it
  // (another disk, or /var/lib bound there) is never reached.
  if (auto why = sys::MountRefusal(*real_dir, proc_root); !why.empty()) {
    return sys::Error("refusing to delete " + *real_dir + ": " + why);
  }
  // Only a model folder goes: a model root of /var does not lose /var/log.
  if (!IsModelFolder(*real_dir)) {
    return sys::Error("refusing to delete " + *real_dir + ": " + std::string(kNoModelFiles));
  }
  return dir;
}

// Creating a file is the test because permission bits alone don't show a read-only mount. mkstemp
// writes the chosen name into `tmpl`, so the messages and the unlink below refer to the real file.
sys::Result<void> verifyWritableDir(const std::string& dir) {
  std::string tmpl = sys::JoinPath(dir, ".varnex-writable-XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return sys::Error::FromErrno(errno, "create probe file in " + dir);
  sys::Result<void> out = sys::Ok();
  if (::close(fd) != 0) out = sys::Error::FromErrno(errno, "close " + tmpl);
  // The probe is removed even when close failed, so that none is left in the model folder; the
  // first error is the one reported.
  if (::unlink(tmpl.c_str()) != 0 && out.ok()) out = sys::Error::FromErrno(errno, "remove " + tmpl);
  return out;
}

// A folder that doesn't exist needs no repair. For an existing one any failed probe counts, as
// owner ids aren't compared.
bool LocalModelNeedsOwnershipRepair(const std::string& dir) {
  return isDir(dir) && !verifyWritableDir(dir).ok();
}

}  // namespace varnex::installer
