#pragma once

#include <array>
#include <string>
#include <string_view>

namespace varnex::installer {

/// One tuned image the system knows by its local tag.
struct TunedImage {
  std::string_view Tag;           ///< the local image tag
  std::string_view ManifestPath;  ///< path of its JSON manifest on the download host; "" when it
                                  ///< cannot be downloaded
  std::string_view Description;

  /// The manifest URL under `base` (an https base URL, trailing "/" ignored);
  /// "" when the image has no manifest.
  std::string ManifestURL(std::string_view base) const;
};

/// Every tuned image the system recognises as its own, in this order.
inline constexpr std::array<TunedImage, 3> knownTunedImages = {{
    {"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-gdnfix", "", "base tuned rollback image"},
    {"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gdnfix", "",
     "Gemma-4 MM/tools image"},
    {"local/llm-scaler-vllm:b8.3.2-kelvaron-qwen36-gemma4-mmtools-gemma31fp8ct-gdnfix",
     "/images/manifest-gemma4-mmtools-gemma31fp8ct.json", "Gemma4 31B FP8CT mmtools image"},
}};

/// The tuned images installable from Cloudflare R2; row 0 is the current one.
inline constexpr std::array<TunedImage, 1> r2TunedImages = {{knownTunedImages[2]}};

/// True when `ref`, trimmed, equals a tag of `knownTunedImages` exactly (case matters).
bool IsKnownTunedImageTag(std::string_view ref);

/// True when `ref`, trimmed, equals a tag of `r2TunedImages` exactly (case matters).
bool IsR2TunedImageTag(std::string_view ref);

}  // namespace varnex::installer
