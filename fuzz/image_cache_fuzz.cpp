// The image cache file: every value written reads back exactly, whatever
// bytes it holds, the file has one line per key, and reading any text finds
// a value without failing.

#include <string>

#include "fuzz/fuzz.hpp"
#include "internal/installer/images/image_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = varnex::fuzz::Bytes(data, size);
  for (auto key : varnex::installer::kImageCacheKeys) {
    (void)varnex::installer::imageCacheValue(in, key);
  }
  // Fourteen values, each a length byte and that many bytes.
  varnex::installer::ImageMeta m;
  std::string* fields[] = {&m.ImageRef,        &m.ImageID,          &m.Created,     &m.Size,
                           &m.VLLMVersion,     &m.VLLMFile,         &m.Entrypoint,  &m.SupportsFP8,
                           &m.SupportsSymInt4, &m.QuantizationList, &m.InspectedAt, &m.R2ManifestURL,
                           &m.R2ArchiveURL,    &m.R2ArchiveSHA256};
  for (std::string* f : fields) {
    const size_t n = std::min<size_t>(varnex::fuzz::TakeByte(in), in.size());
    *f = std::string(in.substr(0, n));
    in.remove_prefix(n);
  }
  const std::string text = varnex::installer::RenderImageCache(m);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(lines == std::size(fields), "the file does not hold one line per key");
  for (size_t i = 0; i < std::size(fields); ++i) {
    FUZZ_CHECK(varnex::installer::imageCacheValue(text, varnex::installer::kImageCacheKeys[i]) ==
                   *fields[i],
               "a value does not read back as written");
  }
  return 0;
}
