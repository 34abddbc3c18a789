#include "uikit/term/decoder.hpp"

#include "internal/sys/text.hpp"

namespace uikit::term {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";

// kEnterCsi and kEnterString: the introducer was consumed, the body follows.
enum class Step { kDone, kNeedMore, kEnterCsi, kEnterString };

// Parameters beyond this many bytes make a CSI no key we know.
constexpr size_t kCsiParamsMax = 64;

// The second byte of OSC, DCS, SOS, PM and APC.
bool IsStringIntroducer(char c) {
  return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
}

KeyMsg Named(KeyType t) {
  KeyMsg k;
  k.type = t;
  return k;
}

KeyMsg Ctrl(char32_t letter) {
  KeyMsg k;
  k.rune = letter;
  k.ctrl = true;
  return k;
}

KeyMsg Rune(char32_t r, std::string_view typed) {
  KeyMsg k;
  k.rune = r;
  k.text = std::string(typed);
  return k;
}

KeyMsg AltRune(char32_t r) {
  KeyMsg k;
  k.rune = r;
  k.alt = true;
  return k;
}

// The key of one C0 control byte or DEL.
KeyMsg ControlKey(unsigned char c) {
  switch (c) {
    case 0x00:
      return Ctrl('@');
    case 0x08:
      return Named(KeyType::kBackspace);
    case 0x09:
      return Named(KeyType::kTab);
    case 0x0a:
    case 0x0d:
      return Named(KeyType::kEnter);
    case 0x1b:
      return Named(KeyType::kEscape);
    case 0x1c:
      return Ctrl('\\');
    case 0x1d:
      return Ctrl(']');
    case 0x1e:
      return Ctrl('^');
    case 0x1f:
      return Ctrl('_');
    case 0x7f:
      return Named(KeyType::kBackspace);
    default:
      return Ctrl(static_cast<char32_t>('a' + c - 1));
  }
}

// Numeric parameters of a CSI; an empty or non-numeric field is 0 and
// sub-parameters after ":" are ignored.
std::vector<int> Params(std::string_view p) {
  std::vector<int> out;
  if (p.empty()) return out;
  int v = 0;
  bool sub = false;
  for (char c : p) {
    if (c == ';') {
      out.push_back(v);
      v = 0;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub) {
      v = v * 10 + (c - '0');
      if (v > 100000) v = 100000;
    }
  }
  out.push_back(v);
  return out;
}

// xterm's modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4 | meta 8).
void ApplyModifier(KeyMsg& k, int m) {
  if (m < 2) return;
  int bits = m - 1;
  k.shift = bits & 1;
  k.alt = (bits & 2) || (bits & 8);
  k.ctrl = bits & 4;
}

// A mouse event from the button code and 0-based cell of the SGR and X10
// encodings.
InputEvent MouseEvent(int b, int x, int y, bool release) {
  Mouse m;
  m.x = x < 0 ? 0 : x;
  m.y = y < 0 ? 0 : y;
  m.shift = b & 4;
  m.alt = b & 8;
  m.ctrl = b & 16;
  const bool motion = b & 32;
  const int base = b & 3;
  if (b & 64) {
    static constexpr MouseButton kWheel[] = {MouseButton::kWheelUp, MouseButton::kWheelDown,
                                             MouseButton::kWheelLeft, MouseButton::kWheelRight};
    m.button = kWheel[base];
    return MouseWheelMsg{m};
  }
  if (b & 128) {
    static constexpr MouseButton kExtra[] = {MouseButton::kBackward, MouseButton::kForward,
                                             MouseButton::kButton10, MouseButton::kButton11};
    m.button = kExtra[base];
  } else {
    static constexpr MouseButton kMain[] = {MouseButton::kLeft, MouseButton::kMiddle,
                                            MouseButton::kRight, MouseButton::kNone};
    m.button = kMain[base];
  }
  if (motion) return MouseMotionMsg{m};
  if (release) return MouseReleaseMsg{m};
  return MouseClickMsg{m};
}

void CsiKey(std::string_view params, char final, std::vector<InputEvent>& out, bool& in_paste) {
  if (!params.empty() && params[0] == '<') {
    if (final != 'M' && final != 'm') return;
    auto p = Params(params.substr(1));
    if (p.size() != 3) return;
    out.push_back(MouseEvent(p[0], p[1] - 1, p[2] - 1, final == 'm'));
    return;
  }
  // Replies and private reports ("\x1b[?…", "\x1b[>…") are not keys.
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;
  auto p = Params(params);
  const int mod = p.size() >= 2 ? p[1] : 0;
  KeyMsg k;
  switch (final) {
    case 'A':
      k = Named(KeyType::kUp);
      break;
    case 'B':
      k = Named(KeyType::kDown);
      break;
    case 'C':
      k = Named(KeyType::kRight);
      break;
    case 'D':
      k = Named(KeyType::kLeft);
      break;
    case 'H':
      k = Named(KeyType::kHome);
      break;
    case 'F':
      k = Named(KeyType::kEnd);
      break;
    case 'P':
      k = Named(KeyType::kF1);
      break;
    case 'Q':
      k = Named(KeyType::kF2);
      break;
    case 'R':
      k = Named(KeyType::kF3);
      break;
    case 'S':
      k = Named(KeyType::kF4);
      break;
    case 'Z':
      k = Named(KeyType::kTab);
      k.shift = true;
      out.push_back(k);
      return;
    case '~': {
      const int code = p.empty() ? 0 : p[0];
      switch (code) {
        case 1:
        case 7:
          k = Named(KeyType::kHome);
          break;
        case 2:
          k = Named(KeyType::kInsert);
          break;
        case 3:
          k = Named(KeyType::kDelete);
          break;
        case 4:
        case 8:
          k = Named(KeyType::kEnd);
          break;
        case 5:
          k = Named(KeyType::kPgUp);
          break;
        case 6:
          k = Named(KeyType::kPgDown);
          break;
        case 11:
          k = Named(KeyType::kF1);
          break;
        case 12:
          k = Named(KeyType::kF2);
          break;
        case 13:
          k = Named(KeyType::kF3);
          break;
        case 14:
          k = Named(KeyType::kF4);
          break;
        case 15:
          k = Named(KeyType::kF5);
          break;
        case 17:
          k = Named(KeyType::kF6);
          break;
        case 18:
          k = Named(KeyType::kF7);
          break;
        case 19:
          k = Named(KeyType::kF8);
          break;
        case 20:
          k = Named(KeyType::kF9);
          break;
        case 21:
          k = Named(KeyType::kF10);
          break;
        case 23:
          k = Named(KeyType::kF11);
          break;
        case 24:
          k = Named(KeyType::kF12);
          break;
        case 200:
          in_paste = true;
          return;
        default:
          return;  // a stray paste end and unknown keys
      }
      break;
    }
    default:
      return;  // focus reports and anything unknown
  }
  ApplyModifier(k, mod);
  out.push_back(k);
}

// Decodes the event that starts at s[i]. `force` means no more bytes are
// coming, so an unfinished sequence is settled now. CSI and control strings
// are only recognised here; their bodies are read by the decoder itself as
// they arrive (kEnterCsi, kEnterString), so a long one is scanned once.
class Parser {
 public:
  Parser(std::string_view s, bool force) : s_(s), force_(force) {}

  Step At(size_t i, bool allow_alt, size_t* used, std::vector<InputEvent>& out) {
    const unsigned char c = static_cast<unsigned char>(s_[i]);
    if (c == kEsc) return Escape(i, allow_alt, used, out);
    if (c < 0x20 || c == 0x7f) {
      out.push_back(ControlKey(c));
      *used = 1;
      return Step::kDone;
    }
    if (c == ' ') {
      KeyMsg k = Named(KeyType::kSpace);
      k.text = " ";
      out.push_back(k);
      *used = 1;
      return Step::kDone;
    }
    if (c < 0x80) {
      out.push_back(Rune(c, s_.substr(i, 1)));
      *used = 1;
      return Step::kDone;
    }
    return Utf8(i, used, out);
  }

 private:
  Step Escape(size_t i, bool allow_alt, size_t* used, std::vector<InputEvent>& out) {
    if (i + 1 >= s_.size()) {
      if (!force_) return Step::kNeedMore;
      out.push_back(Named(KeyType::kEscape));
      *used = 1;
      return Step::kDone;
    }
    const char d = s_[i + 1];
    // Two ESC bytes are two esc keys; the second one is read afresh.
    if (d == kEsc || !allow_alt) {
      out.push_back(Named(KeyType::kEscape));
      *used = 1;
      return Step::kDone;
    }
    if (d == '[') return Csi(i, used, out);
    if (d == 'O') return Ss3(i, used, out);
    if (IsStringIntroducer(d)) {
      *used = 2;
      return Step::kEnterString;
    }
    // ESC before a key is the alt modifier.
    std::vector<InputEvent> inner;
    size_t n = 0;
    if (At(i + 1, false, &n, inner) == Step::kNeedMore) return Step::kNeedMore;
    for (auto& ev : inner) {
      if (auto* k = std::get_if<KeyMsg>(&ev)) {
        k->alt = true;
        k->text.clear();
      }
      out.push_back(ev);
    }
    *used = 1 + n;
    return Step::kDone;
  }

  Step Csi(size_t i, size_t* used, std::vector<InputEvent>& out) {
    const size_t n = s_.size();
    const size_t j = i + 2;
    if (j >= n) {
      if (!force_) return Step::kNeedMore;
      out.push_back(AltRune('['));
      *used = 2;
      return Step::kDone;
    }
    if (s_[j] != 'M') {
      *used = 2;
      return Step::kEnterCsi;
    }
    // X10 mouse: three bytes of button, column and row, each plus 32.
    if (j + 3 >= n) {
      if (!force_) return Step::kNeedMore;
      *used = n - i;
      return Step::kDone;
    }
    auto b = [&](size_t k) { return static_cast<unsigned char>(s_[k]) - 32; };
    const int code = b(j + 1);
    // X10 names no button on release (low bits 3 without motion).
    const bool release = (code & 3) == 3 && !(code & 32) && !(code & 64);
    out.push_back(MouseEvent(code, b(j + 2) - 1, b(j + 3) - 1, release));
    *used = j + 4 - i;
    return Step::kDone;
  }

  Step Ss3(size_t i, size_t* used, std::vector<InputEvent>& out) {
    if (i + 2 >= s_.size()) {
      if (!force_) return Step::kNeedMore;
      out.push_back(AltRune('O'));
      *used = 2;
      return Step::kDone;
    }
    *used = 3;
    switch (s_[i + 2]) {
      case 'A':
        out.push_back(Named(KeyType::kUp));
        break;
      case 'B':
        out.push_back(Named(KeyType::kDown));
        break;
      case 'C':
        out.push_back(Named(KeyType::kRight));
        break;
      case 'D':
        out.push_back(Named(KeyType::kLeft));
        break;
      case 'H':
        out.push_back(Named(KeyType::kHome));
        break;
      case 'F':
        out.push_back(Named(KeyType::kEnd));
        break;
      case 'P':
        out.push_back(Named(KeyType::kF1));
        break;
      case 'Q':
        out.push_back(Named(KeyType::kF2));
        break;
      case 'R':
        out.push_back(Named(KeyType::kF3));
        break;
      case 'S':
        out.push_back(Named(KeyType::kF4));
        break;
      default:
        break;
    }
    return Step::kDone;
  }

  Step Utf8(size_t i, size_t* used, std::vector<InputEvent>& out) {
    const unsigned char c = static_cast<unsigned char>(s_[i]);
    size_t len = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
    }
    *used = 1;
    if (len == 0) return Step::kDone;  // not a lead byte: dropped
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= s_.size()) return force_ ? Step::kDone : Step::kNeedMore;
      if ((static_cast<unsigned char>(s_[i + k]) & 0xc0) != 0x80) return Step::kDone;
    }
    size_t n = 0;
    const char32_t r = varnex::sys::DecodeRune(s_, i, &n);
    if (n != len) return Step::kDone;  // overlong or surrogate: dropped
    out.push_back(Rune(r, s_.substr(i, len)));
    *used = len;
    return Step::kDone;
  }

  std::string_view s_;
  bool force_;
};

}  // namespace

Msg ToMsg(const InputEvent& ev) {
  return std::visit([](const auto& e) -> Msg { return e; }, ev);
}

std::vector<InputEvent> InputDecoder::Feed(std::string_view bytes, Clock::time_point now) {
  buf_.append(bytes);
  last_input_ = now;
  return Decode(false);
}

std::vector<InputEvent> InputDecoder::Flush(Clock::time_point now) {
  auto deadline = Deadline();
  if (!deadline || now < *deadline) return {};
  return Decode(true);
}

std::optional<Clock::time_point> InputDecoder::Deadline() const {
  // Inside a paste the rest of it is awaited without a timeout.
  if (in_paste_) return std::nullopt;
  if (buf_.empty() && mode_ == Mode::kGround) return std::nullopt;
  return last_input_ + esc_timeout_;
}

std::vector<InputEvent> InputDecoder::FlushNow() { return Decode(true); }

void InputDecoder::Reset() {
  buf_.clear();
  in_paste_ = false;
  mode_ = Mode::kGround;
  csi_params_.clear();
  csi_unusable_ = false;
  string_kind_ = 0;
  string_len_ = 0;
}

size_t InputDecoder::ContinueCsi(size_t i, std::vector<InputEvent>& out) {
  const size_t n = buf_.size();
  for (; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(buf_[i]);
    if (b >= 0x30 && b <= 0x3f) {
      if (csi_params_.size() < kCsiParamsMax) {
        csi_params_.push_back(static_cast<char>(b));
      } else {
        csi_unusable_ = true;
      }
      continue;
    }
    // Intermediates are not used by any key we know.
    if (b >= 0x20 && b <= 0x2f) {
      csi_unusable_ = true;
      continue;
    }
    mode_ = Mode::kGround;
    if (b < 0x40 || b > 0x7e) return i;  // malformed: the stray byte is read on its own
    if (!csi_unusable_) CsiKey(csi_params_, static_cast<char>(b), out, in_paste_);
    return i + 1;
  }
  return i;
}

size_t InputDecoder::ContinueString(size_t i) {
  const size_t n = buf_.size();
  for (; i < n; ++i) {
    const char b = buf_[i];
    if (b == '\a') {
      mode_ = Mode::kGround;
      return i + 1;
    }
    // CAN and SUB cancel the string.
    if (b == '\x18' || b == '\x1a') {
      mode_ = Mode::kGround;
      return i + 1;
    }
    if (b == kEsc) {
      if (i + 1 >= n) return i;  // may begin ST: keep it for the next read
      mode_ = Mode::kGround;
      // ST ends the string; ESC before anything else ends it too and starts
      // a sequence of its own.
      return buf_[i + 1] == '\\' ? i + 2 : i;
    }
    ++string_len_;
  }
  return i;
}

void InputDecoder::SettleOpen(std::vector<InputEvent>& out) {
  if (mode_ == Mode::kCsi) {
    // The parser settles a bare "\x1b[" itself; a longer one is no key.
    mode_ = Mode::kGround;
  } else if (mode_ == Mode::kString) {
    // An introducer with nothing after it was an alt key; anything longer
    // is a string cut short, dropped with a trailing ESC.
    if (string_len_ == 0 && buf_.empty()) out.push_back(AltRune(string_kind_));
    mode_ = Mode::kGround;
    buf_.clear();
  }
  csi_params_.clear();
  csi_unusable_ = false;
  string_len_ = 0;
}

std::vector<InputEvent> InputDecoder::Decode(bool force) {
  std::vector<InputEvent> out;
  Parser parser(buf_, force);
  size_t i = 0;
  while (i < buf_.size()) {
    if (mode_ == Mode::kCsi) {
      i = ContinueCsi(i, out);
      if (mode_ == Mode::kCsi) break;
      csi_params_.clear();
      csi_unusable_ = false;
      continue;
    }
    if (mode_ == Mode::kString) {
      i = ContinueString(i);
      if (mode_ == Mode::kString) break;
      string_len_ = 0;
      continue;
    }
    if (in_paste_) {
      size_t end = buf_.find(kPasteEnd, i);
      if (end != std::string::npos) {
        i = end + kPasteEnd.size();
        in_paste_ = false;
        continue;
      }
      // Pasted text is dropped; keep only a tail that may begin the end mark.
      size_t keep = std::min(buf_.size() - i, kPasteEnd.size() - 1);
      while (keep > 0 &&
             !kPasteEnd.starts_with(std::string_view(buf_).substr(buf_.size() - keep))) {
        --keep;
      }
      i = buf_.size() - keep;
      break;
    }
    size_t used = 0;
    const Step step = parser.At(i, true, &used, out);
    if (step == Step::kNeedMore) break;
    if (step == Step::kEnterCsi) {
      mode_ = Mode::kCsi;
      csi_params_.clear();
      csi_unusable_ = false;
    } else if (step == Step::kEnterString) {
      mode_ = Mode::kString;
      string_kind_ = buf_[i + 1];
      string_len_ = 0;
    }
    i += used;
  }
  buf_.erase(0, i);
  if (force && !in_paste_) SettleOpen(out);
  return out;
}

}  // namespace uikit::term
