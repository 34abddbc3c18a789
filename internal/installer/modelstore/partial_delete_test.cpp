// A deletion that stops half-way says so: how much of the folder is left and
// the first of it, the first error, and the utility container's own reason,
// never "not deleted" for a folder that lost files. A removal that failed
// before anything went keeps its error as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "internal/installer/modelstore/model_delete.hpp"
#include "internal/installer/modelstore/modelstore_fakes_test.hpp"
#include "internal/installer/modelstore/own_disk_fixture_test.hpp"
#include "internal/sys/files.hpp"
#include "internal/testkit/private_mounts.hpp"
#include "internal/testkit/testkit.hpp"

namespace varnex::installer {
namespace partial_delete_test {
namespace {

using testing::FakeDeleteRunner;
using testing::RanFailed;
using testing::RanOK;
using testing::TestCtx;

// Each test lets a removal of the model "big" fail at b/g2 and compares the whole error message,
// so wording, counts and order are pinned. The first two replace only RemoveTree in the real file
// operations and call deleteLocalModelRecover with a fake utility runner; the last calls
// DeleteLocalModelRecover on an immutable file in private mounts. A message for a folder that lost
// files is built from what remains, the first error and, where recovery was tried, its outcome,
// joined by "; ".
const std::string kImg = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

// The model "big": its configuration, a folder a/, and b/ with g1, g2, g3.
struct BigModel {
  // Declared first because root and dir are initialized through it, and members are initialized in
  // declaration order.
  testkit::TempDir t;
  std::string root = t.Mkdir("models");
  std::string dir = t.Mkdir("models/big");
  BigModel() {
    for (const char* f : {"config.json", "a/x", "b/g1", "b/g2", "b/g3"}) {
      t.Write(std::string("models/big/") + f, "x");
    }
  }
  // Takes files only, since unlink does not remove a directory; the result is ignored, so a
  // mistyped name shows up only as a wrong count in the message.
  void Remove(const std::string& rel) const { ::unlink((dir + "/" + rel).c_str()); }
};

// A removal that takes a/, b/g1 and b/g3, then fails on b/g2 with `err`.
std::function<sys::Result<void>(const std::string&)> StopsAtG2(int err) {
  // The error number is captured by value because the returned function outlives this call.
  return [err](const std::string& dir) -> sys::Result<void> {
    // a/x has to go before the rmdir below, which takes only an empty folder. What stays is
    // config.json, b and b/g2, the three entries the messages count.
    for (const char* f : {"a/x", "b/g1", "b/g3"}) ::unlink((dir + "/" + f).c_str());
    ::rmdir((dir + "/a").c_str());
    return sys::Error::FromErrno(err, "remove " + dir + "/b/g2");
  };
}

TEST(PartlyDeleted, SaysWhatIsLeftTheFirstErrorAndTheContainersReason) {
  // The folder b is counted among the three, yet the entry named is the file b/g2 inside it.
  const std::string left = "partly deleted: 3 entries of \"big\" remain, the first b/g2; ";
  // @DIR@ stands for the model folder, whose temporary path is known only once a case has built
  // its BigModel; the loop below fills it in.
  const std::string denied = "remove @DIR@/b/g2: operation not permitted; ";
  const std::string failed = "utility-container recovery failed: model cleanup container failed: ";
  const struct {
    std::string why;
    int err;                                              // what the plain removal meets at b/g2
    std::string image;                                    // the utility image
    std::function<CmdResult(const BigModel&)> container;  // empty: not expected to run
    // The complete expected message, compared for equality after @DIR@ is replaced.
    std::string says;
  } cases[] = {
      {"the container fails and says why", EPERM, kImg,
       [](const BigModel&) {
         return RanFailed(1, "could not remove big/b/g2: Operation not permitted\n");
       },
       left + denied + failed +
           "docker exited with status 1; the container said: could not remove big/b/g2: "
           "Operation not permitted"},
      {"the container fails without a word", EPERM, kImg,
       [](const BigModel&) { return RanFailed(1); },
       left + denied + failed + "docker exited with status 1"},
      {"the container removes more, then fails", EPERM, kImg,
       [](const BigModel& m) {
         // With config.json gone as well, only b and b/g2 remain, so the count is taken after the
         // container ran: 2, not the 3 that the plain removal left.
         m.Remove("config.json");
         // Of this output only the last line with text is quoted; the traceback above it and the
         // blank line at the end are left out.
         return RanFailed(1,
                          "Traceback (most recent call last):\n  File \"<stdin>\", line 9\n"
                          "could not remove big/b/g2: Operation not permitted\n\n");
       },
       "partly deleted: 2 entries of \"big\" remain, the first b/g2; " + denied + failed +
           "docker exited with status 1; the container said: could not remove big/b/g2: "
           "Operation not permitted"},
      {"one entry left", EPERM, kImg,
       [](const BigModel& m) {
         // Emptying b lets the rmdir below succeed, which leaves config.json alone. A single entry
         // changes the wording to "1 entry ... remains, config.json", without "the first".
         m.Remove("b/g2");
         ::rmdir((m.dir + "/b").c_str());
         return RanFailed(1, "could not remove big/config.json: Read-only file system\n");
       },
       "partly deleted: 1 entry of \"big\" remains, config.json; " + denied + failed +
           "docker exited with status 1; the container said: could not remove big/config.json: "
           "Read-only file system"},
      {"the container says it removed the folder, which is still there", EPERM, kImg,
       [](const BigModel&) { return RanOK(); },
       left + denied +
           "utility-container recovery failed: model cleanup container exited cleanly but "
           "\"big\" is still present"},
      {"no utility image", EPERM, "", nullptr,
       left + denied +
           "utility-container recovery failed: no utility image available for model "
           "cleanup"},
      {"another error than a permission error starts no container", EIO, kImg, nullptr,
       left + "remove @DIR@/b/g2: input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    BigModel m;
    ModelStoreFS fs = RealModelStoreFS();
    // The other file operations stay real, so the outcome is judged on the actual folder.
    fs.RemoveTree = StopsAtG2(c.err);
    FakeDeleteRunner runner;
    // Left unset for cases that expect no container; the check on runner.calls further down then
    // demands zero runs. The references stay valid because the runner is used only within this
    // iteration.
    if (c.container) runner.act = [&](const std::vector<std::string>&) { return c.container(m); };
    auto [recovered, err] = deleteLocalModelRecover(TestCtx(), m.root, "big", c.image, &runner, fs);
    EXPECT_FALSE(recovered);
    ASSERT_FALSE(err.ok());
    std::string says = c.says;
    // Searches again from the start after each replacement and ends when no marker is left; 5 is
    // the length of "@DIR@".
    for (size_t at; (at = says.find("@DIR@")) != std::string::npos;) says.replace(at, 5, m.dir);
    EXPECT_EQ(err.error().message(), says);
    EXPECT_TRUE(IsPartlyDeleted(err.error().message()));
    EXPECT_EQ(runner.calls.size(), c.container ? 1u : 0u);
    // The error it stands for stays reachable.
    ASSERT_NE(err.error().cause(), nullptr);
    // Only the outer error carries the "partly deleted" wording. The null check above has to come
    // first, as the cause is dereferenced here.
    EXPECT_FALSE(IsPartlyDeleted(err.error().cause()->message()));
  }
}

TEST(PartlyDeleted, ARemovalThatTookNothingKeepsItsError) {
  BigModel m;
  ModelStoreFS fs = RealModelStoreFS();
  // Fails without touching the disk, so the folder is still complete when the outcome is judged.
  fs.RemoveTree = [](const std::string& dir) -> sys::Result<void> {
    return sys::Error::FromErrno(EACCES, "remove " + dir + "/b/g2");
  };
  FakeDeleteRunner runner;
  // The container gives a reason here too, but the expected message ends at the exit status: its
  // words are quoted only for a folder that lost files.
  runner.result = RanFailed(1, "could not remove big/b/g2: Permission denied\n");
  auto [recovered, err] = deleteLocalModelRecover(TestCtx(), m.root, "big", kImg, &runner, fs);
  EXPECT_FALSE(recovered);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(),
            "permission denied removing \"big\" and utility-container recovery failed: model "
            "cleanup container failed: docker exited with status 1");
  EXPECT_FALSE(IsPartlyDeleted(err.error().message()));
}

// An immutable file, which not even root may remove, in a model folder: the
// plain removal and the utility container's script (run here by the host's
// Python, the model root standing in for its mount) each take what they can.
TEST(PartlyDeleted, AnImmutableFileStaysAndTheDeletionSaysSo) {
  testkit::TempDir home;
  testkit::ScopedEnv env("HOME", home.path());
  testkit::FakePath path;
  testing::AddPython(path);
  testkit::ScopedEnv on_path("PATH", path.bin());
  // The findings come back as text: empty means passed, a "SKIP: " prefix means the immutable flag
  // could not be set, and anything else lists the failed checks.
  const std::string out = testkit::InPrivateMounts({"/mnt"}, []() -> std::string {
    testing::Fails f;
    for (const char* file : {"config.json", "a/x", "b/g1", "b/g2", "b/g3"}) {
      f.put(std::string("/mnt/models/big/") + file);
    }
    // SetImmutable returns an empty string on success and otherwise the reason, which becomes the
    // skip message.
    if (const std::string why = testing::SetImmutable("/mnt/models/big/b/g2", true); !why.empty()) {
      return "SKIP: " + why;
    }
    FakeDeleteRunner utility;
    utility.act = testing::ScriptAsContainer("/mnt/models");
    // This overload takes no file operations, so the plain removal is the real one and meets the
    // immutable file itself.
    auto [recovered, err] =
        DeleteLocalModelRecover(TestCtx(), "/mnt/models", "big", kImg, &utility);
    f.check(!recovered, "said recovered");
    const std::string want =
        "partly deleted: 3 entries of \"big\" remain, the first b/g2; remove "
        "/mnt/models/big/b/g2: operation not permitted; utility-container recovery failed: model "
        "cleanup container failed: docker exited with status 1; the container said: could not "
        "remove big/b/g2: Operation not permitted";
    // ok() is tested first, so the message is read only when there is an error.
    f.check(!err.ok() && err.error().message() == want,
            "said: " + (err.ok() ? std::string("deleted") : err.error().message()));
    f.check(utility.calls.size() == 1, "the utility container did not run once");
    for (const char* gone : {"a", "b/g1", "b/g3"}) {
      f.check(!sys::PathExists(std::string("/mnt/models/big/") + gone),
              std::string(gone) + " stays");
    }
    // A partial removal must leave config.json, so that what remains still has a model file in it.
    f.check(sys::PathExists("/mnt/models/big/config.json"), "the model's marks went first");
    // The flag is cleared so that the file can be removed again; a failure to clear it is added to
    // the findings and fails the test.
    f.text += testing::SetImmutable("/mnt/models/big/b/g2", false);
    return f.text;
  });
  // Six characters are cut off, the length of "SKIP: ", which leaves the bare reason.
  if (out.starts_with("SKIP: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace partial_delete_test
}  // namespace varnex::installer
