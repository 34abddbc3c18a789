// "model.json" of a model folder: read back exactly when it is a JSON object
// whose three fields are text (or absent or null), and the model scan agrees;
// the owner check names a repository only where that reading does, and holds
// the folder for every other.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz.hpp"
#include "internal/installer/models/folder_owner.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace {

// One folder for the run: a model root holding one model folder.
const std::string& ModelRoot() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/varnex-fuzz-model-json-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    std::string r = made;
    if (!varnex::sys::MkdirAll(r + "/org__model").ok()) std::abort();
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnex;
  const std::string text(fuzz::Bytes(data, size));
  const std::string dir = ModelRoot() + "/org__model";
  if (!sys::WriteFileAtomic(dir + "/model.json", text, 0644).ok()) std::abort();

  const auto got = installer::readModelJSON(dir);
  // The expectation, from the JSON reader alone.
  bool want_ok = false;
  std::string want[3];
  if (auto doc = sys::ParseJson(text); doc.ok() && doc->is_object()) {
    want_ok = true;
    const char* keys[] = {"repo_id", "revision", "status"};
    for (int i = 0; i < 3; ++i) {
      auto it = doc->find(keys[i]);
      if (it == doc->end() || it->is_null()) continue;
      if (!it->is_string()) {
        want_ok = false;
        break;
      }
      want[i] = it->get<std::string>();
    }
  }
  FUZZ_CHECK(got.has_value() == want_ok, "read back when it should not be, or the reverse");
  if (got) {
    FUZZ_CHECK(got->RepoID == want[0], "repo_id differs");
    FUZZ_CHECK(got->Revision == want[1], "revision differs");
    FUZZ_CHECK(got->Status == want[2], "status differs");
  }
  const installer::OwnerRecord owner = installer::ReadOwnerRecord(dir, "model.json");
  FUZZ_CHECK(owner.Exists, "the record is not seen");
  if (owner.Unread.empty()) {
    // Named: the file reads, and its repo_id (trimmed, one trailing "/"
    // dropped) is the owner.
    FUZZ_CHECK(got.has_value(), "an owner read where the file does not read");
    std::string_view key = got ? sys::TrimSpace(got->RepoID) : std::string_view();
    if (key.ends_with('/')) key.remove_suffix(1);
    FUZZ_CHECK(!owner.Repo.empty() && owner.Repo == key, "the owner is not the repo_id");
    FUZZ_CHECK(!installer::FolderHoldFor(dir, owner.Repo).Held(), "held from its own owner");
  } else {
    FUZZ_CHECK(owner.Repo.empty(), "a reason, and a repository");
    FUZZ_CHECK(!installer::FolderHoldFor(dir, "org/model").OwnerUnknown.empty(),
               "an unread record does not hold the folder");
  }
  const auto models = installer::ScanLocalModels(ModelRoot());
  FUZZ_CHECK(models.size() == 1, "the model folder is not listed once");
  FUZZ_CHECK(models[0].HasModelJSON == got.has_value(), "the scan reads model.json otherwise");
  FUZZ_CHECK(installer::IsModelFolder(dir), "a folder with model.json is no model folder");
  return 0;
}
