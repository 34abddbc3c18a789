/*
 * Turns an install manifest into JSON text and back, checks it, and works out which recorded items
 * may be deleted and which still exist on the host. Reading runs in a fixed order: file bytes,
 * Unmarshal for types, Validate for schema, kinds and tiers, then the derived views. The writers'
 * loader and the read-only inspection both follow that order and stop at the first failure, so
 * rows and counts come from validated data. Marshal goes the other way through a small object
 * writer that fixes key order and layout. The manifest file itself is read here but not written.
 */
#include "internal/installer/state/manifest.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>

#include "internal/installer/state/paths.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// The number NewManifest stamps and the one Validate and Proven accept. Raising it makes manifests
// recorded under the old number fail validation and lose CanDestroy.
constexpr int kSchemaVersion = 1;

// ---- writing ---------------------------------------------------------------

// A JSON string with the standard escapes, the HTML-sensitive "<", ">" and
// "&" (and the JavaScript line separators) as \u escapes, and every byte that
// is not UTF-8 as \ufffd, so the file is valid JSON whatever the paths hold.
void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The step is left to the body because it varies: one byte for ASCII, the decoded length for
  // anything else.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t r = sys::DecodeRune(s, i, &len);
    // The length tells a broken byte from a real U+FFFD in the text, which takes three bytes in
    // UTF-8 and is copied through unchanged.
    if (r == 0xFFFD && len == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Writes the members of one object at `indent` blanks, one per line.
class ObjectWriter {
 public:
  // Keeps a reference, so the target string must outlive the writer. Nested values are appended to
  // the same string between calls. No destructor closes the object; Close has to be called once at
  // the end.
  ObjectWriter(std::string& out, int indent) : out_(out), indent_(indent) { out_ += "{"; }

  // Writes the separator before the member instead of after it, so the last one gets no trailing
  // comma. The caller must append exactly one value before the next Key or Close.
  void Key(std::string_view key) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(static_cast<size_t>(indent_ + 2), ' ');
    appendString(out_, key);
    out_ += ": ";
  }
  void String(std::string_view key, std::string_view v) {
    Key(key);
    appendString(out_, v);
  }
  // Leaving the key out loses nothing, since the reader turns a missing key into the same empty
  // string.
  void StringIfSet(std::string_view key, std::string_view v) {
    if (!v.empty()) String(key, v);
  }
  void Int(std::string_view key, int v) {
    Key(key);
    out_ += std::to_string(v);
  }
  void Bool(std::string_view key, bool v) {
    Key(key);
    out_ += v ? "true" : "false";
  }
  void Close() {
    // An object without members closes as "{}" on one line.
    if (!first_) {
      out_ += "\n";
      out_.append(static_cast<size_t>(indent_), ' ');
    }
    out_ += "}";
  }

 private:
  std::string& out_;
  int indent_;
  bool first_ = true;
};

// The order of the calls is the order of the keys in the file. The opening brace goes wherever the
// caller has brought the text, and `indent` places the members and the closing brace: 4 puts
// members at 6 blanks.
void appendArtifact(std::string& out, const Artifact& a, int indent) {
  ObjectWriter w(out, indent);
  w.String("kind", a.Kind);
  w.StringIfSet("path", a.Path);
  w.StringIfSet("ref", a.Ref);
  w.StringIfSet("name", a.Name);
  w.Int("tier", a.Tier);
  w.Bool("createdByUs", a.CreatedByUs);
  w.Bool("preexisted", a.Preexisted);
  w.Bool("installedByUs", a.InstalledByUs);
  w.Bool("pulledByUs", a.PulledByUs);
  w.Bool("builtByUs", a.BuiltByUs);
  w.Bool("userAddedByUs", a.UserAddedByUs);
  w.StringIfSet("notes", a.Notes);
  w.Close();
}

// ---- reading ---------------------------------------------------------------

std::string typeName(const sys::Json& v) {
  // Must come before is_number(), which is true for fractions as well.
  if (v.is_number_float()) return "a fraction";
  if (v.is_number()) return "a number";
  return v.type_name();  // "string", "boolean", "array", "object"
}

sys::Error wrongType(const std::string& field, std::string_view want, const sys::Json& v) {
  return sys::Error("field " + sys::Quote(field) + ": want " + std::string(want) + ", got " +
                    typeName(v));
}

// A missing key and a null both leave the zero value.
sys::Result<void> decodeInt(const sys::Json& v, const std::string& field, int& out) {
  if (v.is_null()) return sys::Ok();
  // Tested before is_number_integer(), which also holds for unsigned values: read as int64_t, a
  // number above that type's range would wrap before the range check saw it.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
      return sys::Error("field " + sys::Quote(field) + ": number " + std::to_string(n) +
                        " out of range");
    }
    out = static_cast<int>(n);
    return sys::Ok();
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    // Compared in 64 bits before the cast, so -99999999999 is refused instead of being cut down to
    // some other int.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
      return sys::Error("field " + sys::Quote(field) + ": number " + std::to_string(n) +
                        " out of range");
    }
    out = static_cast<int>(n);
    return sys::Ok();
  }
  // Fractions end up here too, so 1.5 is reported as "a fraction" and not rounded.
  return wrongType(field, "a whole number", v);
}

sys::Result<void> decodeString(const sys::Json& v, const std::string& field, std::string& out) {
  if (v.is_null()) return sys::Ok();
  if (!v.is_string()) return wrongType(field, "a string", v);
  out = v.get<std::string>();
  return sys::Ok();
}

sys::Result<void> decodeBool(const sys::Json& v, const std::string& field, bool& out) {
  if (v.is_null()) return sys::Ok();
  if (!v.is_boolean()) return wrongType(field, "true or false", v);
  out = v.get<bool>();
  return sys::Ok();
}

// `field` is the artifact's place in the document and becomes the prefix of its keys in messages,
// as in "artifacts[1].tier". A null element yields a zero artifact, which passes here and is
// refused later by Validate for its empty kind.
sys::Result<Artifact> decodeArtifact(const sys::Json& v, const std::string& field) {
  Artifact a;
  if (v.is_null()) return a;
  if (!v.is_object()) return wrongType(field, "an object", v);
  for (const auto& [key, value] : v.items()) {
    std::string f = field + "." + key;
    // Stays successful when no branch matches the key, which is how unknown keys are skipped.
    sys::Result<void> r;
    if (key == "kind") {
      r = decodeString(value, f, a.Kind);
    } else if (key == "path") {
      r = decodeString(value, f, a.Path);
    } else if (key == "ref") {
      r = decodeString(value, f, a.Ref);
    } else if (key == "name") {
      r = decodeString(value, f, a.Name);
    } else if (key == "tier") {
      r = decodeInt(value, f, a.Tier);
    } else if (key == "createdByUs") {
      r = decodeBool(value, f, a.CreatedByUs);
    } else if (key == "preexisted") {
      r = decodeBool(value, f, a.Preexisted);
    } else if (key == "installedByUs") {
      r = decodeBool(value, f, a.InstalledByUs);
    } else if (key == "pulledByUs") {
      r = decodeBool(value, f, a.PulledByUs);
    } else if (key == "builtByUs") {
      r = decodeBool(value, f, a.BuiltByUs);
    } else if (key == "userAddedByUs") {
      r = decodeBool(value, f, a.UserAddedByUs);
    } else if (key == "notes") {
      r = decodeString(value, f, a.Notes);
    }
    if (!r.ok()) return r.error();
  }
  return a;
}

// The JSON library's parse messages start with a bracketed exception id that
// says nothing to the user.
std::string parseErrorText(const std::string& message) {
  if (message.starts_with("[json.exception.")) {
    // "[json.exception.parse_error.101] parse error ..." becomes "parse error ...". A message
    // without the closing "] " is returned whole.
    if (size_t end = message.find("] "); end != std::string::npos) return message.substr(end + 2);
  }
  return message;
}

// The kinds whose path is looked up on the host. The other six, such as docker-image, stay
// uncheckable even if a path is recorded.
bool checkableKind(std::string_view kind) {
  return kind == kKindDir || kind == kKindFile || kind == kKindModel || kind == kKindProfile;
}

}  // namespace

// Separates "absent" from "unusable" for both readers. Other errors, such as a denied permission,
// mean that something is there and must not be taken for a missing manifest.
bool manifestNotExist(const sys::Error& err) {
  // A file where the state root should be leaves no place for a manifest:
  // that is a missing manifest, not an unreadable one.
  return err.HasErrno(ENOENT) || err.HasErrno(ENOTDIR);
}

// Compares exact text, so "Dir" is not a kind.
bool ValidKind(std::string_view kind) {
  return std::find(validArtifactKinds.begin(), validArtifactKinds.end(), kind) !=
         validArtifactKinds.end();
}

// Relies on the tier constants being consecutive numbers from kTierRuntime to kTierSystem; a new
// tier outside that span needs this range changed too.
bool ValidTier(Tier tier) { return tier >= kTierRuntime && tier <= kTierSystem; }

// Preexisted is left out on purpose of the test: an item can be both owned and preexisting, and
// CanDestroy checks the two separately.
bool Artifact::OwnedByUs() const {
  return CreatedByUs || InstalledByUs || PulledByUs || BuiltByUs || UserAddedByUs;
}

// The schema is compared first, so schema 3 with a bad kind reports the schema. Artifact numbers
// in messages count from 0. Duplicates and artifacts without path, ref or name are accepted.
sys::Result<void> Manifest::Validate() const {
  if (SchemaVersion != kSchemaVersion) {
    return sys::Error("unsupported manifest schema version " + std::to_string(SchemaVersion) +
                      " (want " + std::to_string(kSchemaVersion) + ")");
  }
  for (size_t i = 0; i < Artifacts.size(); ++i) {
    const Artifact& a = Artifacts[i];
    if (!ValidKind(a.Kind)) {
      return sys::Error("artifact " + std::to_string(i) + ": invalid kind " + sys::Quote(a.Kind));
    }
    if (!ValidTier(a.Tier)) {
      return sys::Error("artifact " + std::to_string(i) + ": tier " + std::to_string(a.Tier) +
                        " out of range " + std::to_string(kTierRuntime) + "-" +
                        std::to_string(kTierSystem));
    }
  }
  return sys::Ok();
}

// Writes the fields as they stand, without calling Validate, and has no failing path of its own.
sys::Result<std::string> Manifest::Marshal() const {
  std::string out;
  ObjectWriter w(out, 0);
  w.Int("schemaVersion", SchemaVersion);
  w.String("varnexVersion", VarnexVersion);
  w.String("installedAt", InstalledAt);
  w.String("stateRoot", StateRoot);
  w.String("modelRoot", ModelRoot);
  // Key writes just the name; the array is then appended to `out` directly, which works because
  // the writer shares that string.
  w.Key("artifacts");
  if (Artifacts.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < Artifacts.size(); ++i) {
      // The four blanks must match the indent given to appendArtifact, or the braces of an
      // artifact would not line up.
      out += i == 0 ? "\n    " : ",\n    ";
      appendArtifact(out, Artifacts[i], 4);
    }
    out += "\n  ]";
  }
  w.Close();
  return out;
}

bool Manifest::Proven() const { return SchemaVersion == kSchemaVersion; }

// The schema comes from this manifest, the flags from `a`; nothing checks that `a` is among its
// artifacts.
bool Manifest::CanDestroy(const Artifact& a) const {
  return Proven() && a.OwnedByUs() && !a.Preexisted;
}

// A config.env in the state root that we created passes CanDestroy but is still not removable,
// because KeptByCleanup gives a reason to keep it.
bool Manifest::Removable(const Artifact& a, std::string_view state_root) const {
  return CanDestroy(a) && KeptByCleanup(a, state_root).empty();
}

std::string KeptByCleanup(const Artifact& a, std::string_view state_root) {
  // Without a root there is no path to compare with, so nothing is kept. Other kinds recorded at
  // the same path are not kept either.
  if (a.Kind != kKindFile || state_root.empty()) return "";
  for (std::string_view name : kKeptStateFiles) {
    if (a.Path == sys::JoinPath(state_root, name)) {
      return std::string(name) + " is preserved / backup-only";
    }
  }
  return "";
}

// The flag counts overlap: an image both pulled and built adds one to each of those counts, but
// one to OwnedByUs. They therefore need not add up to Total.
ProvenanceSummary Manifest::Provenance(std::string_view state_root) const {
  ProvenanceSummary p;
  for (const auto& a : Artifacts) {
    ++p.Total;
    // A bool adds 0 or 1.
    p.CreatedByUs += a.CreatedByUs;
    p.Preexisted += a.Preexisted;
    p.InstalledByUs += a.InstalledByUs;
    p.PulledByUs += a.PulledByUs;
    p.BuiltByUs += a.BuiltByUs;
    p.UserAddedByUs += a.UserAddedByUs;
    p.OwnedByUs += a.OwnedByUs();
    p.DestructibleByUs += Removable(a, state_root);
    // operator[] starts a missing entry at 0, so the maps gain keys just for tiers and kinds that
    // occur.
    ++p.ByTier[a.Tier];
    ++p.ByKind[a.Kind];
  }
  return p;
}

// Checks types, not meaning: "{}" decodes to schema 0 and is left for Validate to refuse. Callers
// must run both before relying on the result.
sys::Result<Manifest> Unmarshal(std::string_view data) {
  auto parsed = sys::ParseJson(data);
  if (!parsed.ok()) return sys::Error(parseErrorText(parsed.error().message()));
  const sys::Json& j = parsed.value();
  Manifest m;
  // The text "null" is treated like an empty object.
  if (j.is_null()) return m;
  if (!j.is_object()) return sys::Error("want a JSON object, got " + typeName(j));
  for (const auto& [key, value] : j.items()) {
    sys::Result<void> r;
    if (key == "schemaVersion") {
      r = decodeInt(value, key, m.SchemaVersion);
    } else if (key == "varnexVersion") {
      r = decodeString(value, key, m.VarnexVersion);
    } else if (key == "installedAt") {
      r = decodeString(value, key, m.InstalledAt);
    } else if (key == "stateRoot") {
      r = decodeString(value, key, m.StateRoot);
    } else if (key == "modelRoot") {
      r = decodeString(value, key, m.ModelRoot);
    } else if (key == "artifacts") {
      m.Artifacts.clear();
      if (value.is_null()) continue;
      if (!value.is_array()) return wrongType(key, "a list", value);
      for (size_t i = 0; i < value.size(); ++i) {
        // The index goes into the field name, so a bad tier in the second artifact is reported as
        // "artifacts[1].tier".
        auto a = decodeArtifact(value[i], "artifacts[" + std::to_string(i) + "]");
        if (!a.ok()) return a.error();
        m.Artifacts.push_back(std::move(a.value()));
      }
    }
    if (!r.ok()) return r.error();
  }
  return m;
}

// `installed_at` is neither parsed nor filled in, so an empty text stays empty.
Manifest NewManifest(const std::string& version, const std::string& installed_at,
                     const std::string& state_root, const std::string& model_root) {
  Manifest m;
  m.SchemaVersion = kSchemaVersion;
  m.VarnexVersion = version.empty() ? "dev" : version;
  m.InstalledAt = installed_at;
  m.StateRoot = state_root;
  m.ModelRoot = model_root;
  return m;
}

std::string artifactKey(const Artifact& a) {
  std::string key = a.Kind;
  for (const std::string* part : {&a.Path, &a.Ref, &a.Name}) {
    // Appended as a char, since the literal "\0" would add nothing. A separator is written for
    // empty parts too: path "a" and ref "a" give different keys because the NULs fall in different
    // places.
    key += '\0';
    key += *part;
  }
  return key;
}

// Meant for display, not identity: a path and a ref with the same text look alike here, while
// artifactKey keeps them apart.
std::string artifactRef(const Artifact& a) {
  if (!a.Path.empty()) return a.Path;
  if (!a.Ref.empty()) return a.Ref;
  if (!a.Name.empty()) return a.Name;
  return "(unspecified)";
}

// Result i belongs to artifact i, and inspectRows pairs them by that index, so no artifact may be
// skipped.
std::vector<ArtifactCheck> reconcile(const std::vector<Artifact>& artifacts) {
  std::vector<ArtifactCheck> checks;
  checks.reserve(artifacts.size());
  for (const auto& a : artifacts) {
    ArtifactCheck c;
    c.Kind = a.Kind;
    c.Ref = artifactRef(a);
    c.Checkable = checkableKind(a.Kind) && !a.Path.empty();
    // Anything at the path counts: a file where a directory was recorded
    // still exists.
    c.Exists = c.Checkable && sys::PathExists(a.Path);
    checks.push_back(std::move(c));
  }
  return checks;
}

// Starts from the default state, absent with an empty reason, and changes it on evidence. A writer
// can thus tell a file it may start afresh from one it must leave alone.
LoadedManifest loadExistingManifest(const std::string& path) {
  LoadedManifest out;
  auto data = sys::ReadFile(path);
  if (!data.ok()) {
    if (manifestNotExist(data.error())) return out;
    out.State = kManifestUnusable;
    out.Reason = "manifest unreadable: " + data.error().message();
    return out;
  }
  auto m = Unmarshal(data.value());
  if (!m.ok()) {
    out.State = kManifestUnusable;
    out.Reason = "invalid manifest JSON: " + m.error().message();
    return out;
  }
  if (auto v = m->Validate(); !v.ok()) {
    out.State = kManifestUnusable;
    out.Reason = "invalid manifest: " + v.error().message();
    return out;
  }
  out.State = kManifestValid;
  // Moved in after validation, so an unusable result carries a zero manifest and no half-checked
  // data.
  out.Manifest = std::move(m.value());
  return out;
}

std::vector<ArtifactRow> inspectRows(const Manifest& m, std::string_view state_root) {
  auto checks = reconcile(m.Artifacts);
  std::vector<ArtifactRow> rows;
  rows.reserve(m.Artifacts.size());
  for (size_t i = 0; i < m.Artifacts.size(); ++i) {
    const Artifact& a = m.Artifacts[i];
    ArtifactRow r;
    r.Kind = a.Kind;
    r.Ref = artifactRef(a);
    r.Tier = a.Tier;
    r.OwnedByUs = a.OwnedByUs();
    r.Preexisted = a.Preexisted;
    r.Destructible = m.Removable(a, state_root);
    r.Checkable = checks[i].Checkable;
    r.Exists = checks[i].Exists;
    // Without the Checkable test, a docker image or a group would be shown as missing.
    r.Missing = r.Checkable && !r.Exists;
    rows.push_back(std::move(r));
  }
  return rows;
}

// The set both sorts and drops repeats: tiers 6, 2, 2, 5 give 2, 5, 6.
std::vector<Tier> tiersRepresented(const Manifest& m) {
  std::set<Tier> tiers;
  for (const auto& a : m.Artifacts) tiers.insert(a.Tier);
  return {tiers.begin(), tiers.end()};
}

// Runs four passes over the rows and marks those taken, so a row that fits several groups appears
// once, in the first. A row both missing and removable is listed with the missing ones.
std::pair<std::vector<ArtifactRow>, int> ManifestInspection::Sample(int n) const {
  // Clamped before the cast below, where a negative number would become a huge size.
  if (n < 0) n = 0;
  std::vector<bool> taken(Rows.size(), false);
  std::vector<ArtifactRow> ordered;
  ordered.reserve(Rows.size());
  auto pass = [&](auto&& match) {
    for (size_t i = 0; i < Rows.size(); ++i) {
      if (taken[i] || !match(Rows[i])) continue;
      taken[i] = true;
      ordered.push_back(Rows[i]);
    }
  };
  pass([](const ArtifactRow& r) { return r.Missing; });
  pass([](const ArtifactRow& r) { return r.Destructible; });
  pass([](const ArtifactRow& r) { return r.Preexisted; });
  // Takes whatever is left, so `ordered` ends up holding all rows and `total` equals their number.
  pass([](const ArtifactRow&) { return true; });
  int total = static_cast<int>(ordered.size());
  if (total > n) ordered.resize(static_cast<size_t>(n));
  // With 25 rows and n = 10 the second value is 15. `total` was taken before the list was cut.
  return {std::move(ordered), total > n ? total - n : 0};
}

// Goes through the same steps as loadExistingManifest, but reports a status, a presence flag and
// capitalised reasons for the screen. Header fields, counts and rows are filled in after
// validation and stay zero on any earlier return.
ManifestInspection InspectManifest(const VerifyOptions& opts) {
  Paths roots = ResolveWith(opts.Home, opts.StateRoot, opts.ModelRoot);
  ManifestInspection in;
  in.Path = roots.InstallManifest();
  auto data = sys::ReadFile(in.Path);
  if (!data.ok()) {
    if (manifestNotExist(data.error())) {
      in.Status = kStatusWarn;
      in.Reason = "No install manifest found.";
      return in;
    }
    // The file could not be read, yet something is at the path, so it counts as present.
    in.Present = true;
    in.Status = kStatusBad;
    in.Reason = "Manifest unreadable: " + data.error().message();
    return in;
  }
  in.Present = true;
  auto m = Unmarshal(data.value());
  if (!m.ok()) {
    in.Status = kStatusBad;
    in.Reason = "Invalid manifest JSON: " + m.error().message();
    return in;
  }
  if (auto v = m->Validate(); !v.ok()) {
    in.Status = kStatusBad;
    in.Reason = "Invalid manifest: " + v.error().message();
    return in;
  }
  in.Valid = true;
  in.SchemaVersion = m->SchemaVersion;
  in.VarnexVersion = m->VarnexVersion;
  in.InstalledAt = m->InstalledAt;
  in.StateRoot = m->StateRoot;
  in.ModelRoot = m->ModelRoot;
  in.ArtifactCount = static_cast<int>(m->Artifacts.size());
  // Uses the resolved root, not the one written in the manifest, so the kept files are those of
  // the state root being inspected. The two can differ when an override is given.
  in.Provenance = m->Provenance(roots.StateRoot);
  in.Rows = inspectRows(m.value(), roots.StateRoot);
  in.MissingCount = static_cast<int>(std::count_if(in.Rows.begin(), in.Rows.end(),
                                                   [](const ArtifactRow& r) { return r.Missing; }));
  in.TiersRepresented = tiersRepresented(m.value());
  // Uncheckable artifacts do not enter this count, so a manifest holding just images and groups is
  // OK.
  if (in.MissingCount == 0) {
    in.Status = kStatusOK;
    in.Reason = "Valid manifest; all referenced local artifacts reconcile.";
  } else {
    in.Status = kStatusWarn;
    in.Reason = "Valid manifest; some referenced local artifacts are missing.";
  }
  return in;
}

}  // namespace varnex::installer
