// The tuned-image archive read as a gzip stream and fed to docker load,
// nothing decompressed written to disk (declared in tuned_install.hpp).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "internal/installer/images/inflate.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/sys/files.hpp"
#include "internal/sys/text.hpp"

namespace varnex::installer {
namespace {

// Closes a descriptor when it goes.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

sys::CmdResult LoadRefusal(std::string err) {
  sys::CmdResult r;
  r.Command = "docker load";
  r.ExitCode = -1;
  r.Err = std::move(err);
  return r;
}

}  // namespace

struct GzipFileReader::State {
  FdCloser owned;  // the descriptor when the reader opened it itself
  int fd = -1;
  off_t off = 0;   // the next compressed byte to read
  std::unique_ptr<Inflater> inflater;
  bool done = false;
  std::unique_ptr<unsigned char[]> in{new unsigned char[kArchiveChunk]};
  size_t in_len = 0;  // bytes of `in` from the last read

  // The next compressed bytes into `in`; false at the end of the file or on
  // an error.
  bool Read(std::string& err) {
    while (true) {
      ssize_t n = ::pread(fd, in.get(), kArchiveChunk, off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = sys::Error::FromErrno(errno, "read").message();
        return false;
      }
      off += n;
      in_len = static_cast<size_t>(n);
      return n > 0;
    }
  }
  // More compressed input for the inflater.
  bool Fill(std::string& err) {
    if (!Read(err)) return false;
    inflater->Input(in.get(), in_len);
    return true;
  }

  // Decompressed bytes not handed out yet, in a ring of kRing bytes: the
  // last kArchiveChunk of them stay here until the stream has ended whole.
  static constexpr size_t kRing = 2 * kArchiveChunk;
  std::unique_ptr<unsigned char[]> ring{new unsigned char[kRing]};
  uint64_t made = 0;    // bytes ever written into the ring
  uint64_t handed = 0;  // bytes ever handed out
};

GzipFileReader::~GzipFileReader() = default;

sys::Result<std::unique_ptr<GzipFileReader>> GzipFileReader::Open(const std::string& path,
                                                                  InflateEngine engine) {
  FdCloser f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    return sys::Error("could not open archive: " + sys::Error::FromErrno(errno, "open " + path).message());
  }
  auto r = Open(f.fd, engine);
  if (r.ok()) std::swap((*r)->s_->owned.fd, f.fd);
  return r;
}

sys::Result<std::unique_ptr<GzipFileReader>> GzipFileReader::Open(int fd, InflateEngine engine) {
  std::unique_ptr<GzipFileReader> r(new GzipFileReader());
  r->s_ = std::make_unique<State>();
  State& s = *r->s_;
  s.fd = fd;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The header first, as a gzip reader reads it before any data is asked for.
  std::string err;
  if (!s.Read(err)) {
    return sys::Error("could not open gzip stream: " + (err.empty() ? std::string("EOF") : err));
  }
  if (s.in_len < 10) {
    return sys::Error("could not open gzip stream: unexpected EOF");
  }
  if (s.in[0] != 0x1f || s.in[1] != 0x8b || s.in[2] != 8) {
    return sys::Error("could not open gzip stream: gzip: invalid header");
  }
  s.inflater = Inflater::New(engine, &err);
  if (!s.inflater) return sys::Error("could not open gzip stream: " + err);
  s.inflater->Input(s.in.get(), s.in_len);
  return r;
}

size_t GzipFileReader::Inflate(unsigned char* out, size_t cap) {
  State& s = *s_;
  size_t left = cap;
  while (left > 0 && !s.done && error_.empty()) {
    const size_t before = s.inflater->InputLeft();
    size_t made = 0;
    const Inflater::Step step = s.inflater->Run(out, left, &made);
    out += made;
    left -= made;
    if (step == Inflater::Step::kError) {
      error_ = s.inflater->error();
      break;
    }
    if (step == Inflater::Step::kMemberEnd) {
      // Another member may follow; only the end of the file ends the data.
      if (s.inflater->InputLeft() == 0) {
        std::string err;
        if (!s.Fill(err)) {
          if (!err.empty()) error_ = err;
          s.done = true;
          break;
        }
      }
      s.inflater->NextMember();
      continue;
    }
    if (made == 0 && s.inflater->InputLeft() == before) {
      // Stuck on what it has: it needs more.
      if (before > 0) {
        error_ = "gzip: invalid data";
        break;
      }
      std::string err;
      if (!s.Fill(err)) {
        // The file ended inside a member.
        error_ = err.empty() ? "unexpected EOF" : err;
        break;
      }
    }
  }
  return cap - left;
}

size_t GzipFileReader::Read(char* buf, size_t cap) {
  State& s = *s_;
  if (cap == 0) return 0;
  while (true) {
    const uint64_t waiting = s.made - s.handed;
    // The archive's last bytes (in a docker image archive: its manifest and
    // the tar's end) go out only once every member has ended with its
    // checks passed: a stream that breaks anywhere never reaches its end.
    const bool whole = s.done && error_.empty();
    const uint64_t free_to_go = whole ? waiting : (waiting > kArchiveChunk ? waiting - kArchiveChunk : 0);
    if (free_to_go > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(free_to_go, cap));
      const size_t at = static_cast<size_t>(s.handed % State::kRing);
      const size_t first = std::min(n, State::kRing - at);
      std::memcpy(buf, s.ring.get() + at, first);
      std::memcpy(buf + first, s.ring.get(), n - first);
      s.handed += n;
      return n;
    }
    if (s.done || !error_.empty()) {
      // What a broken stream held back is not kept.
      if (!error_.empty()) std::memset(s.ring.get(), 0, State::kRing);
      return 0;
    }
    // Room after the held bytes, up to the ring's end or its oldest byte.
    const size_t at = static_cast<size_t>(s.made % State::kRing);
    const size_t room = std::min<size_t>(State::kRing - at, State::kRing - waiting);
    s.made += Inflate(s.ring.get() + at, room);
  }
}

namespace {

// docker load fed from an opened gzip reader.
sys::CmdResult LoadFrom(const sys::Context& ctx, const ImageLoadRunner* loader, GzipFileReader* gz,
                        const sys::LineFunc& onLine) {
  sys::StdinReader feed = [gz](char* buf, size_t cap) { return gz->Read(buf, cap); };
  sys::CmdResult r = loader->LoadStream(ctx, feed, onLine, "docker", {"load"});
  if (!gz->error().empty()) {
    // docker saw the stream cut short, without the archive's end; whatever
    // it made of that is not the archive, and the stream's fault is the
    // reason, not docker's complaint about the cut.
    r.Success = false;
    r.Err = "could not decompress archive: " + gz->error();
  }
  return r;
}

}  // namespace

sys::CmdResult LoadImageArchive(const sys::Context& ctx, const ImageLoadRunner* loader,
                                const std::string& path, const sys::LineFunc& onLine) {
  if (loader == nullptr) return LoadRefusal("no docker load runner available");
  auto reader = GzipFileReader::Open(path);
  if (!reader.ok()) return LoadRefusal(reader.error().message());
  return LoadFrom(ctx, loader, reader->get(), onLine);
}

sys::CmdResult LoadImageArchive(const sys::Context& ctx, const ImageLoadRunner* loader,
                                const StagedArchive& file, const sys::LineFunc& onLine) {
  if (loader == nullptr) return LoadRefusal("no docker load runner available");
  auto reader = GzipFileReader::Open(file.fd());
  if (!reader.ok()) return LoadRefusal(reader.error().message());
  return LoadFrom(ctx, loader, reader->get(), onLine);
}

}  // namespace varnex::installer
