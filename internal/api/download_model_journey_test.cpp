// The API's download-model error says why the downloader container failed.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/api/download_model.hpp"
#include "internal/api/fakes_test.hpp"
#include "internal/installer/modelstore/model_download.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using installer::testing::FakeModelRunner;
using installer::testing::FakeRun;
using installer::testing::RanFailed;
using testfakes::Harness;

// Follows one failing container line through the real download job to the final event. Only the
// image pick and the container are faked, so the wording checked here is what the job and the
// handler make together.
TEST(ApiDownloadModelJourney, TheErrorCarriesTheContainersLastLine) {
  const std::string token = "hf_apiJourneySecret77";
  const std::string no_dns =
      "OSError: [Errno -3] Temporary failure in name resolution (token " + token + ")";
  testkit::TempDir home;
  Harness h(home.path());
  // The handler reads HF_TOKEN through its deps, so the job holds the very token that the fake
  // container prints.
  h.env["HF_TOKEN"] = token;
  h.deps.pickImage = [](const sys::Context&, const installer::ImageRunner*, const std::string&,
                        const std::string&) -> sys::Result<std::string> {
    return std::string("intel/llm-scaler-vllm:0.14.0-b8.3.1");
  };
  // The real download job, over a downloader that fails the same way on
  // every attempt.
  h.deps.downloadModel = installer::DownloadModelStream;
  auto runner = std::make_shared<FakeModelRunner>();
  // The colour codes and the empty last line are there to be dropped: the error must quote the
  // last line that has text. This single run serves all five attempts counted below.
  runner->runs = {FakeRun{{"Fetching 3 files", "\x1b[31m" + no_dns + "\x1b[0m", ""},
                          RanFailed(1),
                          nullptr}};
  h.deps.modelRunner = runner;

  EXPECT_EQ(h.Run({"download-model", "--repo", "Org/M"}), 1);
  const auto events = h.out->Json();
  ASSERT_FALSE(events.empty());
  const sys::Json& result = events.back();
  // Exit status, the container's line with the token replaced, then the hint for a failed name
  // look-up.
  const std::string want =
      "docker exited with status 1: OSError: [Errno -3] Temporary failure in name resolution "
      "(token [redacted]) (no network access to the model host?)";
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["error"], want);
  EXPECT_EQ(result["data"]["reason"], want);
  EXPECT_EQ(result["data"]["attempts"], 5);
  // Searches the whole output, since the failing line can also go out as progress.
  EXPECT_EQ(h.out->Text().find(token), std::string::npos) << "the token is in no line";
}

}  // namespace
}  // namespace varnex::api
