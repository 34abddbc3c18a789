// "model.json" of a model folder: read back exactly when it is a JSON object
// whose three fields are text (or absent or null), and the model scan agrees.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"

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
  const auto models = installer::ScanLocalModels(ModelRoot());
  FUZZ_CHECK(models.size() == 1, "the model folder is not listed once");
  FUZZ_CHECK(models[0].HasModelJSON == got.has_value(), "the scan reads model.json otherwise");
  FUZZ_CHECK(installer::IsModelFolder(dir), "a folder with model.json is no model folder");
  return 0;
}
