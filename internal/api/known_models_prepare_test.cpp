#include "internal/api/known_models_prepare.hpp"

#include <gtest/gtest.h>

#include "internal/api/fakes_test.hpp"
#include "internal/api/known_models.hpp"
#include "internal/runtimeops/fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::api {
namespace {

using namespace std::chrono_literals;
using testfakes::Harness;

/// The phases of the events written, "result" for the result event:
/// "status:checking", "progress:download", ...
std::vector<std::string> Sequence(const testfakes::RecordingWriter& w) {
  std::vector<std::string> out;
  for (const auto& j : w.Json()) {
    const std::string event = j.value("event", "");
    out.push_back(event == "result" ? "result" : event + ":" + j.value("phase", ""));
  }
  return out;
}

/// A temp home whose first known model is set up by the test, and stubs
/// for every step of the preparation that record what they were given.
class Prepare : public ::testing::Test {
 public:
  void SetUp() override {
    km_ = installer::KnownWorkingModels().at(0);
    profile_opts_.reset();
    prober_given_ = false;
    cfg_.reset();
    download_ = {};
    apply_ = {.Wrote = true};
    pick_error_.clear();
    pick_deadlines_.clear();
    download_deadline_.reset();
    hw_deadline_.reset();
    apply_deadline_.reset();
    h_.emplace(home_.path());
    h_->deps.verifyModel = [](const std::string& dir) {
      installer::VerifyResult r;
      r.Dir = dir;
      r.Status = "PASS";
      r.Details = {"config.json present"};
      return r;
    };
    h_->deps.gatherHW = [this](const sys::Context& ctx, const installer::Runner*) {
      hw_deadline_ = ctx.Deadline();
      installer::HWFacts hw;
      hw.B70Count = 2;
      return hw;
    };
    h_->deps.createRecipeProfile = [this](const runtimeops::RecipeProfileOptions& o) {
      profile_opts_ = o;
      prober_given_ = o.Prober != nullptr;
      runtimeops::RecipeProfileResult r;
      r.Wrote = true;
      r.ProfilePath = home_.path() + "/varnex/profiles/generated/from_" + o.RecipeID + ".env";
      return r;
    };
    h_->deps.applyProfile = [this](const sys::Context& ctx, const std::string& home,
                                   const std::string& path, const installer::Runner*) {
      apply_deadline_ = ctx.Deadline();
      EXPECT_EQ(home, home_.path());
      runtimeops::ApplyResult r = apply_;
      r.ProfilePath = path;
      return r;
    };
    h_->deps.pickImage = [this](const sys::Context& ctx, const installer::ImageRunner*,
                                const std::string& recipe,
                                const std::string& def) -> sys::Result<std::string> {
      EXPECT_EQ(recipe, km_.Image);
      EXPECT_EQ(def, "");
      pick_deadlines_.push_back(ctx.Deadline());
      if (!pick_error_.empty()) return sys::Error(pick_error_);
      return std::string("dl:1");
    };
    h_->deps.downloadModel = [this](const sys::Context& ctx, const installer::ModelRunner*,
                                    const installer::Paths& roots,
                                    const installer::DownloadConfig& cfg, const std::string& stamp,
                                    const std::string&, const sys::LineFunc& on_line) {
      download_deadline_ = ctx.Deadline();
      cfg_ = cfg;
      EXPECT_EQ(roots.ModelRoot, root());
      EXPECT_EQ(stamp, "20260102-030405Z");
      on_line("Fetching 2 files");
      on_line("done");
      return download_;
    };
  }

  std::string root() const { return home_.path() + "/varnex-models"; }
  std::string dir() const { return root() + "/" + km_.Slug; }
  void Complete() const {
    home_.Write("varnex-models/" + km_.Slug + "/model.json",
                "{\"repo_id\": \"" + km_.RepoID + "\"}");
  }

  testkit::TempDir home_;
  installer::KnownModel km_;
  std::optional<Harness> h_;
  std::optional<runtimeops::RecipeProfileOptions> profile_opts_;
  bool prober_given_ = false;
  std::optional<installer::DownloadConfig> cfg_;
  installer::DownloadResult download_;
  runtimeops::ApplyResult apply_{.Wrote = true};
  std::string pick_error_;
  std::vector<std::optional<sys::Clock::time_point>> pick_deadlines_;
  std::optional<sys::Clock::time_point> download_deadline_, hw_deadline_, apply_deadline_;
};

TEST_F(Prepare, CompleteLocalCopyMakesOnlyTheProfile) {
  Complete();
  const auto before = sys::Clock::now();
  EXPECT_EQ(h_->Run({"known-models", "--prepare", " " + km_.ID + " "}), 0) << h_->err->Text();
  EXPECT_EQ(Sequence(*h_->out),
            (std::vector<std::string>{"status:checking", "status:profile", "result"}));
  const auto lines = h_->out->Json();
  EXPECT_EQ(lines[0]["message"], "checking local model");
  EXPECT_EQ(lines[1]["message"], "creating ready-to-run profile");
  const sys::Json want = {
      {"id", km_.ID},
      {"label", km_.Label},
      {"repo", km_.RepoID},
      {"revision", km_.Revision},
      {"slug", km_.Slug},
      {"host_path", dir()},
      {"container_path", "/models/" + km_.Slug},
      {"downloaded", false},
      {"resumed", false},
      {"verified", true},
      {"verify_status", "PASS"},
      {"profile_created", true},
      {"profile_path", home_.path() + "/varnex/profiles/generated/from_" + km_.RecipeID + ".env"},
      {"active_requested", false},
      {"active_applied", false},
      {"active_profile", ""},
      {"reason", ""},
      {"notes", sys::Json::array()}};
  EXPECT_EQ(sys::DumpJson(lines[2]["data"]), sys::DumpJson(want));
  EXPECT_EQ(lines[2]["ok"], true);
  EXPECT_EQ(lines[2]["error"], nullptr);
  EXPECT_FALSE(cfg_) << "no download for a complete copy";
  // One image look-up, for the repair step, under 30 minutes.
  ASSERT_EQ(pick_deadlines_.size(), 1u);
  ASSERT_TRUE(pick_deadlines_[0]);
  EXPECT_GT(*pick_deadlines_[0], before + 29min);
  EXPECT_LE(*pick_deadlines_[0], sys::Clock::now() + 30min);
  ASSERT_TRUE(hw_deadline_);
  EXPECT_LE(*hw_deadline_, sys::Clock::now() + 12s);
  EXPECT_GT(*hw_deadline_, before + 11s);
  ASSERT_TRUE(profile_opts_);
  EXPECT_EQ(profile_opts_->Home, home_.path());
  EXPECT_EQ(profile_opts_->RecipeID, km_.RecipeID);
  EXPECT_EQ(profile_opts_->RawName, "from_" + km_.RecipeID);
  EXPECT_EQ(profile_opts_->HW.B70Count, 2);
  EXPECT_EQ(profile_opts_->Paths.ModelRoot, root());
  EXPECT_FALSE(profile_opts_->Override || profile_opts_->AllowHFFallback ||
               profile_opts_->AllowMissingImage);
  EXPECT_TRUE(prober_given_);
  EXPECT_EQ(profile_opts_->OverrideWay, kOverrideInVarnex)
      << "the verb has no override: a refusal an override would lift names the screen that asks";
  EXPECT_EQ(profile_opts_->Now, "2026-01-02T03:04:05Z");
  EXPECT_FALSE(apply_deadline_) << "no activation without --make-active";
}

TEST_F(Prepare, IncompleteCopyResumesTheDownloadAndActivates) {
  home_.Mkdir("varnex-models/" + km_.Slug);
  h_->env["HF_TOKEN"] = "hf_tokenvalue";
  download_.Success = true;
  download_.Verified = true;
  download_.Verify.Status = "WARN";
  download_.Verify.Details = {"weights pytorch_model*.bin (no safetensors) — WARN"};
  download_.HostPath = dir();
  download_.ContainerPath = "/models/" + km_.Slug;
  apply_.Conflict = "vllm-other already serves port 8000";
  const auto before = sys::Clock::now();
  EXPECT_EQ(h_->Run({"known-models", "--make-active", "--prepare=" + km_.ID}), 0)
      << h_->out->Text();
  EXPECT_EQ(Sequence(*h_->out),
            (std::vector<std::string>{"status:checking", "progress:download", "progress:download",
                                      "status:profile", "status:active", "result"}));
  const auto lines = h_->out->Json();
  EXPECT_EQ(lines[1]["line"], "Fetching 2 files");
  EXPECT_EQ(lines[4]["message"], "making profile active");
  const sys::Json& d = lines[5]["data"];
  EXPECT_EQ(d["downloaded"], true);
  EXPECT_EQ(d["resumed"], true);
  EXPECT_EQ(d["verified"], true);
  EXPECT_EQ(d["verify_status"], "WARN");
  EXPECT_EQ(d["active_requested"], true);
  EXPECT_EQ(d["active_applied"], true);
  EXPECT_EQ(d["active_profile"], d["profile_path"]);
  EXPECT_EQ(d["notes"], sys::Json({"weights pytorch_model*.bin (no safetensors) — WARN",
                                   "vllm-other already serves port 8000"}))
      << "the warning is the last note";
  EXPECT_EQ(lines[5]["ok"], true);
  ASSERT_TRUE(cfg_);
  EXPECT_EQ(cfg_->Image, "dl:1");
  EXPECT_EQ(cfg_->ModelRoot, root());
  EXPECT_EQ(cfg_->HFCacheHost, "") << "no cache mount";
  EXPECT_EQ(cfg_->HFToken, "hf_tokenvalue");
  EXPECT_EQ(cfg_->Repo, km_.RepoID);
  EXPECT_EQ(cfg_->Revision, km_.Revision);
  EXPECT_EQ(cfg_->RepairImage, "dl:1");
  // The first look-up and the download share six hours.
  ASSERT_EQ(pick_deadlines_.size(), 2u);
  ASSERT_TRUE(pick_deadlines_[0] && download_deadline_);
  EXPECT_EQ(*pick_deadlines_[0], *download_deadline_);
  EXPECT_GT(*download_deadline_, before + 6h - 1min);
  ASSERT_TRUE(apply_deadline_);
  EXPECT_GT(*apply_deadline_, before + 55s);
  EXPECT_LE(*apply_deadline_, sys::Clock::now() + 56s);
  EXPECT_TRUE(sys::IsDir(dir())) << "the model directory is writable and kept";
}

TEST_F(Prepare, Failures) {
  const struct {
    std::string name;
    std::function<void(Prepare&)> set;
    std::vector<std::string> sequence;
    std::string error;
  } cases[] = {
      {"no downloader image",
       [](Prepare& p) { p.pick_error_ = "no downloader image is installed"; },
       {"status:checking", "result"},
       "no downloader image is installed"},
      {"download failed without a text",
       [](Prepare& p) { p.download_.Attempts = 5; },
       {"status:checking", "progress:download", "progress:download", "result"},
       "model download failed"},
      {"download failed with a token in its text",
       [](Prepare& p) { p.download_.Err = "401 for HF_TOKEN=abc"; },
       {"status:checking", "progress:download", "progress:download", "result"},
       "401 for HF_TOKEN=[redacted]"},
      {"profile refused",
       [](Prepare& p) {
         p.Complete();
         p.h_->deps.createRecipeProfile = [](const runtimeops::RecipeProfileOptions&) {
           runtimeops::RecipeProfileResult r;
           r.Err = "recipe needs an override";
           return r;
         };
       },
       {"status:checking", "status:profile", "result"},
       "recipe needs an override"},
      {"profile not written, no text",
       [](Prepare& p) {
         p.Complete();
         p.h_->deps.createRecipeProfile = [](const runtimeops::RecipeProfileOptions&) {
           return runtimeops::RecipeProfileResult{};
         };
       },
       {"status:checking", "status:profile", "result"},
       "profile generation failed"},
      {"activation failed",
       [](Prepare& p) {
         p.Complete();
         p.apply_ = {.Err = "marker could not be written"};
       },
       {"status:checking", "status:profile", "status:active", "result"},
       "marker could not be written"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.set(*this);
    EXPECT_EQ(h_->Run({"known-models", "--prepare", km_.ID, "--make-active"}), 1) << c.name;
    EXPECT_EQ(Sequence(*h_->out), c.sequence) << c.name;
    const auto lines = h_->out->Json();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back()["ok"], false) << c.name;
    EXPECT_EQ(lines.back()["error"], c.error) << c.name;
    EXPECT_EQ(lines.back()["data"]["reason"], c.error) << c.name;
    EXPECT_EQ(lines.back()["data"]["id"], km_.ID) << c.name;
  }
}

TEST(RunnerImageProber, CacheAndPresence) {
  testkit::TempDir home;
  const installer::Paths roots = installer::ResolveWith(home.path(), "", "");
  auto runner = std::make_shared<runtimeops::testfakes::FakeImageRunner>();
  runner->results["docker image inspect img:present"] = runtimeops::testfakes::Ok("[]");
  const installer::RunnerImageProber prober(sys::Context::Background(), runner.get(), roots);
  EXPECT_TRUE(prober.ImageInstalled("img:present").Present);
  EXPECT_FALSE(prober.ImageInstalled("img:absent").Present);
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"docker image inspect img:present",
                                                     "docker image inspect img:absent"}));
  EXPECT_EQ(prober.CachedQuantList("img:present"), "") << "nothing cached";
  const installer::RunnerImageProber none(sys::Context::Background(), nullptr, roots);
  EXPECT_FALSE(none.ImageInstalled("img:present").Present);
}

}  // namespace
}  // namespace varnex::api
