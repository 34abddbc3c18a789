#pragma once

// A home whose state root holds an active profile, a hardware snapshot, a
// last launch, a server log and a manifest: every file the dashboard reads,
// so the dashboard draws its READY state. Removed with the object.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace varnex::bench {

class FixtureHome {
 public:
  FixtureHome() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/varnex-dash-bench-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    const fs::path state = fs::path(path_) / "varnex";
    fs::create_directories(state / "profiles" / "generated");
    fs::create_directories(state / "logs");
    const std::string profile = (state / "profiles" / "generated" / "dual-b70.env").string();
    write(profile,
          "# generated profile\nPROFILE_NAME=dual-b70\nMODEL=/models/Qwen3-30B-A3B\n"
          "MODEL_LOCAL_SLUG=Qwen3-30B-A3B\nIMAGE=intel/llm-scaler-vllm:1.1.0-b7\n"
          "CONTAINER_NAME=vllm-dual-b70\nPORT=8000\nTP=2\nMAX_MODEL_LEN=32768\n"
          "EXTRA_VLLM_ARGS=--enable-prefix-caching\n");
    write((state / ".current_profile").string(), profile + "\n");
    write((state / "hardware.env").string(),
          "HOST_CLASS=dual-b70\nXPU_DEVICE_COUNT=2\nVRAM_MIB=32768\nKERNEL=6.8.0\n");
    write((state / "logs" / "last_launch.env").string(),
          "PROFILE_NAME=dual-b70\nCONTAINER_NAME=vllm-dual-b70\nPORT=8000\n");
    write((state / "logs" / "current.log").string(), "INFO started\n");
    write((state / "install-manifest.json").string(), "{\"artifacts\":[]}\n");
  }
  ~FixtureHome() { std::filesystem::remove_all(path_); }
  FixtureHome(const FixtureHome&) = delete;
  FixtureHome& operator=(const FixtureHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  static void write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string path_;
};

}  // namespace varnex::bench
