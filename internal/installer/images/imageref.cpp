#include "internal/installer/images/imageref.hpp"

#include "internal/installer/images/tuned.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {

bool IsLocalImageRef(std::string_view ref) { return sys::TrimSpace(ref).starts_with("local/"); }

ImageAcquisitionSource ClassifyImageAcquisition(std::string_view ref) {
  ref = sys::TrimSpace(ref);
  // Tuned tags live under "local/" as well, so they are tested first.
  if (IsR2TunedImageTag(ref)) return kAcquireTunedR2;
  if (IsLocalImageRef(ref)) return kAcquireLocalOnly;
  return kAcquireFromRegistry;
}

std::string AcquireRemediation(std::string_view ref) {
  switch (ClassifyImageAcquisition(ref)) {
    case kAcquireTunedR2:
      return "Check for Varnex update under Installer / Setup; the tuned image is installed "
             "from Cloudflare R2, never pulled.";
    case kAcquireLocalOnly:
      return LocalImageNotPullableMsg(sys::TrimSpace(ref));
    case kAcquireFromRegistry:
      break;
  }
  return ManualPullCommand(ref);
}

std::string LocalImageNotPullableMsg(std::string_view ref) {
  return "image " + std::string(ref) +
         " is a local-only tag (local/*) and cannot be pulled from a registry; build or load it "
         "locally before launch";
}

std::string ManualPullCommand(std::string_view ref) { return "docker pull " + std::string(ref); }

std::string quantSupport(std::string_view list, std::string_view method) {
  if (sys::TrimSpace(list).empty()) return "unknown";
  for (const auto& word : sys::Fields(list)) {
    if (word == method) return "1";
  }
  return "0";
}

}  // namespace varnex::installer
