// "download-model" takes a repository id by the hub's one rule: an id it
// refuses is a usage error naming the rule, before any image is looked for
// or anything is made; a good one goes on trimmed.

#include "internal/installer/models/repo_id.hpp"

#include <gtest/gtest.h>

#include "internal/api/download_model.hpp"
#include "internal/api/fakes_test.hpp"
#include "internal/api/output.hpp"

namespace varnex::api {
namespace {

using testfakes::Harness;

TEST(ApiDownloadRepoID, ARefusedIdIsAUsageErrorNamingTheRule) {
  for (const char* id : {"-", "a/.", "./x", ".x", "a//b", "org/model/", "org__model", "a/b--c"}) {
    Harness h;  // pickImage and downloadModel fail the test when reached
    EXPECT_EQ(h.Run({"download-model", "--repo", id}), 2) << id;
    EXPECT_EQ(h.out->Text(), "") << id;
    EXPECT_EQ(h.err->Text(), "varnex api: " + installer::ValidateRepoID(id).error().message() +
                                 "\n" + std::string(kUsageLine) + "\n");
  }
}

TEST(ApiDownloadRepoID, AGoodIdGoesOnTrimmed) {
  for (auto [typed, id] :
       {std::pair{" org/model ", "org/model"}, {"org.name/model-v1.2", "org.name/model-v1.2"}}) {
    auto f = parseDownloadFlags({"--repo", typed});
    ASSERT_TRUE(f.ok()) << typed << ": " << f.error().message();
    EXPECT_EQ(f->repo, id);
  }
}

}  // namespace
}  // namespace varnex::api
