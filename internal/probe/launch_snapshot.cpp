#include "internal/probe/launch_snapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <streambuf>

#include "internal/sys/json.hpp"
#include "internal/sys/kv.hpp"
#include "internal/sys/sha256.hpp"
#include "internal/sys/text.hpp"

namespace varnex::probe {
namespace {

// A line and its line feed must fit in 1 MiB less one byte, the rule of
// every KEY=value reader.
constexpr std::streamsize kLineRoom = sys::kMaxKVLine;

// The record's keys.
constexpr const char* kRecordSha256 = "snapshot_sha256";
constexpr const char* kRecordProfilePath = "profile_path";

// The bytes of a snapshot as they are read, for a digest made only when a
// preview record asks for one: libcrypto is loaded only then. Up to
// kKeptBytes the bytes are kept; past that they go into a running digest.
class SnapshotBytes {
 public:
  void Add(const char* data, size_t n) {
    if (digest_) {
      digest_->Add(data, n);
      return;
    }
    if (kept_.size() + n <= kKeptBytes) {
      kept_.append(data, n);
      return;
    }
    digest_.emplace();
    digest_->Add(kept_);
    digest_->Add(data, n);
    kept_.clear();
  }
  /// The SHA-256 of every byte added; nullopt when no digest can be made.
  std::optional<std::string> Digest() const {
    if (digest_) return digest_->Hex();
    sys::Sha256 d;
    d.Add(kept_);
    return d.Hex();
  }

 private:
  static constexpr size_t kKeptBytes = 256 * 1024;
  std::string kept_;
  std::optional<sys::Sha256> digest_;
};

// Hands on the bytes of `src` and adds each to `bytes` as it goes, so the
// bytes parsed are the bytes judged.
class KeepingBuf final : public std::streambuf {
 public:
  KeepingBuf(std::streambuf* src, SnapshotBytes& bytes) : src_(src), bytes_(bytes) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::streamsize n = src_->sgetn(buf_, sizeof buf_);
    if (n <= 0) return traits_type::eof();
    bytes_.Add(buf_, static_cast<size_t>(n));
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::streambuf* src_;
  SnapshotBytes& bytes_;
  char buf_[16 * 1024];
};

// The preview record's text, when it is a regular file of at most
// kMaxPreviewRecordBytes; anything else counts as no record. The open does
// not wait, so a pipe put in its place never holds a reader up.
std::optional<std::string> ReadPreviewRecord(const std::string& path) {
  auto file = sys::InputFile::OpenWithoutWaiting(path);
  if (!file.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat((*file)->fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxPreviewRecordBytes) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << (*file)->stream().rdbuf();
  if ((*file)->read_error() || text.str().size() > kMaxPreviewRecordBytes) return std::nullopt;
  return text.str();
}

// Completes `snap` from the parse of `bytes` and the preview record: a
// preview's when the record names the SHA-256 of exactly those bytes. A
// record that cannot be read as one, a digest that could not be made, or a
// digest of other bytes: a launch's.
void Settle(LaunchSnapshot& snap, sys::Result<EnvValues> values, const SnapshotBytes& bytes,
            const std::optional<std::string>& record) {
  if (!values.ok()) {
    snap.Err = values.error().message();
    return;
  }
  snap.Exists = true;
  snap.Values = std::move(*values);
  if (!record || record->size() > kMaxPreviewRecordBytes) return;
  auto json = sys::ParseJson(*record);
  if (!json.ok() || !json->is_object()) return;
  const auto sha = json->find(kRecordSha256);
  if (sha == json->end() || !sha->is_string()) return;
  const std::optional<std::string> digest = bytes.Digest();
  if (!digest || sha->get<std::string>() != *digest) return;
  snap.Preview = true;
  if (const auto profile = json->find(kRecordProfilePath);
      profile != json->end() && profile->is_string()) {
    snap.PreviewProfilePath = profile->get<std::string>();
  }
}

}  // namespace

std::string LaunchSnapshot::Get(std::string_view key) const {
  auto it = Values.find(std::string(key));
  return it == Values.end() ? std::string() : it->second;
}

std::string LaunchSnapshot::PreviewProfile() const {
  if (!Preview) return "";
  const std::string value = Get("PROFILE_NAME");
  if (const std::string_view name = sys::TrimSpace(value); !name.empty()) return std::string(name);
  const std::string_view path = sys::TrimSpace(PreviewProfilePath);
  if (path.empty()) return "";
  std::string file = sys::BaseName(path);
  if (file.size() > 4 && file.ends_with(".env")) file.resize(file.size() - 4);
  return file;
}

std::string LaunchSnapshot::PreviewNote() const {
  if (!Preview) return "";
  const std::string profile = PreviewProfile();
  return "the last snapshot is a preview" + (profile.empty() ? "" : " of profile " + profile) +
         "; nothing was launched from it";
}

std::string PreviewRecordPath(const std::string& snapshot_path) {
  return sys::JoinPath(sys::DirName(snapshot_path), std::string(kPreviewRecordName));
}

std::string RenderPreviewRecord(std::string_view sha256, std::string_view profile_path) {
  sys::Json j;
  j[kRecordSha256] = std::string(sha256);
  j[kRecordProfilePath] = std::string(profile_path);
  return sys::DumpJson(j, 2) + "\n";
}

sys::Result<EnvValues> ParseLaunchEnv(std::istream& in, EnvControls controls) {
  EnvValues values;
  // One buffer for every line. getline stores at most kLineRoom - 2 bytes and
  // then still takes a line feed, so a line plus its line feed may use
  // kLineRoom - 1 bytes; anything longer fails the stream.
  auto buf = std::make_unique_for_overwrite<char[]>(kLineRoom - 1);
  for (;;) {
    in.getline(buf.get(), kLineRoom - 1);
    const std::streamsize got = in.gcount();
    if (in.bad()) return sys::Error("read error");
    if (in.fail()) {
      if (in.eof() && got == 0) break;  // the end of the stream
      if (!in.eof()) return sys::Error(std::string(sys::kKVLineTooLong));
      // A last line without a line feed that still fitted.
    }
    const std::string_view line(buf.get(), static_cast<size_t>(in.eof() ? got : got - 1));
    if (auto kv = sys::ParseEnvLine(line)) {
      if (controls == EnvControls::kRefuse) {
        if (auto c = sys::FirstValueControl(kv->Value)) {
          return sys::Error("the value of " + sys::Quote(kv->Key) +
                            " holds the control character " + sys::QuoteRune(*c));
        }
      }
      values[std::string(kv->Key)] = std::string(kv->Value);
    }
    if (in.eof()) break;
  }
  return values;
}

sys::Result<EnvValues> ParseLaunchEnv(sys::InputFile& file, EnvControls controls) {
  auto values = ParseLaunchEnv(file.stream(), controls);
  // A failing read ends the stream early; it outranks whatever the parser saw.
  if (file.read_error()) return *file.read_error();
  return values;
}

LaunchSnapshot ReadLaunchSnapshot(const std::string& path) {
  LaunchSnapshot snap;
  snap.Path = path;
  auto file = sys::InputFile::Open(path);
  if (!file.ok()) {
    if (!file.error().HasErrno(ENOENT)) snap.Err = file.error().message();
    return snap;
  }
  SnapshotBytes bytes;
  KeepingBuf keeping((*file)->stream().rdbuf(), bytes);
  std::istream in(&keeping);
  auto values = ParseLaunchEnv(in);
  // A failing read ends the stream early; it outranks whatever the parser saw.
  if ((*file)->read_error()) values = *(*file)->read_error();
  // The record is read after the snapshot: a preview writes it before its
  // snapshot, so a snapshot read before a preview replaced it never meets a
  // record of the preview's bytes.
  const std::optional<std::string> record =
      values.ok() ? ReadPreviewRecord(PreviewRecordPath(path)) : std::nullopt;
  Settle(snap, std::move(values), bytes, record);
  return snap;
}

LaunchSnapshot ParseLaunchSnapshot(const std::string& path, std::string_view bytes,
                                   const std::optional<std::string>& record) {
  LaunchSnapshot snap;
  snap.Path = path;
  std::istringstream in{std::string(bytes)};
  SnapshotBytes kept;
  kept.Add(bytes.data(), bytes.size());
  Settle(snap, ParseLaunchEnv(in), kept, record);
  return snap;
}

}  // namespace varnex::probe
