#pragma once

// The worked launch profile the launch tests build their lines from: every
// required key, a local model, one card.

#include "internal/installer/launch/launch.hpp"

namespace varnex::installer::testing {

inline ProfileEnv WorkedProfile() {
  return {{"PROFILE_NAME", "a"},
          {"MODEL", "/models/m"},
          {"IMAGE", "intel/llm-scaler-vllm:x"},
          {"CONTAINER_NAME", "vllm-a"},
          {"PORT", "8000"},
          {"TP_SIZE", "1"},
          {"QUANTIZATION", "fp8"},
          {"DTYPE", "float16"},
          {"MAX_MODEL_LEN", "8192"},
          {"MAX_BATCHED_TOKENS", "8192"},
          {"GPU_MEMORY_UTILIZATION", "0.9"}};
}

}  // namespace varnex::installer::testing
