/*
 * Tells which repository a model folder belongs to, from the JSON records inside it. FolderHoldFor
 * asks ReadOwnerRecord for each record; that one looks at the entry, reads its bytes under a
 * limit, parses them strictly and takes out the texts. The first record that names another
 * repository or can't be understood ends the search. Reasons travel as sentence endings ("is
 * empty") that FolderHoldFor puts after the record's name, so a new reason needs the same form.
 * Nothing is cached, so a later call sees a changed folder.
 */
#include "internal/installer/models/folder_owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "internal/sys/error.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/json.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// A repository id as the slug rule reads it: trimmed, one trailing "/" dropped.
std::string_view RepoKey(std::string_view repo) {
  // The result is a view into the caller's text and must not outlive it. A lone "/" becomes empty,
  // and "org/m//" keeps one slash.
  repo = sys::TrimSpace(repo);
  if (repo.ends_with('/')) repo.remove_suffix(1);
  return repo;
}

// The bytes of the regular file `path`, never through a link and never more
// than kMaxOwnerRecord; why not as the end of a sentence.
struct Bytes {
  std::string text;
  std::string why;
};

Bytes ReadRecordBytes(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return {"", "is a symbolic link"};
  if (!S_ISREG(st.st_mode)) return {"", "is not a regular file"};
  if (static_cast<size_t>(st.st_size) > kMaxOwnerRecord) {
    return {"", "is larger than " + std::to_string(kMaxOwnerRecord / 1024) + " KiB"};
  }
  int fd;
  do {
    // `st` describes the entry before this open. If it is swapped in between, O_NOFOLLOW makes a
    // link fail and O_NONBLOCK keeps a FIFO from blocking the open.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {"", "cannot be read: " + sys::Error::FromErrno(errno, "open").message()};
  Bytes out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = {"", "cannot be read: " + sys::Error::FromErrno(errno, "read").message()};
      break;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
    // The file can grow after the lstat, so the limit is checked again on the bytes really read.
    // Exactly kMaxOwnerRecord bytes still pass.
    if (out.text.size() > kMaxOwnerRecord) {
      out = {"", "is larger than " + std::to_string(kMaxOwnerRecord / 1024) + " KiB"};
      break;
    }
  }
  ::close(fd);
  return out;
}

// The document of `text` when it is one JSON value with no object naming a
// key twice; why not otherwise.
struct Parsed {
  sys::Json doc;
  std::string why;
};

// The parser accepts a repeated key without complaint, so the callback has to notice it during the
// parse; the finished document no longer shows it.
Parsed ParseStrict(const std::string& text) {
  // Keys seen in each object open at this point of the parse; an array
  // takes a place of its own so that the objects inside it have theirs.
  std::vector<std::set<std::string>> open;
  std::string twice;
  auto watch = [&open, &twice](int, sys::Json::parse_event_t event, sys::Json& parsed) {
    using E = sys::Json::parse_event_t;
    // In {"a": {"x": 1}, "b": [{"x": 2}]} each "x" lands in a set of its own, so neither counts as
    // a repeat.
    if (event == E::object_start || event == E::array_start) open.emplace_back();
    if ((event == E::object_end || event == E::array_end) && !open.empty()) open.pop_back();
    if (event == E::key && !open.empty() && parsed.is_string()) {
      const std::string key = parsed.get<std::string>();
      if (!open.back().insert(key).second && twice.empty()) twice = key;
    }
    // Returning false would drop the value from the document.
    return true;
  };
  Parsed out;
  try {
    out.doc = sys::Json::parse(text.begin(), text.end(), watch);
  } catch (const sys::Json::exception&) {
    out.why = "is not valid JSON";
    return out;
  }
  if (!twice.empty()) out.why = "names the key " + sys::Quote(twice) + " twice";
  return out;
}

}  // namespace

OwnerRecord ReadOwnerRecord(const std::string& dir, std::string_view name) {
  OwnerRecord r;
  const std::string path = sys::JoinPath(dir, name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only these two errors mean that there is no record. Any other, such as a denied permission,
    // leaves the owner unknown and so holds the folder.
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.Exists = true;
    r.Unread = "cannot be examined: " + sys::Error::FromErrno(errno, "lstat").message();
    return r;
  }
  r.Exists = true;
  const Bytes bytes = ReadRecordBytes(path, st);
  if (!bytes.why.empty()) {
    r.Unread = bytes.why;
    return r;
  }
  if (sys::TrimSpace(bytes.text).empty()) {
    r.Unread = "is empty";
    return r;
  }
  const Parsed parsed = ParseStrict(bytes.text);
  if (!parsed.why.empty()) {
    r.Unread = parsed.why;
    return r;
  }
  if (!parsed.doc.is_object()) {
    r.Unread = "is not a JSON object";
    return r;
  }
  // The keys the program reads back are texts, or absent.
  for (const char* key : {"repo_id", "revision", "status"}) {
    auto it = parsed.doc.find(key);
    if (it != parsed.doc.end() && !it->is_null() && !it->is_string()) {
      r.Unread = "holds a " + sys::Quote(key) + " that is not a text";
      return r;
    }
  }
  auto text = [&parsed](const char* key) {
    auto it = parsed.doc.find(key);
    // get would throw on a number or an object; the type check in the loop above rules that out.
    return it == parsed.doc.end() || it->is_null() ? std::string() : it->get<std::string>();
  };
  r.Repo = std::string(RepoKey(text("repo_id")));
  r.Revision = text("revision");
  if (r.Repo.empty()) r.Unread = "names no repository";
  return r;
}

FolderHold FolderHoldFor(const std::string& dir, std::string_view repo) {
  FolderHold hold;
  for (std::string_view name : {std::string_view("model.json"), kOwnerRecordName}) {
    const OwnerRecord r = ReadOwnerRecord(dir, name);
    if (!r.Exists) continue;
    // This comes before the comparison: an unread record has an empty Repo, which would otherwise
    // pass for another repository's name.
    if (!r.Unread.empty()) {
      hold.OwnerUnknown = "its " + std::string(name) + " " + r.Unread;
      hold.Text = UnknownOwnerText(dir, hold.OwnerUnknown);
      return hold;
    }
    if (r.Repo != RepoKey(repo)) {
      hold.HeldBy = r.Repo;
      hold.Text = FolderHeldText(dir, r.Repo, repo);
      return hold;
    }
  }
  return hold;
}

std::string FolderHeldText(const std::string& dir, std::string_view held, std::string_view repo) {
  return "the model folder " + dir + " holds " + std::string(held) + ", not " +
         std::string(RepoKey(repo));
}

std::string UnknownOwnerText(const std::string& dir, std::string_view why) {
  return "the model folder " + dir + " is held by an unknown owner: " + std::string(why);
}

}  // namespace varnex::installer
