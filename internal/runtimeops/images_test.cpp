/*
 * Tests the image listing, the relevance filter, the registry tag lookup and the recipe status
 * rows without a real Docker or public registry. Fake docker and sg programs on a substitute PATH
 * drive the listing, a loopback server or a recording client plays the registry, and a fake runner
 * answers the image inspections. The fakes also record how they were called, so the tests check
 * what was asked, and how often, as well as what came back. Table cases carry a sentence that
 * SCOPED_TRACE adds to a failure.
 */
#include "internal/runtimeops/images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

#include "internal/sys/text.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::runtimeops {

// Readable failures: gtest finds these through the argument's namespace.
void PrintTo(const InstalledImage& i, std::ostream* os) {
  *os << "{" << sys::Join({i.Ref, i.ID, i.Size, i.Created}, "|") << "}";
}
// The flag is printed beside the name, so a tag named "latest" whose IsLatest is wrong shows up as
// "-".
void PrintTo(const RemoteTag& t, std::ostream* os) {
  *os << "{" << t.Name << "|" << t.LastUpdated << "|" << (t.IsLatest ? "latest" : "-") << "}";
}

namespace {
// Its own names apart from the files it shares a compile unit with.
namespace images_test {

using namespace std::chrono_literals;

// The 20 seconds start at each call, so every use gets a fresh limit and a hanging fake ends in a
// failure instead of blocking the run.
sys::Context Ctx() { return sys::Context::Background().WithTimeout(20s); }

// The name contains "llm-scaler", so its images are relevant even without the repository
// comparison; the exact-match case below therefore uses another repository.
const std::string kRepo = "intel/llm-scaler-vllm";
// The journal line of a docker run, whether started directly or by sg's shell, which has removed
// the quotes by then.
const std::string kListing = "docker images --format " + std::string(kInstalledImagesFormat);

// ---- installed images ----

TEST(ParseInstalledImages, Lines) {
  // Each line tries one rule: a Windows line end, a fully unnamed image, a missing tag alone, an
  // empty and a blank line, a lone reference, padded fields with two too many, an empty first
  // field, and doubled carriage returns.
  const std::string text =
      "intel/llm-scaler-vllm:0.14.0-b8.3.1\t947675971607\t2.75MB\t2 weeks ago\r\n"
      "<none>:<none>\t1111\t1MB\t3 days ago\n"
      "myrepo:<none>\t2222\t2MB\t4 days ago\n"
      "\n"
      "   \t  \n"
      "only-ref:1\n"
      " spaced:1 \t id \t 5MB \t now \textra\tmore\n"
      "\tno-ref\t1MB\tnow\n"
      "two:1\t3333\r\r\n";
  // Five of the nine lines survive. The padded line keeps its first four fields and ignores
  // "extra" and "more"; fields a short line lacks stay "".
  const std::vector<InstalledImage> want = {
      {"intel/llm-scaler-vllm:0.14.0-b8.3.1", "947675971607", "2.75MB", "2 weeks ago"},
      {"myrepo:<none>", "2222", "2MB", "4 days ago"},
      {"only-ref:1", "", "", ""},
      {"spaced:1", "id", "5MB", "now"},
      {"two:1", "3333", "", ""},
  };
  EXPECT_EQ(parseInstalledImages(text), want);
  EXPECT_EQ(parseInstalledImages(""), std::vector<InstalledImage>{});
}

TEST(CombineRunErr, StandardErrorWins) {
  EXPECT_EQ(combineRunErr("  permission denied \n", "docker exited with status 1"),
            "permission denied");
  // Standard error made only of blanks counts as none, so the run's own error is used.
  EXPECT_EQ(combineRunErr(" \n", "docker exited with status 1"), "docker exited with status 1");
  EXPECT_EQ(combineRunErr("", ""), "");
}

// The listing through fake docker and sg programs. The sg fake hands its
// command text to a shell, as the real one does.
TEST(ExecImageLister, DirectAndGroupRoutes) {
  const std::string rows = "intel/llm-scaler-vllm:0.14.0-b8.3.1\tabc\t2.75MB\t2 weeks ago\n";
  const std::string denied =
      "permission denied while trying to connect to the Docker daemon socket";
  // docker answers only when run by sg (VIA_SG is set by the sg fake).
  const std::string group_only = "if [ -z \"$VIA_SG\" ]; then echo '" + denied +
                                 "' >&2; exit 1; fi\nprintf '%s' '" + rows + "'";
  // The fake is called as sg docker -c <text>, so the command text is its third argument. VIA_SG
  // passes into the shell it starts, where the group_only script looks for it.
  const std::string sg_fake = "VIA_SG=1 exec /bin/sh -c \"$3\"";
  struct Case {
    std::string why;
    std::optional<std::string> docker;  // the fake's script; nullopt: no docker
    std::optional<std::string> sg;      // nullopt: no sg
    ImageListResult want;
    // The expected program starts in order. A fallback leaves three lines when both programs
    // exist: the direct docker, sg, and the docker that sg's shell starts.
    std::vector<std::string> journal;
  };
  // The quotes belong to sg's third argument, so they appear in this line but not in the docker
  // line that follows it.
  const std::string sg_call =
      "sg docker -c 'docker' 'images' '--format' '" + std::string(kInstalledImagesFormat) + "'";
  // Direct success has sg available yet expects one journal line, which proves that the fallback
  // is not tried needlessly. In the silent case sg's shell passes on docker's status 3, so the
  // error names sg, the last program that was run.
  const Case cases[] = {
      {"direct success",
       "printf '%s' '" + rows + "'",
       sg_fake,
       {{{"intel/llm-scaler-vllm:0.14.0-b8.3.1", "abc", "2.75MB", "2 weeks ago"}}, ""},
       {kListing}},
      {"empty listing", "true", std::nullopt, {{}, ""}, {kListing}},
      {"denied and no sg: docker's message", group_only, std::nullopt, {{}, denied}, {kListing}},
      {"denied, sg succeeds: the sg run's images",
       group_only,
       sg_fake,
       {{{"intel/llm-scaler-vllm:0.14.0-b8.3.1", "abc", "2.75MB", "2 weeks ago"}}, ""},
       {kListing, sg_call, kListing}},
      {"both fail: the sg run's message",
       "echo 'Cannot connect to the Docker daemon' >&2; exit 1",
       sg_fake,
       {{}, "Cannot connect to the Docker daemon"},
       {kListing, sg_call, kListing}},
      {"both fail silently: the last run's error",
       "exit 3",
       sg_fake,
       {{}, "sg exited with status 3"},
       {kListing, sg_call, kListing}},
      {"no docker, no sg", std::nullopt, std::nullopt, {{}, "docker not found on PATH"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Made anew for each case, so neither programs nor journal lines carry over. A program that is
    // not added cannot be found.
    testkit::FakePath path;
    if (c.docker) path.Add("docker", {.then = *c.docker});
    if (c.sg) path.Add("sg", {.then = *c.sg});
    ExecImageLister lister;
    const ImageLister& as_interface = lister;
    ImageListResult got = as_interface.ListInstalledImages(Ctx());
    EXPECT_EQ(got.Images, c.want.Images);
    EXPECT_EQ(got.DockerErr, c.want.DockerErr);
    EXPECT_EQ(path.Journal(), c.journal);
    // The journal joins the words with spaces, so it could not show a format split at the wrong
    // place; the argument list can.
    for (const auto& call : path.Calls("docker")) {
      // Also through sg's shell docker gets exactly the three arguments.
      EXPECT_EQ(call.argv, (std::vector<std::string>{"images", "--format",
                                                     std::string(kInstalledImagesFormat)}));
    }
  }
}

TEST(ExecImageLister, OutputIsNotCapped) {
  testkit::FakePath path;
  // 12,000 lines of about 100 bytes: well past every runner cap.
  path.Add("docker", {.then = "i=0; while [ $i -lt 12000 ]; do "
                              "printf 'repo/img:%05d\\tid%090d\\t1MB\\tnow\\n' $i 0; "
                              "i=$((i+1)); done"});
  ImageListResult got = ExecImageLister().ListInstalledImages(Ctx());
  EXPECT_EQ(got.DockerErr, "");
  ASSERT_EQ(got.Images.size(), 12000u);
  // The last reference proves that the end of the output arrived whole: the counter stops at
  // 11999, which %05d prints unchanged.
  EXPECT_EQ(got.Images.back().Ref, "repo/img:11999");
}

// ---- relevance ----

TEST(RecipeImageRefs, FirstSeenOrderWithoutRepeats) {
  // Sets only the two members that recipeImageRefs reads.
  auto recipe = [](std::string image, std::string eager) {
    installer::Recipe r;
    r.Image = std::move(image);
    r.EagerImage = std::move(eager);
    return r;
  };
  // The first recipe gives two references, the second repeats "a:1" once trimmed, the third adds
  // "b:2" with a blank eager image, the fourth adds nothing new, and the last adds only "c:3".
  const std::vector<installer::Recipe> recipes = {
      recipe("a:1", " local/a:1-eager-v3 "), recipe(" a:1", ""), recipe("b:2", "  "),
      recipe("", "local/a:1-eager-v3"), recipe("c:3", "a:1")};
  EXPECT_EQ(recipeImageRefs(recipes),
            (std::vector<std::string>{"a:1", "local/a:1-eager-v3", "b:2", "c:3"}));

  // The built-in recipes: every image and eager image once.
  const auto refs = RecipeImageRefs();
  std::set<std::string> unique(refs.begin(), refs.end());
  // A set drops repeats, so equal sizes mean that the list had none.
  EXPECT_EQ(unique.size(), refs.size());
  for (const auto& r : installer::BuiltinRecipes()) {
    // The lookup uses the recipe's text untrimmed, so this also fails for a built-in image that is
    // blank or padded with spaces.
    EXPECT_TRUE(unique.count(r.Image)) << r.ID;
    if (!r.EagerImage.empty()) {
      EXPECT_TRUE(unique.count(r.EagerImage)) << r.ID;
    }
  }
}

TEST(FilterRelevantImages, Table) {
  auto img = [](std::string ref) { return InstalledImage{std::move(ref), "id", "1MB", "now"}; };
  // The trailing space checks that the filter trims recipe references; without that
  // "registry.example/tuned:7" would be dropped in the first case.
  const std::vector<std::string> recipe_refs = {"registry.example/tuned:7 "};
  struct Case {
    std::string why;
    std::vector<std::string> installed;
    std::string repo;
    std::vector<std::string> want;
  };
  // The fallback to the full list shapes the last case: were tags searched, "ubuntu:vllm" would
  // match and come back alone, so getting both images shows that neither matched.
  const Case cases[] = {
      {"the repository, local eager images and vllm images kept, others dropped",
       {"intel/llm-scaler-vllm:0.14.0-b8.3.1", "local/llm-scaler-vllm:0.14.0-eager-v3",
        "vllm/vllm-openai:nightly", "ubuntu:24.04", "registry.example/tuned:7"},
       kRepo,
       {"intel/llm-scaler-vllm:0.14.0-b8.3.1", "local/llm-scaler-vllm:0.14.0-eager-v3",
        "vllm/vllm-openai:nightly", "registry.example/tuned:7"}},
      {"nothing relevant: every image comes back",
       {"ubuntu:24.04", "alpine:3"},
       kRepo,
       {"ubuntu:24.04", "alpine:3"}},
      {"the repository matched exactly, before the last colon",
       {"myorg/server:1", "myorg/server-old:1", "ubuntu:24.04"},
       "myorg/server",
       {"myorg/server:1"}},
      {"a blank repository matches nothing by itself",
       {"ubuntu", "myorg/vllm-fork"},
       "",
       {"myorg/vllm-fork"}},
      {"the tag is not searched", {"ubuntu:vllm", "alpine:3"}, kRepo, {"ubuntu:vllm", "alpine:3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<InstalledImage> installed, want;
    for (const auto& r : c.installed) installed.push_back(img(r));
    for (const auto& r : c.want) want.push_back(img(r));
    EXPECT_EQ(FilterRelevantImages(installed, c.repo, recipe_refs), want);
  }
  EXPECT_FALSE(isRelevantImageRef("  ", kRepo, {}));
  // The reference is trimmed inside the function, but the set is used as given and must already
  // hold trimmed entries.
  EXPECT_TRUE(isRelevantImageRef(" x:1 ", "", {"x:1"}));
}

// ---- registry tags ----

// An HTTP client that records requests and answers from a script.
class RecordingDoer final : public sys::HTTPDoer {
 public:
  std::vector<sys::HttpRequest> seen;
  // A valid answer with no tags, so an address that passes the check ends with an empty Err.
  sys::Result<sys::HttpResponse> answer = sys::HttpResponse{200, {}, R"({"results":[]})"};
  sys::Result<sys::HttpResponse> Do(const sys::Context&, const sys::HttpRequest& req,
                                    const sys::HttpOptions&) override {
    seen.push_back(req);
    return answer;
  }
};

TEST(HubTagDiscoverer, AgainstALoopbackRegistry) {
  testkit::HttpServer srv;
  const std::string tags_path = "/v2/repositories/" + kRepo + "/tags";
  // The "next" link and the count are there to be ignored: only the first page is read, and the
  // tags come from "results" alone. The entry with a blank name must vanish without an error.
  srv.Reply("GET", tags_path, {200, R"({"count":4,"next":"https://x/page2","results":[
                 {"name":"0.14.0-b8.3.1","last_updated":"2026-01-05T10:00:00Z","digest":"d"},
                 {"name":"  ","last_updated":"2026-01-04T10:00:00Z"},
                 {"name":" latest ","last_updated":" 2026-01-03T10:00:00Z "},
                 {"name":"latest-b8"},
                 {"name":"0.13.0","last_updated":null}]})"});
  srv.Reply("GET", "/v2/repositories/nobody/nothing/tags", {404, R"({"message":"not found"})"});
  srv.Reply("GET", "/v2/repositories/broken/json/tags", {200, "<html>gateway</html>"});
  srv.Reply("GET", "/v2/repositories/odd/shape/tags", {200, R"({"results":[{"name":7}]})"});
  srv.Start();

  // Blanks around the address show that the setting is stored as read and trimmed only when
  // DiscoverTags uses it.
  HubTagDiscoverer d = NewHubTagDiscoverer([&](std::string_view name) {
    return name == kRegistryURLEnv ? "  " + srv.url() + " " : std::string();
  });
  EXPECT_EQ(sys::TrimSpace(d.BaseURL), srv.url());
  const TagDiscoverer& discoverer = d;

  TagDiscoveryResult ok = discoverer.DiscoverTags(Ctx(), kRepo);
  EXPECT_EQ(ok.Err, "");
  EXPECT_EQ(ok.Repo, kRepo);
  // The registry's order is kept. "latest-b8" is not flagged because the whole name must match,
  // and an absent and a null "last_updated" both read as "".
  EXPECT_EQ(ok.Tags, (std::vector<RemoteTag>{{"0.14.0-b8.3.1", "2026-01-05T10:00:00Z", false},
                                             {"latest", "2026-01-03T10:00:00Z", true},
                                             {"latest-b8", "", false},
                                             {"0.13.0", "", false}}));
  auto requests = srv.requests();
  // Exactly one request proves that the "next" link was not followed.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, tags_path + "?page_size=100");
  EXPECT_EQ(requests[0].body, "");

  TagDiscoveryResult missing = discoverer.DiscoverTags(Ctx(), "nobody/nothing");
  // The text is built from the status and the repository; the message in the registry's body is
  // not used.
  EXPECT_EQ(missing.Err, "registry returned HTTP 404 for nobody/nothing");
  EXPECT_EQ(missing.Repo, "nobody/nothing");
  EXPECT_TRUE(missing.Tags.empty());

  // One body is not JSON at all; the other is valid JSON whose name is a number. Both must give
  // the same prefix.
  for (const std::string repo : {"broken/json", "odd/shape"}) {
    TagDiscoveryResult bad = discoverer.DiscoverTags(Ctx(), repo);
    EXPECT_TRUE(bad.Err.starts_with("could not parse registry response: ")) << bad.Err;
    // Something must follow the prefix, so the parser's own reason is not lost.
    EXPECT_GT(bad.Err.size(), std::string("could not parse registry response: ").size());
    EXPECT_TRUE(bad.Tags.empty());
  }
}

TEST(HubTagDiscoverer, UnreachableRegistry) {
  HubTagDiscoverer d = NewHubTagDiscoverer([](std::string_view) { return std::string(); });
  // A loopback host passes the address check with plain http, so the failure has to come from the
  // connection itself.
  d.BaseURL = "http://127.0.0.1:" + std::to_string(testkit::FreePort());
  TagDiscoveryResult r = d.DiscoverTags(Ctx(), kRepo);
  EXPECT_TRUE(r.Err.starts_with("registry unreachable: ")) << r.Err;
  EXPECT_TRUE(r.Tags.empty());
}

TEST(HubTagDiscoverer, BaseAddressSetting) {
  struct Case {
    std::string why;
    std::string base;      // BaseURL as set
    std::string want_url;  // "" when the address is refused before sending
  };
  const std::string tail = "/v2/repositories/" + kRepo + "/tags?page_size=100";
  const std::string refused_text =
      " refused: it must be https (plain http only for a loopback host)";
  // The mirror case has a path of its own, which must stay in front of the API path. The refused
  // cases cover plain http to another host, a foreign scheme and a missing scheme.
  const Case cases[] = {
      {"blank means the public registry", "", std::string(kPublicRegistryURL) + tail},
      {"blanks only count as blank", " \t ", std::string(kPublicRegistryURL) + tail},
      {"an https mirror", " https://registry.example:8443/api ",
       "https://registry.example:8443/api" + tail},
      {"plain http on loopback", "http://localhost:5000", "http://localhost:5000" + tail},
      {"plain http elsewhere is refused", "http://registry.example", ""},
      {"another scheme is refused", "ftp://registry.example", ""},
      {"no scheme is refused", "registry.example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The test keeps its own share of the client, so it can read the recorded requests after the
    // call.
    auto doer = std::make_shared<RecordingDoer>();
    HubTagDiscoverer d;
    d.BaseURL = c.base;
    d.Client = doer;
    TagDiscoveryResult r = d.DiscoverTags(Ctx(), kRepo);
    if (c.want_url.empty()) {
      // The message quotes the address after trimming.
      EXPECT_EQ(r.Err, "registry address " + sys::Quote(sys::TrimSpace(c.base)) + refused_text);
      // A refusal has to happen before the client is used, not after a failed request.
      EXPECT_TRUE(doer->seen.empty());
      continue;
    }
    EXPECT_EQ(r.Err, "");
    ASSERT_EQ(doer->seen.size(), 1u);
    EXPECT_EQ(doer->seen[0].url, c.want_url);
    EXPECT_EQ(doer->seen[0].method, "GET");
    EXPECT_TRUE(doer->seen[0].headers.empty());
  }
}

TEST(HubTagDiscoverer, NewReadsTheSettingAndLimitsTheClient) {
  std::map<std::string, std::string> env;
  // Holds env by reference, so the value set further down is seen by the second discoverer.
  auto getenv = [&](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  HubTagDiscoverer unset = NewHubTagDiscoverer(getenv);
  EXPECT_EQ(unset.BaseURL, "");
  // Client is held through the HTTPDoer interface; the cast proves which class was built and gives
  // access to its timeout.
  auto* client = dynamic_cast<sys::HttpClient*>(unset.Client.get());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->timeout(), 20000ms);

  env[std::string(kRegistryURLEnv)] = "http://registry.example";
  HubTagDiscoverer plain = NewHubTagDiscoverer(getenv);
  // Building a discoverer does not judge the address; the refusal appears only when DiscoverTags
  // is called.
  EXPECT_EQ(plain.BaseURL, "http://registry.example");
  TagDiscoveryResult r = plain.DiscoverTags(Ctx(), kRepo);
  EXPECT_EQ(r.Err,
            "registry address \"http://registry.example\" refused: it must be https (plain http "
            "only for a loopback host)");
}

// ---- recipe image status ----

// An image runner that finds the images in `present` and records each run.
class FakeImageRunner final : public installer::ImageRunner {
 public:
  std::set<std::string> present;
  // Mutable because Run and Stream are const in the interface but have to record their calls.
  mutable std::vector<std::string> calls;
  sys::Result<std::string> Look(std::string_view name) const override {
    return "/usr/bin/" + std::string(name);
  }
  sys::CmdResult Run(const sys::Context&, const std::string& name,
                     const std::vector<std::string>& args) const override {
    calls.push_back(sys::CommandText(name, args));
    sys::CmdResult r;
    r.Command = calls.back();
    // The image is the third word of "image inspect <image>". The size is tested first so that
    // args[2] exists.
    if (args.size() == 3 && present.count(args[2])) {
      r.Success = true;
      r.ExitCode = 0;
    } else {
      // What the engine says of an image it does not have.
      r.ExitCode = 1;
      r.Stdout = "[]\n";
      // This text is what turns a failed inspect into "missing"; a failure that does not say so
      // would leave the row "unknown".
      r.Stderr = "Error response from daemon: No such image: " + args.back() + "\n";
      r.Err = "docker exited with status 1";
    }
    return r;
  }
  sys::CmdResult Stream(const sys::Context&, const sys::LineFunc&, const std::string& name,
                        const std::vector<std::string>& args) const override {
    // The prefix sets streamed runs apart, so using Stream for an inspection would break the
    // comparison of calls at the end.
    calls.push_back("stream " + sys::CommandText(name, args));
    return {};
  }
};

TEST(RecipeImageStatuses, RowsPerRecipe) {
  const auto recipes = installer::BuiltinRecipes();
  ASSERT_FALSE(recipes.empty());
  const std::string first_image = recipes.front().Image;

  struct Case {
    std::string why;
    std::string cls;
    bool with_runner;
    std::string recommended;
  };
  // The runner differs between cases while the recommendation follows the class alone, so the
  // mixed host gets its recommendation without any inspection.
  const Case cases[] = {
      {"dual card host, images inspected", "dual_b70", true, "dual-b70-qwen36-35b-fp8"},
      {"single card host", "single_b70", true, "single-b70-qwen36-35b-int4"},
      {"mixed host without a runner", "mixed_or_advanced", false, "custom"},
      {"no cards", "none", false, "custom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    installer::HWFacts hw;
    hw.Class = c.cls;
    FakeImageRunner runner;
    runner.present = {first_image};
    auto rows = RecipeImageStatuses(Ctx(), c.with_runner ? &runner : nullptr, hw);
    // Stops the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(rows.size(), recipes.size());
    std::vector<std::string> want_calls;
    int recommended = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& r = recipes[i];
      const auto& row = rows[i];
      EXPECT_EQ(row.RecipeID, r.ID);
      EXPECT_EQ(row.Label, r.Label);
      EXPECT_EQ(row.Image, r.Image);
      EXPECT_EQ(row.EagerImage, r.EagerImage);
      EXPECT_EQ(row.Quant, r.Quantization);
      EXPECT_EQ(row.DType, r.DType);
      EXPECT_EQ(row.Recommended, r.ID == c.recommended) << r.ID;
      // The flag adds 0 or 1, so the sum counts the recommended rows.
      recommended += row.Recommended;
      if (!c.with_runner) {
        EXPECT_EQ(row.Status, "unknown");
        continue;
      }
      // Compared by image and not by position, because another recipe with the first one's image
      // must also read "present".
      EXPECT_EQ(row.Status, r.Image == first_image ? "present" : "missing") << r.ID;
      // Adds one call per recipe in recipe order, repeated images included, so remembering answers
      // would change the expected list.
      want_calls.push_back("docker image inspect " + r.Image);
    }
    // Exactly one row may be recommended; a class that led to an unknown recipe would give 0.
    EXPECT_EQ(recommended, 1);
    // Only the recipe image is inspected, never the eager one.
    EXPECT_EQ(runner.calls, want_calls);
  }
}

}  // namespace images_test
}  // namespace
}  // namespace varnex::runtimeops
