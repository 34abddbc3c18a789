/*
 * These tests run the fakes' commands as child processes and compare the exit status and printed
 * text with what the C++ side reports. Both sides meet in the state files under the engine folder,
 * so an image pulled by a command shows up in HasImage, and a switch set in C++ changes the next
 * command. The steps within a test build on each other: a listing, a removal or a call count
 * depends on the commands run before it. The later tests fetch from a loopback download host, talk
 * to a real tmux and start a program in a private mount namespace.
 */
#include "internal/testkit/journey.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::testkit {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImage = "intel/llm-scaler-vllm:0.14.0-b8.3.1";

class FakeDockerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so docker_ finds both the state folder and the PATH
  // ready. Destruction runs in reverse, which leaves the state folder in place until the engine
  // object is gone.
  FakeDockerTest() : path_({"sh", "cat"}), docker_(path_, state_.Path("engine")) {}

  // Runs "docker" by its bare name, so the PATH decides which one answers; `in` becomes its
  // standard input.
  static Ran Docker(const std::vector<std::string>& args, const std::string& in = "") {
    std::vector<std::string> argv = {"docker"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCmd(argv, in);
  }

  TempDir state_;
  FakePath path_;
  FakeDocker docker_;
};

TEST_F(FakeDockerTest, ImagesComeAndGoAsTheEngineReportsThem) {
  // Nothing has been added yet, so inspect must print the empty JSON list as well as the error.
  Ran absent = Docker({"image", "inspect", kImage});
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.out.find("[]"), std::string::npos) << absent.out;
  EXPECT_NE(absent.out.find("No such image: " + std::string(kImage)), std::string::npos);

  Ran pull = Docker({"pull", kImage});
  ASSERT_EQ(pull.status, 0) << pull.out;
  EXPECT_NE(pull.out.find("Status: Downloaded newer image for " + std::string(kImage)),
            std::string::npos)
      << pull.out;
  EXPECT_TRUE(docker_.HasImage(kImage));
  // The first pull left the image in the state files, so a repeated one takes the "up to date"
  // branch.
  EXPECT_NE(Docker({"pull", kImage}).out.find("Status: Image is up to date"), std::string::npos);

  Ran meta = Docker({"image", "inspect", kImage, "--format", "{{.Id}}\t{{.Created}}\t{{.Size}}"});
  ASSERT_EQ(meta.status, 0);
  // The trailing newline is trimmed first, otherwise the size in the last field would not compare
  // equal.
  const auto fields = sys::Split(sys::TrimSpace(meta.out), "\t");
  ASSERT_EQ(fields.size(), 3u) << meta.out;
  EXPECT_TRUE(fields[0].starts_with("sha256:")) << meta.out;
  // Seven characters of "sha256:" and 64 hex digits.
  EXPECT_EQ(fields[0].size(), 7u + 64u);
  // A pulled image gets the same size that AddImage uses by default.
  EXPECT_EQ(fields[2], "2750485");

  docker_.AddImage("local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3", 21300000000);
  Ran list = Docker({"images", "--format", "{{.Repository}}:{{.Tag}}|{{.ID}}|{{.Size}}"});
  EXPECT_NE(list.out.find(std::string(kImage) + "|"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("-eager-v3|"), std::string::npos) << list.out;
  // Sizes are printed in decimal units with three significant digits: 2750485 bytes become 2.75MB,
  // and the 21300000000 added above become 21.3GB.
  EXPECT_NE(list.out.find("|2.75MB\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("|21.3GB\n"), std::string::npos) << list.out;
  // The image manager's listing asks for tabs and the age.
  Ran aged = Docker(
      {"images", "--format", "{{.Repository}}:{{.Tag}}\t{{.ID}}\t{{.Size}}\t{{.CreatedSince}}"});
  EXPECT_NE(aged.out.find(std::string(kImage) + "\t"), std::string::npos) << aged.out;
  EXPECT_NE(aged.out.find("\t21.3GB\t2 weeks ago\n"), std::string::npos) << aged.out;
  // A stray "|" would mean that the fake had answered with the other listing's separator.
  EXPECT_EQ(aged.out.find('|'), std::string::npos) << aged.out;

  ASSERT_EQ(Docker({"rmi", kImage}).status, 0);
  EXPECT_FALSE(docker_.HasImage(kImage));
  EXPECT_EQ(docker_.Images(),
            std::vector<std::string>{"local/llm-scaler-vllm:0.14.0-b8.3.1-eager-v3"});
  // The reference is already gone, so removing it again is an error, unlike "rm -f" of a missing
  // container.
  EXPECT_EQ(Docker({"rmi", kImage}).status, 1);
}

TEST_F(FakeDockerTest, ContainersListedInBothFormatsAndRemovedByExactName) {
  // The one port value feeds two columns of the long listing, the published mapping and the
  // org.varnex.port label.
  docker_.AddContainer("vllm-a", kImage, "running", "8000", "true");
  docker_.AddContainer("web-foreign", kImage, "exited");
  Ran short_list = Docker({"ps", "-a", "--format", "{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}"});
  EXPECT_NE(short_list.out.find("|vllm-a|" + std::string(kImage) + "|running\n"), std::string::npos)
      << short_list.out;
  Ran long_list = Docker({"ps", "-a", "--format",
                          "{{.ID}}|{{.Names}}|{{.Image}}|{{.State}}|{{.Ports}}|{{.Label "
                          "\"org.varnex.managed\"}}|{{.Label \"org.varnex.port\"}}|{{.Label "
                          "\"org.varnex.profile_path\"}}|{{.Label "
                          "\"org.varnex.profile_name\"}}"});
  // After the state come the mapping, managed=true and port 8000; the profile path and name are
  // empty, which leaves "||" before the newline.
  EXPECT_NE(long_list.out.find("|running|0.0.0.0:8000->8000/tcp|true|8000||\n"), std::string::npos)
      << long_list.out;
  // Without a port or labels the five columns after the state are empty, hence five bars in a row.
  EXPECT_NE(long_list.out.find("|web-foreign|" + std::string(kImage) + "|exited|||||\n"),
            std::string::npos)
      << long_list.out;

  // As the real engine: a missing container is an error text, status 0.
  Ran missing = Docker({"rm", "-f", "vllm"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.out.find("No such container: vllm"), std::string::npos);
  EXPECT_EQ(Docker({"rm", "-f", "vllm-a"}).out, "vllm-a\n");
  EXPECT_EQ(docker_.Containers(), std::vector<std::string>{"web-foreign"});
}

TEST_F(FakeDockerTest, ModelContainerWritesUnderTheMountedFolderAndLogsOnlyTokenPresence) {
  docker_.AddImage(kImage);
  TempDir root;
  const std::string secret = "hf_SuperSecretValue123";
  const std::string script =
      "set -e\nmkdir -p '/models/Qwen--Qwen3-8B'\nif command -v hf >/dev/null 2>&1; then\n"
      "  hf download 'Qwen/Qwen3-8B' --revision 'main' --local-dir '/models/Qwen--Qwen3-8B'\nfi\n";
  // The token travels only in the environment: the arguments carry a bare "-e HF_TOKEN", which
  // tells docker to forward the variable without spelling out its value. The recorded arguments
  // can therefore be searched for the secret below.
  Ran dl = RunCmd({"/usr/bin/env", "HF_TOKEN=" + secret, "docker", "run", "--rm", "--user", "0:0",
                   "-e", "HOME=/tmp", "-v", root.path() + ":/models", "-e", "HF_TOKEN",
                   "--entrypoint", "bash", kImage, "-lc", script});
  ASSERT_EQ(dl.status, 0) << dl.out;
  EXPECT_TRUE(root.Exists("Qwen--Qwen3-8B/config.json"));
  EXPECT_TRUE(root.Exists("Qwen--Qwen3-8B/model.safetensors"));

  // No HF_TOKEN is given this time, so the token check has to answer as an anonymous user.
  Ran whoami =
      Docker({"run", "--rm", "--user", "0:0", "-e", "HOME=/tmp", "-v", root.path() + ":/models",
              "--entrypoint", "bash", kImage, "-lc", "hf auth whoami 2>&1"});
  EXPECT_NE(whoami.out.find("anonymous"), std::string::npos) << whoami.out;

  // The "..." given to python deletes nothing by itself; the fake has to act on the mount and
  // DEL_SLUG arguments.
  Ran del = Docker({"run", "--rm", "-v", root.path() + ":/models", "-e", "DEL_SLUG=Qwen--Qwen3-8B",
                    "--entrypoint", "python", kImage, "-c", "..."});
  ASSERT_EQ(del.status, 0) << del.out;
  EXPECT_FALSE(root.Exists("Qwen--Qwen3-8B"));

  // Calls keeps the order of the runs: the download, the token check, then the delete.
  const auto runs = docker_.Calls("run");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[0].hf_token);
  EXPECT_FALSE(runs[1].hf_token);
  // The script holds newlines and single quotes, so this also shows that a multi-line argument is
  // recorded and read back as one piece.
  EXPECT_EQ(runs[0].argv.back(), script);
  // Both the engine's own record and the PATH's journal are searched, since either could have
  // logged the environment.
  for (const auto& file : {docker_.state_dir() + "/calls", path_.log_dir() + "/journal"}) {
    EXPECT_EQ(sys::ReadFile(file).value().find(secret), std::string::npos) << file;
  }
}

TEST_F(FakeDockerTest, RunsOfAnAbsentImageFailAsDockerDoes) {
  // The engine holds no image here. Docker uses 125 for its own failures, which keeps them apart
  // from the exit status of the command inside the container.
  Ran r = Docker({"run", "--rm", "--entrypoint", "bash", kImage, "-lc", "true"});
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.out.find("Unable to find image '" + std::string(kImage) + "' locally"),
            std::string::npos)
      << r.out;
}

TEST_F(FakeDockerTest, BuildNeedsItsDockerfileAndBase) {
  TempDir ctx;
  // The shell binds the operand after the script to $0, so the context folder arrives there
  // without quoting it into the script. The relative Dockerfile and context paths resolve only
  // after the cd.
  const std::vector<std::string> build = {
      "/bin/sh", "-c",
      "cd \"$0\" && exec docker build -f eager/Dockerfile --build-arg "
      "BASE=intel/llm-scaler-vllm:0.14.0-b8.3.1 -t local/x:1-eager eager/",
      ctx.path()};
  EXPECT_EQ(RunCmd(build).status, 1) << "no Dockerfile";
  ctx.Write("eager/Dockerfile", "ARG BASE\nFROM ${BASE}\n");
  // The Dockerfile now exists, so this failure comes from the base image, which the engine does
  // not hold until AddImage below.
  Ran no_base = RunCmd(build);
  EXPECT_EQ(no_base.status, 1);
  EXPECT_NE(no_base.out.find("failed to resolve source metadata"), std::string::npos)
      << no_base.out;
  docker_.AddImage(kImage);
  ASSERT_EQ(RunCmd(build).status, 0);
  EXPECT_TRUE(docker_.HasImage("local/x:1-eager"));
}

TEST_F(FakeDockerTest, FailureAndHoldSwitches) {
  docker_.Fail("pull");
  Ran failed = Docker({"pull", kImage});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("no such host"), std::string::npos) << failed.out;
  EXPECT_FALSE(docker_.HasImage(kImage));
  EXPECT_EQ(Docker({"info"}).status, 0) << "only the named verb fails";
  docker_.Fail("pull", false);

  // The hold is set before the thread starts, otherwise the pull could finish before it took
  // effect.
  docker_.Hold("pull");
  // Docker() returns only when its child exits, so a held pull needs a thread of its own.
  std::thread puller([&] { Docker({"pull", kImage}); });
  // The pull that failed above was recorded too, so a count of two means that the held one has
  // started.
  ASSERT_TRUE(Eventually([&] { return docker_.Calls("pull").size() == 2; }));
  // Gives a pull that ignores the hold time to finish and be noticed.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(docker_.HasImage(kImage)) << "a held pull does not finish";
  // The hold must come off before the join, which would otherwise wait for a pull that cannot end.
  docker_.Hold("pull", false);
  puller.join();
  EXPECT_TRUE(docker_.HasImage(kImage));
}

TEST_F(FakeDockerTest, InfoReportsTheStorageRoot) {
  docker_.SetRootDir("/mnt/docker");
  Ran info = Docker({"info"});
  ASSERT_EQ(info.status, 0);
  // The leading space and the newline tie the match to the indented line the engine prints, with
  // nothing after the path.
  EXPECT_NE(info.out.find(" Docker Root Dir: /mnt/docker\n"), std::string::npos) << info.out;
}

TEST(TunedImageServer, ServesTheManifestAndAnArchiveTheEngineLoads) {
  TempDir state;
  FakePath path({"sh", "cat"});
  FakeDocker docker(path, state.Path("engine"));
  TunedImageServer r2(64 * 1024);
  EXPECT_EQ(r2.SettingEnv(), "VARNEX_TUNED_IMAGE_URL=" + r2.url());
  httplib::Client client(r2.url());

  auto manifest = client.Get(kTunedManifestPath);
  // The result is false when no response arrived at all, so it is checked before the status is
  // read through it.
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->status, 200);
  EXPECT_NE(manifest->body.find("\"sha256\": \"" + r2.digest() + "\""), std::string::npos);
  EXPECT_NE(manifest->body.find(std::string("\"expected_local_tag\": \"") + kTunedImageTag + "\""),
            std::string::npos)
      << manifest->body;
  const std::string marker = "\"url\": \"";
  // `at` is the first character after the opening quote of the url value; the next quote ends it.
  const size_t at = manifest->body.find(marker) + marker.size();
  const std::string archive_url = manifest->body.substr(at, manifest->body.find('"', at) - at);
  ASSERT_TRUE(archive_url.starts_with(r2.url() + "/")) << archive_url;
  // The client is already bound to the host, so only the path part of the address is kept.
  const std::string archive_path = archive_url.substr(r2.url().size());

  auto whole = client.Get(archive_path);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->body.size(), r2.archive_size());
  // "bytes=100-" asks for everything from offset 100 on, as a resumed download does; 206 marks a
  // partial answer.
  auto tail = client.Get(archive_path, {{"Range", "bytes=100-"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, whole->body.substr(100));

  // gzip is named by its full path because the fake PATH was given only sh and cat. The pipeline's
  // status is that of its last command, docker load.
  Ran load = RunCmd({"/bin/sh", "-c", "/usr/bin/gzip -dc | docker load"}, whole->body);
  ASSERT_EQ(load.status, 0) << load.out;
  EXPECT_NE(load.out.find(std::string("Loaded image: ") + kTunedImageTag), std::string::npos);
  EXPECT_TRUE(docker.HasImage(kTunedImageTag));
  EXPECT_EQ(RunCmd({"docker", "load"}, "not an archive").status, 1);

  // The switch acts on the running server: the next manifest carries 64 zeros in place of the
  // digest.
  r2.SetWrongDigest(true);
  auto wrong = client.Get(kTunedManifestPath);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->body.find(r2.digest()), std::string::npos);
  EXPECT_NE(wrong->body.find("\"sha256\": \"" + std::string(64, '0') + "\""), std::string::npos);
}

TEST(FakeXpuSmi, ReportsTwoB70Cards) {
  FakePath path({"sh"});
  AddFakeXpuSmi(path);
  Ran json = RunCmd({"xpu-smi", "discovery", "-j"});
  ASSERT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"pci_bdf_address\": \"0000:03:00.0\""), std::string::npos);
  EXPECT_NE(json.out.find("\"pci_bdf_address\": \"0000:83:00.0\""), std::string::npos);
  Ran table = RunCmd({"xpu-smi", "discovery"});
  EXPECT_NE(table.out.find("| 1         | Device Name: Intel(R) Arc(TM) Pro B70 Graphics"),
            std::string::npos)
      << table.out;
  // Only the discovery forms are answered, so any other subcommand must fail.
  EXPECT_EQ(RunCmd({"xpu-smi", "stats", "-d", "0"}).status, 1);
}

TEST(ProgramTmux, ServesOnlyItsOwnSocketFolder) {
  ProgramTmux tmux;
  // No server runs on this socket folder yet. The "=" asks tmux for an exact session name instead
  // of a prefix match.
  EXPECT_FALSE(tmux.Run({"has-session", "-t", "=vllm"}));
  ASSERT_TRUE(tmux.Run({"new-session", "-d", "-s", "vllm", "-n", "shell"}));
  // The trailing colon makes the target the session, so tmux picks the next free window index.
  ASSERT_TRUE(tmux.Run({"new-window", "-d", "-t", "=vllm:", "-n", "vllm-server"}));
  EXPECT_EQ(tmux.Windows(), (std::vector<std::string>{"shell", "vllm-server"}));
  ProgramTmux other;
  // The first server still has its "vllm" session, so finding none here shows that the two folders
  // are separate.
  EXPECT_FALSE(other.Run({"has-session", "-t", "=vllm"}));
}

TEST(WithPrivateMnt, TheProgramWritesToATmpfsTheHostNeverSees) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  // The process id keeps runs at the same time from looking for each other's file.
  const std::string name = "varnex-private-mnt-" + std::to_string(::getpid());
  // `name` reaches the shell as $0. The && chain prints "done" only if both touch and df worked,
  // and the sleep keeps the program alive while its screen is read.
  VarnexPane pane(WithPrivateMnt(
      {.args = {"-c", "/usr/bin/touch /mnt/$0 && /usr/bin/df -Pk /mnt && echo done; exec sleep 60",
                name},
       .program = "/bin/sh"}));
  pane.Start();
  ASSERT_TRUE(pane.WaitFor("done")) << pane.Screen() << pane.Stderr();
  // df -Pk counts in KiB: 20 GiB is 20 * 1024 * 1024 = 20971520.
  EXPECT_NE(pane.Screen().find(" 20971520 "), std::string::npos) << pane.Screen();
  // Looked up from the test's own namespace, where the program's tmpfs is not mounted.
  EXPECT_FALSE(sys::PathExists("/mnt/" + name));
}

}  // namespace
}  // namespace varnex::testkit
