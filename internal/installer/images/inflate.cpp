#include "internal/installer/images/inflate.hpp"

// Only the types and constants of the headers are used: libisal and zlib
// are opened on the first inflate (see IsalLib and ZlibLib), not linked, so
// a run that inflates nothing maps neither.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "internal/sys/dynlib.hpp"

namespace varnex::installer {
namespace {

// The inflate functions of libisal, opened once for the process.
struct IsalLib {
  decltype(&::isal_inflate_init) init = nullptr;
  decltype(&::isal_inflate_reset) reset = nullptr;
  decltype(&::isal_inflate) inflate = nullptr;
  std::string error;  // why the library cannot be used; "" when loaded
};

const IsalLib& Isal() {
  static const IsalLib lib = [] {
    IsalLib l;
    void* h = sys::OpenLibrary("libisal.so.2", "libisal", &l.error);
    if (h == nullptr) return l;
    if (!sys::BindSymbol(h, "isal_inflate_init", l.init) ||
        !sys::BindSymbol(h, "isal_inflate_reset", l.reset) ||
        !sys::BindSymbol(h, "isal_inflate", l.inflate)) {
      l.error = "cannot load libisal: a function is missing from the library";
    }
    return l;
  }();
  return lib;
}

// The inflate functions of zlib, opened once for the process.
struct ZlibLib {
  decltype(&::inflateInit2_) init = nullptr;
  decltype(&::inflate) inflate = nullptr;
  decltype(&::inflateReset) reset = nullptr;
  decltype(&::inflateEnd) end = nullptr;
  std::string error;  // why the library cannot be used; "" when loaded
};

const ZlibLib& Zlib() {
  static const ZlibLib lib = [] {
    ZlibLib l;
    void* h = sys::OpenLibrary("libz.so.1", "zlib", &l.error);
    if (h == nullptr) return l;
    if (!sys::BindSymbol(h, "inflateInit2_", l.init) || !sys::BindSymbol(h, "inflate", l.inflate) ||
        !sys::BindSymbol(h, "inflateReset", l.reset) || !sys::BindSymbol(h, "inflateEnd", l.end)) {
      l.error = "cannot load zlib: a function is missing from the library";
    }
    return l;
  }();
  return lib;
}

uInt Clamp32(size_t n) { return static_cast<uInt>(std::min<size_t>(n, UINT32_MAX)); }

class ZlibInflater final : public Inflater {
 public:
  explicit ZlibInflater(const ZlibLib& lib) : lib_(lib) {}
  ~ZlibInflater() override {
    if (open_) lib_.end(&z_);
  }
  bool Start() {
    // 15 + 16: a gzip wrapper only. inflateInit2 is a macro of the header
    // over inflateInit2_, which checks the header's version and stream size.
    open_ = lib_.init(&z_, 15 + 16, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK;
    return open_;
  }
  void Input(const unsigned char* p, size_t n) override {
    z_.next_in = const_cast<Bytef*>(p);
    z_.avail_in = Clamp32(n);
  }
  size_t InputLeft() const override { return z_.avail_in; }
  Step Run(unsigned char* out, size_t cap, size_t* made) override {
    z_.next_out = out;
    z_.avail_out = Clamp32(cap);
    const uInt room = z_.avail_out;
    const int rc = lib_.inflate(&z_, Z_NO_FLUSH);
    *made = room - z_.avail_out;
    if (rc == Z_STREAM_END) return Step::kMemberEnd;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return Step::kOk;
    error_ = std::string("gzip: ") + (z_.msg ? z_.msg : "invalid data");
    return Step::kError;
  }
  void NextMember() override { lib_.reset(&z_); }
  const std::string& error() const override { return error_; }

 private:
  const ZlibLib& lib_;
  z_stream z_{};
  bool open_ = false;
  std::string error_;
};

// igzip's failures in zlib's words where zlib has them.
std::string IsalReason(int rc) {
  switch (rc) {
    case ISAL_INVALID_BLOCK: return "invalid block type";
    case ISAL_INVALID_SYMBOL: return "invalid code";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "incorrect data or length check";
    case ISAL_NEED_DICT: return "need dictionary";
    default: return "invalid data";
  }
}

class IsalInflater final : public Inflater {
 public:
  explicit IsalInflater(const IsalLib& lib) : lib_(lib), s_(new inflate_state()) {
    lib_.init(s_.get());
    s_->crc_flag = ISAL_GZIP;  // the gzip header parsed, CRC-32 and length checked
  }
  void Input(const unsigned char* p, size_t n) override {
    s_->next_in = const_cast<uint8_t*>(p);
    s_->avail_in = Clamp32(n);
  }
  size_t InputLeft() const override { return s_->avail_in; }
  Step Run(unsigned char* out, size_t cap, size_t* made) override {
    *made = 0;
    // zlib refuses a header with reserved flag bits set, igzip reads past
    // them: the one rule is zlib's, in zlib's order (the magic and the
    // method first, igzip's own checks), taken before igzip sees the flags.
    for (uint64_t at = member_read_; at < kHeadBytes && at < member_read_ + s_->avail_in; ++at) {
      head_[at] = s_->next_in[at - member_read_];
    }
    if (member_read_ + s_->avail_in > kFlagsAt && member_read_ <= kFlagsAt && head_[0] == 0x1f &&
        head_[1] == 0x8b && head_[2] == 8 && (head_[kFlagsAt] & kReservedFlags) != 0) {
      error_ = "gzip: unknown header flags set";
      return Step::kError;
    }
    s_->next_out = out;
    s_->avail_out = Clamp32(cap);
    const uint32_t room = s_->avail_out;
    const uint32_t had = s_->avail_in;
    const int rc = lib_.inflate(s_.get());
    member_read_ += had - s_->avail_in;
    *made = room - s_->avail_out;
    if (rc < 0 || rc == ISAL_NEED_DICT) {
      error_ = "gzip: " + IsalReason(rc);
      return Step::kError;
    }
    // Finished means the trailer was read and matched, and all the output
    // has been handed out.
    return s_->block_state == ISAL_BLOCK_FINISH ? Step::kMemberEnd : Step::kOk;
  }
  void NextMember() override {
    // What follows the member stays where it is.
    uint8_t* next = s_->next_in;
    const uint32_t left = s_->avail_in;
    lib_.reset(s_.get());
    s_->crc_flag = ISAL_GZIP;
    s_->next_in = next;
    s_->avail_in = left;
    member_read_ = 0;
    std::fill(std::begin(head_), std::end(head_), 0);
  }
  const std::string& error() const override { return error_; }

 private:
  // A member's flag byte follows its two magic bytes and the method; bits
  // 5 to 7 are reserved.
  static constexpr uint64_t kFlagsAt = 3;
  static constexpr uint64_t kHeadBytes = 4;
  static constexpr uint8_t kReservedFlags = 0xe0;
  uint8_t head_[kHeadBytes] = {};  // the member's first bytes, as they come

  const IsalLib& lib_;
  uint64_t member_read_ = 0;  // input bytes of the current member taken so far
  std::unique_ptr<inflate_state> s_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Inflater> Inflater::New(InflateEngine engine, std::string* error) {
  if (engine != InflateEngine::kZlib) {
    const IsalLib& lib = Isal();
    if (lib.error.empty()) return std::make_unique<IsalInflater>(lib);
    if (engine == InflateEngine::kIsal) {
      *error = lib.error;
      return nullptr;
    }
  }
  const ZlibLib& lib = Zlib();
  if (!lib.error.empty()) {
    *error = lib.error;
    return nullptr;
  }
  auto z = std::make_unique<ZlibInflater>(lib);
  if (!z->Start()) {
    *error = "cannot start the decompressor";
    return nullptr;
  }
  return z;
}

}  // namespace varnex::installer
