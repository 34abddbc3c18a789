// A deletion stays on the model folder's own disk and spares the folders
// Docker and containerd really use and anything that is not a model: the
// rules (model marks, the engines' roots, the mount table), the walker that
// never enters another file system, and the utility container's script, run
// on this host in a mount namespace of its own.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/installer/fake_runner_test.hpp"
#include "internal/installer/images/docker_root.hpp"
#include "internal/installer/models/models.hpp"
#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/model_scripts.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/modelstore/own_disk_fixture_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace own_disk_test {
namespace {

using testing::FakeDeleteRunner;
using testing::FakeRunner;
using testing::OkResult;

// Each row builds a fresh folder and asks IsModelFolder about it. The files hold just "x", so a
// row that expects true passes on names and places alone, not on valid JSON or real weights.
TEST(ModelMarks, AFolderIsAModelByWhatADownloadLeavesAtItsTop) {
  const struct {
    std::string why;
    // Paths may have folders in them, as "sub/config.json" does; that row shows that a mark one
    // level down does not count for the folder above it.
    std::vector<std::string> files;  // written under the folder
    bool model;
  } cases[] = {
      {"varnex's record", {"model.json"}, true},
      {"the model's configuration", {"config.json"}, true},
      {"a tokenizer file", {"tokenizer.model"}, true},
      {"a weight shard", {"model-00001-of-00004.safetensors"}, true},
      {"a GGUF file", {"q4.gguf"}, true},
      {"a PyTorch shard", {"pytorch_model-00001-of-00002.bin"}, true},
      {"the download cache of a download begun", {".cache/huggingface/download/x.metadata"}, true},
      {"a user's hub cache is no download cache", {".cache/huggingface/hub/models--a/x"}, false},
      {"a bare ending is no weight file", {".safetensors"}, false},
      {"a log folder", {"syslog", "dpkg.log"}, false},
      {"marks only further down", {"sub/config.json"}, false},
      {"an empty folder: a download that failed before its first file", {}, true},
  };
  for (const auto& c : cases) {
    testkit::TempDir t;
    // Made before the files, so that the row without files still has an existing, empty folder to
    // judge.
    t.Mkdir("m");
    for (const auto& f : c.files) t.Write("m/" + f, "x");
    EXPECT_EQ(IsModelFolder(t.Path("m")), c.model) << c.why;
  }
  // A cache reached through a link is not the folder's own.
  testkit::TempDir t;
  t.Write("elsewhere/huggingface/download/x", "x");
  t.Mkdir("m");
  // Through this link, m/.cache/huggingface/download/x can be reached just as in the row of a
  // begun download, yet the answer must be false. The link is also an entry of "m", so the rule
  // that takes an empty folder for a model does not apply.
  ASSERT_EQ(::symlink(t.Path("elsewhere").c_str(), t.Path("m/.cache").c_str()), 0);
  EXPECT_FALSE(IsModelFolder(t.Path("m")));
}

// Crosses the ways Docker can answer with the containerd files. The two roots are found
// independently: losing one leaves the other as it was, and a root that cannot be learned is ""
// rather than an error.
TEST(EngineRoots, DockerAndContainerdSayWhereTheirDataIs) {
  testkit::TempDir t;
  // The commented root comes first and the live one stands before the [grpc] table. A reader that
  // took the first text looking like a root would give /old instead of /srv/ctr.
  const std::string config =
      t.Write("config.toml", "version = 2\n# root = \"/old\"\nroot = \"/srv/ctr\"\n[grpc]\n");
  // Here the key belongs to [plugins.cri], not to the top level, so it must not be taken for
  // containerd's own root.
  const std::string tables_only = t.Write("tables.toml", "[plugins.cri]\nroot = \"/x\"\n");
  FakeRunner direct;
  direct.results["docker info"] =
      OkResult(" Storage Driver: overlay2\n Docker Root Dir: /mnt/docker\n");
  FakeRunner group;  // docker answers only through the docker group
  group.tools["sg"] = "/usr/bin/sg";
  // The plain "docker info" has no scripted answer in this runner, and /data/docker is named
  // nowhere else, so that result proves the route through sg was taken.
  group.results["sg docker -c docker info"] = OkResult(" Docker Root Dir: /data/docker\n");
  FakeRunner silent;  // neither route answers
  const struct {
    std::string why;
    const Runner* runner;
    std::string config;
    // Docker's root first, then containerd's, the order in which the rows fill it.
    EngineRoots want;
  } cases[] = {
      {"both named", &direct, config, {"/mnt/docker", "/srv/ctr"}},
      {"docker through its group", &group, config, {"/data/docker", "/srv/ctr"}},
      {"a docker that does not answer", &silent, config, {"", "/srv/ctr"}},
      {"no runner", nullptr, config, {"", "/srv/ctr"}},
      {"no containerd configuration", &direct, t.Path("missing.toml"), {"/mnt/docker", ""}},
      {"a root only inside a table", &direct, tables_only, {"/mnt/docker", ""}},
  };
  // Where no daemon configuration is: a silent Docker names no root here,
  // whatever the host's own configuration says.
  const std::string no_daemon_json = t.Path("missing.json");
  for (const auto& c : cases) {
    EXPECT_EQ(EngineDataRoots(sys::Context::Background(), c.runner, c.config, no_daemon_json),
              c.want)
        << c.why;
  }
}

// Fixes the order of the sources: a running Docker's answer wins over daemon.json, and the file is
// used when Docker gives no answer or there is no runner. With the same file, the first row gives
// /mnt/docker and the second /srv/docker-data.
TEST(EngineRoots, ASilentDockerKeepsTheDataRootItsConfigurationNames) {
  testkit::TempDir t;
  const std::string named = t.Write("daemon.json",
                                    "{\"log-level\": \"warn\", \"data-root\": "
                                    "\"/srv/docker-data\"}\n");
  const std::string unnamed = t.Write("plain.json", "{\"log-level\": \"warn\"}\n");
  // The closing brace is missing. The key could still be picked out by a text search, but the
  // expected "" shows that a file which does not parse as a whole names no root.
  const std::string broken = t.Write("broken.json", "{\"data-root\": \"/srv/x\"\n");
  const std::string not_text = t.Write("number.json", "{\"data-root\": 7}\n");
  // Never written, so containerd's half of the result stays "" in each row and only Docker's half
  // varies.
  const std::string containerd = t.Path("no-containerd.toml");
  FakeRunner answers;
  answers.results["docker info"] = OkResult(" Docker Root Dir: /mnt/docker\n");
  FakeRunner silent;  // neither docker nor its group answers
  const struct {
    std::string why;
    const Runner* runner;
    std::string daemon_json;
    std::string docker;
  } cases[] = {
      {"Docker answers: its own word", &answers, named, "/mnt/docker"},
      {"Docker silent: the configured root", &silent, named, "/srv/docker-data"},
      {"no runner to ask: the configured root", nullptr, named, "/srv/docker-data"},
      {"a configuration that names no root", &silent, unnamed, ""},
      {"no configuration", &silent, t.Path("missing.json"), ""},
      {"a configuration that is no JSON", &silent, broken, ""},
      {"a root that is no text", &silent, not_text, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EngineDataRoots(sys::Context::Background(), c.runner, containerd, c.daemon_json),
              (EngineRoots{c.docker, ""}))
        << c.why;
  }
}

// Protection works in both directions: a folder is refused when it is an engine's root, holds one
// or lies under one. The reason's wording tells which of these applied, and an empty reason means
// the folder is not protected.
TEST(ProtectedFolders, TheFoldersDockerAndContainerdReallyUse) {
  testkit::TempDir t;
  const std::string data = t.Mkdir("disk/docker-data");
  // The row for this link expects a reason that names the link's target, so the folder is resolved
  // before it is compared with the roots; comparing the spelling alone would miss it.
  ASSERT_EQ(::symlink(data.c_str(), t.Path("models-link").c_str()), 0);
  const EngineRoots engines = {"/mnt/docker", "/srv/ctr"};
  const struct {
    std::string dir;
    EngineRoots engines;
    std::string reason;
  } cases[] = {
      {"/mnt/docker", engines, "it is Docker's data root (/mnt/docker)"},
      {"/mnt/docker/", engines, "it is Docker's data root (/mnt/docker)"},
      {"/mnt", engines, "it holds Docker's data root /mnt/docker"},
      {"/mnt/docker/volumes", engines, "it lies under Docker's data root /mnt/docker"},
      {"/srv/ctr", engines, "it is containerd's root (/srv/ctr)"},
      {"/srv/ctr-old", engines, ""},
      {"/mnt/models/m", engines, ""},
      {t.Path("models-link"), {data, ""}, "it is Docker's data root (" + data + ")"},
      {"/mnt/docker", {"docker", ""}, ""},
      {"/var/lib/docker", engines, "it is a system path (/var/lib/docker)"},
  };
  // Three rows mark the edges. /srv/ctr-old begins with the text /srv/ctr but is a sibling, so
  // whole path components must match. The relative root "docker" protects nothing. /var/lib/docker
  // is refused as a system path although these engines keep their data elsewhere.
  for (const auto& c : cases) {
    EXPECT_EQ(ProtectedFolderReason(c.dir, "", c.engines), c.reason) << c.dir;
  }
}

// The body collects its findings as text, and the test compares that text with "" outside the
// private mounts. Each round meets a mount inside a model, then takes the mount away and deletes
// the same model for good.
TEST(RemoveTree, NeverEntersAnotherFileSystemAndKeepsAModelsMarksForLast) {
  const std::string out = testkit::InPrivateMounts({"/var", "/mnt"}, []() -> std::string {
    testing::Fails f;
    f.put("/var/lib/docker/keep");
    f.put("/mnt/src/keep");
    // Another device (a bind of the tmpfs on /var) and the same file system
    // bound again (from /mnt/src): neither is entered.
    const struct {
      std::string why, source;
    } mounts[] = {{"another device", "/var/lib"}, {"the same file system", "/mnt/src"}};
    for (const auto& m : mounts) {
      const std::string model = "/mnt/models/m";
      // The first two files are marks that make the folder a model, while extra/notes is ordinary
      // content. The checks below tell the two kinds apart to see in which order they go.
      f.put(model + "/config.json");
      f.put(model + "/model.safetensors");
      f.put(model + "/extra/notes");
      f.check(sys::MkdirAll(model + "/data").ok(), "could not make the mount point");
      f.check(::mount(m.source.c_str(), (model + "/data").c_str(), nullptr, MS_BIND, nullptr) == 0,
            m.why + ": could not bind " + m.source);
      // The removal reports the mount as an error but does not stop at it: extra must be gone
      // afterwards, while the marks stay because something is left in the folder.
      auto r = removeModelTree(model);
      f.check(!r.ok() && r.error().message() ==
                           "remove /mnt/models/m/data: another file system is mounted there; "
                           "not entered",
            m.why + ": " + (r.ok() ? std::string("removed") : r.error().message()));
      // With its marks still there, the half-emptied folder is still recognised as a model, so a
      // later deletion is not refused for holding no model files.
      f.check(
          sys::PathExists(model + "/config.json") && sys::PathExists(model + "/model.safetensors"),
          m.why + ": the model's marks went before the rest");
      f.check(!sys::PathExists(model + "/extra"), m.why + ": the rest was not removed");
      // The mounted folder itself is refused whole.
      auto whole = removeTree(model + "/data");
      // Here the mount point is the top of the tree to remove, not an entry met on the way down,
      // so the test of the starting folder is needed as well.
      f.check(!whole.ok(), m.why + ": the mount point was removed");
      // Has to come before the last removal, which would otherwise be refused again. MNT_DETACH
      // takes the mount out of the tree at once, even if something still holds it open.
      f.check(::umount2((model + "/data").c_str(), MNT_DETACH) == 0, "could not unmount");
      // Shows that the mount alone held the model back, and clears the path, which the next round
      // builds again.
      f.check(removeTree(model).ok(), m.why + ": the model did not go once nothing was mounted");
    }
    // Checked after both rounds, so it covers the refused removals and the final ones alike.
    f.check(sys::PathExists("/var/lib/docker/keep") && sys::PathExists("/mnt/src/keep"),
          "a mounted file was deleted");
    return f.text;
  });
  // Must come before the comparison, which would count the skip text as a failure. The prefix is
  // six characters long, so substr(6) leaves the bare reason.
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// A mount made on a folder in the moment between the walker's test of it and
// its open, as a racing process could make it, is not entered: neither on a
// subfolder nor on the model folder itself.
struct RacePlace {
  // The race waits for the bare name in "entry" and mounts on the walker's folder plus that name,
  // so "entry" has to be the last component of "mounted": /mnt/models and "big" give
  // /mnt/models/big.
  std::string where, entry, mounted;
};
const RacePlace kRacePlaces[] = {
    {"a subfolder", "sub", "/mnt/models/big/sub"},
    {"the model folder", "big", "/mnt/models/big"},
};

// The model "big" under /mnt/models, with a subfolder "sub".
void PutBigModel(testing::Fails& f) {
  // Two marks, then two folders of ordinary content: "sub" is where a race may mount, and "other"
  // shows whether the walker went on with the rest.
  f.put("/mnt/models/big/config.json");
  f.put("/mnt/models/big/model.safetensors");
  f.put("/mnt/models/big/other/notes");
  f.put("/mnt/models/big/sub/shard");
}

// Plays three kinds of mount on two places, six rounds in all. Each round builds the model, arms
// the race, deletes, looks at the mount while it is still there, disarms, and then looks at what
// lay beneath.
TEST(RemoveTree, AMountMadeBetweenTheTestAndTheOpenIsNotEntered) {
  const std::string out = testkit::InPrivateMounts({"/var", "/mnt"}, []() -> std::string {
    testing::Fails f;
    f.put("/var/lib/docker/keep");
    f.put("/mnt/src/keep");
    for (const auto& m : testing::RaceMounts()) {
      for (const auto& p : kRacePlaces) {
        const std::string why = m.why + " on " + p.where;
        PutBigModel(f);
        // Arming also clears what the last round left, which matters because the hook does nothing
        // once a mount is recorded. It keeps a pointer to "m", which stays valid because
        // RaceMounts returns a static list.
        testing::ArmRace(m, p.entry);
        auto r = removeModelTree("/mnt/models/big");
        // Read before DisarmRace clears it. Without this check, a race that never fired would show
        // up only as a puzzling successful removal.
        f.check(testing::RaceMounted() == p.mounted, why + ": the race made no mount");
        f.check(!r.ok() && r.error().message() ==
                               "remove " + p.mounted +
                                   ": another file system is mounted there; not entered",
                why + ": " + (r.ok() ? std::string("removed") : r.error().message()));
        // Must be checked before the race is disarmed: the unmount takes the canary out of reach
        // at this path, and a fresh tmpfs is lost with it.
        f.check(sys::PathExists(p.mounted + "/" + testing::kRaceCanary),
                why + ": what was mounted was emptied");
        f.text += testing::DisarmRace();
        // Only meaningful after the unmount. When the race mounted on "big" itself, the mount hid
        // the model's own files until now.
        f.check(sys::PathExists("/mnt/models/big/config.json"), why + ": the model's marks went");
        // With the mount on "sub", the walker still removes "other". With the mount on "big", it
        // never gets into the model, so "other" is rightly still there and is not checked.
        f.check(p.entry == "big" || !sys::PathExists("/mnt/models/big/other"),
                why + ": the rest of the model stayed");
        f.check(removeTree("/mnt/models/big").ok(), why + ": the model did not go afterwards");
      }
    }
    f.check(sys::PathExists("/var/lib/docker/keep") && sys::PathExists("/mnt/src/keep"),
            "a file of a mounted folder was deleted");
    return f.text;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// Runs the refused cases and then one permitted deletion on the same host, so that a deleter which
// simply refused everything would fail too.
TEST(ModelStoreDeletion, RefusesWhatIsNotTheModelsOwn) {
  testkit::TempDir home;
  testkit::ScopedEnv env("HOME", home.path());
  const std::string out = testkit::InPrivateMounts(testing::kOwnDiskMounts, []() -> std::string {
    std::string fails = testing::BuildOwnDiskHost();
    // One fake serves all the calls, so a single look at its record at the end covers the refusals
    // and the permitted deletion.
    FakeDeleteRunner utility;
    for (const auto& c : testing::OwnDiskCases()) {
      auto [recovered, res] = DeleteLocalModelRecover(testing::TestCtx(), c.root, c.slug, "img:1",
                                                      &utility, testing::kOwnDiskEngines);
      // A refusal must be an error and must also not claim a recovery; either sign of success
      // counts as a deletion.
      if (res.ok() || recovered) {
        fails += c.why + ": deleted\n";
      } else if (res.error().message() != c.refusal) {
        fails += c.why + ": " + res.error().message() + "\n";
      }
    }
    auto [recovered, res] = DeleteLocalModelRecover(testing::TestCtx(), "/mnt/models", "tidy",
                                                    "img:1", &utility, testing::kOwnDiskEngines);
    if (!res.ok()) fails += "the model beside them: " + res.error().message() + "\n";
    if (sys::PathExists(testing::kOwnDiskModel)) fails += "the model beside them stays\n";
    // A refusal must not be taken for a failed removal that the container should retry, and the
    // permitted model has to go without its help.
    if (!utility.calls.empty()) fails += "the utility container was started\n";
    // The canaries are counted last, so harm done by the permitted deletion would show as well.
    return fails + testing::MissingCanaries();
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

TEST(DeleteScript, TheUtilityContainerRefusesThemToo) {
  // The script as the container gets it, run here with the model root
  // standing in for its mount: the engines' roots come in as guarded
  // folders, the mounts and the model marks it finds by itself.
  testkit::TempDir home;
  testkit::ScopedEnv env("HOME", home.path());
  testkit::FakePath path;
  testing::AddPython(path);
  testkit::ScopedEnv on_path("PATH", path.bin());
  const std::string out = testkit::InPrivateMounts(testing::kOwnDiskMounts, []() -> std::string {
    std::string fails = testing::BuildOwnDiskHost();
    // The model root and the guarded folders are built into the script, while the folder to delete
    // is passed in the environment as DEL_SLUG. The script is therefore made anew for each case's
    // root.
    auto run = [&](const std::string& root, const std::string& slug) {
      const std::string script =
          ModelDeleteScript(root, protectedBelowRoot(root, testing::kOwnDiskEngines));
      return testing::RunScript(script, {"DEL_SLUG=" + slug});
    };
    for (const auto& c : testing::OwnDiskCases()) {
      const sys::ProcessOutcome o = run(c.root, c.slug);
      // The status tells which rule refused: 5 for a protected folder, 6 for a mount point, 7 for
      // a folder without model files. Comparing it exactly catches a refusal made for the wrong
      // reason, and a script that did not exit normally fails too.
      if (!o.exited || o.exit_status != c.script_status || o.err != c.script_says) {
        fails += c.why + ": status " + std::to_string(o.exit_status) + ", said " + o.err;
      }
    }
    const sys::ProcessOutcome o = run("/mnt/models", "tidy");
    if (!o.exited || o.exit_status != 0) fails += "the model beside them: " + o.err;
    if (sys::PathExists(testing::kOwnDiskModel)) fails += "the model beside them stays\n";
    return fails + testing::MissingCanaries();
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

TEST(DeleteScript, AMountMadeBetweenTheTestAndTheOpenIsNotEntered) {
  // The race is played inside the host's Python, which runs the script: a
  // module it loads first mounts on the folder as the script opens it.
  testkit::FakePath path;
  testing::AddPython(path);
  testkit::ScopedEnv on_path("PATH", path.bin());
  testkit::TempDir site;
  const std::string out = testkit::InPrivateMounts({"/var", "/mnt"}, [&site]() -> std::string {
    testing::Fails f;
    f.put("/var/lib/docker/keep");
    f.put("/mnt/src/keep");
    // No guarded folders are passed, so the refusals below must come from the mount check. One
    // script serves all rounds, since the root and the slug stay the same.
    const std::string script = ModelDeleteScript("/mnt/models");
    for (const auto& m : testing::RaceMounts()) {
      for (const auto& p : kRacePlaces) {
        const std::string why = m.why + " on " + p.where;
        PutBigModel(f);
        // Written anew each round because the mount's source and target are fixed in the module's
        // text. Python imports sitecustomize at start-up, so os.open is already replaced when the
        // script first uses it.
        f.put(site.Path("sitecustomize.py"), testing::RaceSiteCustomize(m, p.entry, p.mounted));
        const sys::ProcessOutcome o =
            testing::RunScript(script, {"DEL_SLUG=big", "PYTHONPATH=" + site.path()});
        // The same status and words as for a mount that was there from the start: a mount that
        // appears during the walk is reported no differently.
        f.check(o.exited && o.exit_status == 6 &&
                    o.err == "refusing a folder that holds a mount point\n",
                why + ": status " + std::to_string(o.exit_status) + ", said " + o.err);
        f.check(sys::PathExists(p.mounted + "/" + testing::kRaceCanary),
                why + ": what was mounted was emptied or never made");
        // The script's process made this mount, so DisarmRace knows nothing of it and the test
        // removes it itself. It has to go before the next two checks, which look at the model
        // beneath.
        f.check(::umount2(p.mounted.c_str(), MNT_DETACH) == 0, why + ": nothing to unmount");
        f.check(sys::PathExists("/mnt/models/big/config.json"), why + ": the model's marks went");
        f.check(removeTree("/mnt/models/big").ok(), why + ": the model did not go afterwards");
      }
    }
    f.check(sys::PathExists("/var/lib/docker/keep") && sys::PathExists("/mnt/src/keep"),
            "a file of a mounted folder was deleted");
    return f.text;
  });
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace own_disk_test
}  // namespace varnex::installer
