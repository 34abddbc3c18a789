// The tuned-image manifest reader and the https rule: whatever the reader
// accepts is the same record when written back as JSON and read again, and a
// manifest that validates names an archive on a host and a plain file name.

#include "fuzz/fuzz.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/images/tuned_manifest.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace {

using varnex::installer::R2Manifest;

// The host of an accepted URL, found without the rule's own code: what
// follows "://" up to the path, without the user part and the port.
std::string_view HostOf(std::string_view url) {
  url = varnex::sys::TrimSpace(url);
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    return close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

void CheckURLRule(std::string_view text) {
  if (!varnex::installer::IsHTTPSURL(text)) return;
  const std::string_view url = varnex::sys::TrimSpace(text);
  FUZZ_CHECK(url.find("://") != std::string_view::npos, "an accepted URL without a scheme");
  const std::string scheme = varnex::sys::ToLower(url.substr(0, url.find("://")));
  FUZZ_CHECK(scheme == "https" || scheme == "http", "an accepted URL of another scheme");
  FUZZ_CHECK(!HostOf(url).empty(), "an accepted URL without a host");
  for (unsigned char c : url) FUZZ_CHECK(c > ' ' && c != 0x7f, "an accepted URL with a blank");
}

varnex::sys::Json ToJson(const R2Manifest& m) {
  return {{"schema", m.Schema},
          {"project", m.Project},
          {"kind", m.Kind},
          {"name", m.Name},
          {"version", m.Version},
          {"archive",
           {{"url", m.Archive.URL},
            {"sha256", m.Archive.SHA256},
            {"size_bytes", m.Archive.SizeBytes},
            {"compression", m.Archive.Compression}}},
          {"docker", {{"expected_local_tag", m.Docker.ExpectedLocalTag}}}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = varnex::fuzz::Bytes(data, size);
  CheckURLRule(text);
  auto m = varnex::installer::ParseR2Manifest(text);
  if (!m.ok()) return 0;
  CheckURLRule(m->Archive.URL);
  // Text that is not valid UTF-8 cannot be written as JSON; the reader takes
  // only valid JSON, so every string it gives is.
  for (const std::string* s : {&m->Project, &m->Kind, &m->Name, &m->Version, &m->Archive.URL,
                               &m->Archive.SHA256, &m->Archive.Compression,
                               &m->Docker.ExpectedLocalTag}) {
    FUZZ_CHECK(varnex::sys::ValidUTF8(*s), "the reader gave text that is not UTF-8");
  }
  auto again = varnex::installer::ParseR2Manifest(varnex::sys::DumpJson(ToJson(*m)));
  FUZZ_CHECK(again.ok(), "a manifest that was read cannot be read back");
  FUZZ_CHECK(*again == *m, "the manifest changed on its way through JSON");
  if (varnex::installer::ValidateR2Manifest(*m).ok()) {
    FUZZ_CHECK(varnex::installer::IsHTTPSURL(m->Archive.URL), "a valid manifest without https");
    FUZZ_CHECK(varnex::installer::IsSHA256Hex(m->Archive.SHA256), "a valid manifest without a digest");
    const std::string name = varnex::installer::R2ArchiveFileName(*m);
    FUZZ_CHECK(!name.empty() && name.find_first_of("/\\") == std::string::npos &&
                   name.front() != '.',
               "an archive name that leaves the staging folder");
  }
  return 0;
}
