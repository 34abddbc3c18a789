/*
 * Asks Docker four questions about an image, keeps the answers as text in an ImageMeta and stores
 * them as KEY='value' lines that can be read back one key at a time. InspectImage only gathers;
 * RenderImageCache turns the fields into text and WriteImageCache puts that text on disk. Reading
 * goes from ImageCacheFilePath through imageCacheValue to UnquoteWord, which undoes what
 * SingleQuoted did. Those two quoting functions must therefore change together, and Fields must
 * keep the order of kImageCacheKeys, because the two are paired by index.
 */
#include "internal/installer/images/image_cache.hpp"

#include <array>
#include <optional>

#include "internal/installer/images/imageref.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// `--entrypoint bash` replaces the image's own entrypoint, which would otherwise receive the
// arguments after the reference. The script is a single argument after "-lc", so it needs no
// quoting here.
std::vector<std::string> ProbeArgs(const std::string& ref, std::string_view script) {
  return {"run", "--rm", "--entrypoint", "bash", ref, "-lc", std::string(script)};
}

std::vector<std::string> InspectArgs(const std::string& ref, std::string_view format) {
  return {"image", "inspect", ref, "--format", std::string(format)};
}

// The fields in the order of the file's lines.
std::array<const std::string*, 14> Fields(const ImageMeta& m) {
  // The pointers lead into `m`, so the array must not outlive it. A new field needs its place
  // here, the same place in kImageCacheKeys and a larger array size.
  return {&m.ImageRef,        &m.ImageID,          &m.Created,     &m.Size,
          &m.VLLMVersion,     &m.VLLMFile,         &m.Entrypoint,  &m.SupportsFP8,
          &m.SupportsSymInt4, &m.QuantizationList, &m.InspectedAt, &m.R2ManifestURL,
          &m.R2ArchiveURL,    &m.R2ArchiveSHA256};
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// control characters, so UTF-8 text would be escaped.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// One value as one shell word on one line: between single quotes, each
// single quote written as '\'' and each run of control characters (a line
// feed would start a line of its own, which a reader takes as the next key)
// as $'...' with \n, \t, \r or \xHH, outside the quotes.
std::string SingleQuoted(std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "'";
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'') {
      out += "'\\''";
    } else if (IsControl(c)) {
      // Ends the plain quotes and opens $'...'. For an "a", a line feed and a "b" the whole result
      // is 'a'$'\n''b'.
      out += "'$'";
      for (; i < value.size() && IsControl(value[i]); ++i) {
        const auto b = static_cast<unsigned char>(value[i]);
        if (b == '\n') {
          out += "\\n";
        } else if (b == '\t') {
          out += "\\t";
        } else if (b == '\r') {
          out += "\\r";
        } else {
          // `b` is unsigned, so both indexes stay within 0 to 15: the byte 0x1f gives \x1f and
          // 0x01 gives \x01.
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xf];
        }
      }
      // The inner loop stops one past the run and the outer loop adds one more, so without this
      // step the character after the run would be lost. The run holds at least one character, so
      // `i` cannot drop below zero.
      --i;
      out += "''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a word made only of the pieces SingleQuoted writes ('...',
// \' and $'...' with \n, \t, \r, \\, \' and \xH or \xHH), as a shell
// reads it; nullopt for anything else.
std::optional<std::string> UnquoteWord(std::string_view w) {
  // An empty word differs from '', which is a piece with an empty value. For a line that is just
  // KEY= this returns nullopt, and the caller goes on with its hand-edited reading.
  if (w.empty()) return std::nullopt;
  std::string out;
  size_t i = 0;
  // Each turn takes one whole piece and leaves `i` at the start of the next. The pieces are joined
  // with nothing between them: 'it'\''s' gives "it", a quote and "s".
  while (i < w.size()) {
    if (w[i] == '\'') {
      // Nothing is an escape inside plain single quotes, not even a backslash, so the very next
      // quote ends the piece.
      const size_t end = w.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(w.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (w.substr(i).starts_with("\\'")) {
      out += '\'';
      i += 2;
    } else if (w.substr(i).starts_with("$'")) {
      i += 2;
      while (true) {
        if (i >= w.size()) return std::nullopt;
        const char c = w[i];
        if (c == '\'') {
          ++i;
          break;
        }
        if (c != '\\') {
          out += c;
          ++i;
          continue;
        }
        if (i + 1 >= w.size()) return std::nullopt;
        const char e = w[i + 1];
        i += 2;
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case '\\':
            out += '\\';
            break;
          case '\'':
            out += '\'';
            break;
          case 'x': {
            int v = i < w.size() ? HexDigit(w[i]) : -1;
            if (v < 0) return std::nullopt;
            ++i;
            // A second digit is optional: \x7 gives 7, \x1f gives 1 * 16 + 15 = 31. Two digits
            // reach 255 at most, which fits one byte.
            if (i < w.size() && HexDigit(w[i]) >= 0) v = v * 16 + HexDigit(w[i++]);
            out += static_cast<char>(v);
            break;
          }
          default:
            // One unknown escape rejects the whole word, so a value is never half decoded.
            return std::nullopt;
        }
      }
    } else {
      return std::nullopt;
    }
  }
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

bool ImageMeta::ReadNothing() const {
  // InspectImage adds at most one text per query, so the count reaches the limit only when all of
  // them failed. Without a runner no query is made and no text added, and the answer is false.
  return static_cast<int>(Failures.size()) >= kImageInspectQueries;
}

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
    // Columns are matched by position. A short answer such as "sha256:only" sets the id and leaves
    // the other two empty; surplus columns are ignored.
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
    // The first line is the version and the second the package's file; further lines are ignored.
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
  // After a failed probe the list is still empty, which quantSupport turns into "unknown" and not
  // "0", so a failure is not taken for missing support.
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

// Writer and readers both get the path here, so a change of the naming scheme reaches both but
// orphans files already written.
std::string ImageCacheFilePath(const Paths& paths, std::string_view ref) {
  return sys::JoinPath(paths.ImageCacheDir(), SafeImageName(ref) + ".env");
}

sys::Result<std::string> WriteImageCache(const Paths& paths, const ImageMeta& meta) {
  if (auto made = sys::MkdirAll(paths.ImageCacheDir(), 0755); !made.ok()) return made.error();
  std::string path = ImageCacheFilePath(paths, meta.ImageRef);
  // The file is replaced as a whole and nothing is merged: a field left empty in `meta` blanks
  // what an earlier entry held.
  if (auto written = sys::WriteFileAtomic(path, RenderImageCache(meta), 0644); !written.ok()) {
    return written.error();
  }
  return path;
}

std::string imageCacheValue(std::string_view content, std::string_view key) {
  // With the "=" in the prefix, QUANTIZATION_LIST does not match a line for QUANTIZATION_LIST_OLD.
  const std::string prefix = std::string(key) + "=";
  for (const auto& raw : sys::Split(content, "\n")) {
    std::string_view line = sys::TrimSpace(raw);
    if (!line.starts_with(prefix)) continue;
    std::string_view value = sys::TrimSpace(line.substr(prefix.size()));
    // What the writer wrote comes back exactly; a hand-edited value loses one
    // pair of matching outer quotes and its surrounding blanks.
    if (auto word = UnquoteWord(value)) return *word;
    // A lone quote is both the first and the last character, so the length test leaves it as it
    // is. 'a'b' is no word for UnquoteWord and becomes a'b here.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(sys::TrimSpace(value));
  }
  return "";
}

std::string readImageCacheValue(const Paths& paths, std::string_view ref, std::string_view key) {
  auto content = sys::ReadFile(ImageCacheFilePath(paths, ref));
  // A file that cannot be read gives the same "" as a missing key or an empty value, so callers
  // cannot tell these apart.
  if (!content.ok()) return "";
  return imageCacheValue(content.value(), key);
}

std::string ReadImageCacheQuantList(const Paths& paths, std::string_view ref) {
  return readImageCacheValue(paths, ref, "QUANTIZATION_LIST");
}

std::string ReadImageCacheR2ArchiveSHA(const Paths& paths, std::string_view ref) {
  return readImageCacheValue(paths, ref, "R2_ARCHIVE_SHA256");
}

}  // namespace varnex::installer
