#include "internal/installer/images/image_cache.hpp"

#include <array>

#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

std::vector<std::string> ProbeArgs(const std::string& ref, std::string_view script) {
  return {"run", "--rm", "--entrypoint", "bash", ref, "-lc", std::string(script)};
}

std::vector<std::string> InspectArgs(const std::string& ref, std::string_view format) {
  return {"image", "inspect", ref, "--format", std::string(format)};
}

// The fields in the order of the file's lines.
std::array<const std::string*, 14> Fields(const ImageMeta& m) {
  return {&m.ImageRef,        &m.ImageID,          &m.Created,     &m.Size,
          &m.VLLMVersion,     &m.VLLMFile,         &m.Entrypoint,  &m.SupportsFP8,
          &m.SupportsSymInt4, &m.QuantizationList, &m.InspectedAt, &m.R2ManifestURL,
          &m.R2ArchiveURL,    &m.R2ArchiveSHA256};
}

// One value between single quotes, each quote inside written as '\''.
std::string SingleQuoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Why a query failed: its error text, else its trimmed standard error,
// else its exit status; named by what it asked.
std::string queryFailure(std::string_view what, const CmdResult& r) {
  std::string why(sys::TrimSpace(r.Err));
  if (why.empty()) why = std::string(sys::TrimSpace(r.Stderr));
  if (why.empty()) why = "exit status " + std::to_string(r.ExitCode);
  return std::string(what) + ": " + why;
}

}  // namespace

ImageMeta InspectImage(const sys::Context& ctx, const ImageRunner* runner, const std::string& ref,
                       const std::string& stamp) {
  ImageMeta meta;
  meta.ImageRef = ref;
  meta.InspectedAt = stamp;
  if (runner == nullptr) {
    meta.SupportsFP8 = "unknown";
    meta.SupportsSymInt4 = "unknown";
    return meta;
  }

  if (CmdResult r = runner->Run(ctx, "docker", InspectArgs(ref, kImageMetadataFormat)); r.Success) {
    auto parts = sys::Split(sys::TrimRight(r.Stdout, "\n"), "\t");
    std::string* into[] = {&meta.ImageID, &meta.Created, &meta.Size};
    for (size_t i = 0; i < parts.size() && i < std::size(into); ++i) {
      *into[i] = std::string(sys::TrimSpace(parts[i]));
    }
  } else {
    meta.Failures.push_back(queryFailure("image inspect", r));
  }
  if (CmdResult r = runner->Run(ctx, "docker", InspectArgs(ref, kImageEntrypointFormat));
      r.Success) {
    meta.Entrypoint = std::string(sys::TrimSpace(r.Stdout));
  } else {
    meta.Failures.push_back(queryFailure("entrypoint", r));
  }
  if (CmdResult r = runner->Run(ctx, "docker", ProbeArgs(ref, kVLLMVersionScript)); r.Success) {
    auto lines = sys::Split(sys::TrimRight(r.Stdout, "\n"), "\n");
    if (!lines.empty()) meta.VLLMVersion = std::string(sys::TrimSpace(lines[0]));
    if (lines.size() > 1) meta.VLLMFile = std::string(sys::TrimSpace(lines[1]));
  } else {
    meta.Failures.push_back(queryFailure("vLLM version probe", r));
  }
  if (CmdResult r = runner->Run(ctx, "docker", ProbeArgs(ref, kQuantMethodsScript)); r.Success) {
    meta.QuantizationList = std::string(sys::TrimSpace(r.Stdout));
  } else {
    meta.Failures.push_back(queryFailure("quantization probe", r));
  }
  meta.SupportsFP8 = quantSupport(meta.QuantizationList, "fp8");
  meta.SupportsSymInt4 = quantSupport(meta.QuantizationList, "sym_int4");
  return meta;
}

std::string RenderImageCache(const ImageMeta& meta) {
  std::string out;
  auto fields = Fields(meta);
  for (size_t i = 0; i < fields.size(); ++i) {
    out += kImageCacheKeys[i];
    out += '=';
    out += SingleQuoted(*fields[i]);
    out += '\n';
  }
  return out;
}

std::string ImageCacheFilePath(const Paths& paths, std::string_view ref) {
  return sys::JoinPath(paths.ImageCacheDir(), SafeImageName(ref) + ".env");
}

sys::Result<std::string> WriteImageCache(const Paths& paths, const ImageMeta& meta) {
  if (auto made = sys::MkdirAll(paths.ImageCacheDir(), 0755); !made.ok()) return made.error();
  std::string path = ImageCacheFilePath(paths, meta.ImageRef);
  if (auto written = sys::WriteFileAtomic(path, RenderImageCache(meta), 0644); !written.ok()) {
    return written.error();
  }
  return path;
}

std::string readImageCacheValue(const Paths& paths, std::string_view ref, std::string_view key) {
  auto content = sys::ReadFile(ImageCacheFilePath(paths, ref));
  if (!content.ok()) return "";
  std::string prefix = std::string(key) + "=";
  for (const auto& raw : sys::Split(content.value(), "\n")) {
    std::string_view line = sys::TrimSpace(raw);
    if (!line.starts_with(prefix)) continue;
    std::string_view value = sys::TrimSpace(line.substr(prefix.size()));
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(sys::TrimSpace(value));
  }
  return "";
}

std::string ReadImageCacheQuantList(const Paths& paths, std::string_view ref) {
  return readImageCacheValue(paths, ref, "QUANTIZATION_LIST");
}

std::string ReadImageCacheR2ArchiveSHA(const Paths& paths, std::string_view ref) {
  return readImageCacheValue(paths, ref, "R2_ARCHIVE_SHA256");
}

}  // namespace varnex::installer
