#include "internal/installer/modelstore/model_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace {

using testing::TestCtx;

const std::string kImg = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// An image runner that knows a set of installed images and records each
// inspected reference.
class FakeImages : public ImageRunner {
 public:
  std::set<std::string> installed;
  mutable std::vector<std::string> inspected;

  sys::Result<std::string> Look(std::string_view name) const override {
    return "/fake/" + std::string(name);
  }
  CmdResult Run(const sys::Context&, const std::string& name,
                const std::vector<std::string>& args) const override {
    CmdResult r;
    r.Command = sys::CommandText(name, args);
    if (args.size() == 3 && args[0] == "image" && args[1] == "inspect") {
      inspected.push_back(args[2]);
      if (installed.count(args[2])) return testing::RanOK("[{}]\n");
    }
    return testing::RanFailed(1, "[]\n");
  }
  CmdResult Stream(const sys::Context& ctx, const sys::LineFunc&, const std::string& name,
                   const std::vector<std::string>& args) const override {
    return Run(ctx, name, args);
  }
};

TEST(PickDownloaderImage, FirstInstalledCandidate) {
  const std::string none =
      "no downloader image is installed (recipe image, DEFAULT_DOWNLOADER_IMAGE, or "
      "intel/llm-scaler-vllm:0.14.0-b8.3.1)";
  struct Case {
    std::string why;
    std::set<std::string> installed;
    std::string preferred, fallback;
    std::string want;  // "" for the error
    std::vector<std::string> inspected;
  };
  const Case cases[] = {
      {"the preferred image", {"local/tuned:1", kImg}, " local/tuned:1 ", "", "local/tuned:1",
       {"local/tuned:1"}},
      {"a preferred image not installed falls back to the fixed one", {kImg}, "local/tuned:1", "",
       kImg, {"local/tuned:1", kImg}},
      {"the default between them", {"x/default:2", kImg}, "local/tuned:1", "x/default:2",
       "x/default:2", {"local/tuned:1", "x/default:2"}},
      {"unsafe and empty candidates are skipped", {kImg}, "a b:1", "  ", kImg, {kImg}},
      {"nothing installed", {}, "local/tuned:1", "", "", {"local/tuned:1", kImg}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeImages images;
    images.installed = c.installed;
    auto picked = PickDownloaderImage(TestCtx(), &images, c.preferred, c.fallback);
    if (c.want.empty()) {
      ASSERT_FALSE(picked.ok());
      EXPECT_EQ(picked.error().message(), none);
    } else {
      ASSERT_TRUE(picked.ok()) << picked.error().message();
      EXPECT_EQ(*picked, c.want);
    }
    EXPECT_EQ(images.inspected, c.inspected);
  }
  auto without = PickDownloaderImage(TestCtx(), nullptr, kImg, "");
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().message(), none);
}

}  // namespace
}  // namespace varnex::installer
