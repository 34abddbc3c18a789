#pragma once

// A token in the forms other programs print it: percent-encoded, inside a
// JSON string, as Unicode escapes, in base64, dressed in invisible
// characters or split over lines; and what of it a text still shows.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/json.hpp"

namespace varnex::installer::testing {

// `t` with every byte that is not an unreserved URL character as %XX;
// `every`: all bytes; `plus`: a blank as "+".
inline std::string PercentEncoded(std::string_view t, bool upper, bool every = false, bool plus = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : t) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plus && c == ' ') {
      out += '+';
    } else if (unreserved && !every) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// `t` as a JSON string's inside, written by the program's own writer.
inline std::string JsonInside(const std::string& t) {
  const std::string quoted = sys::DumpJson(sys::Json(t));
  return quoted.substr(1, quoted.size() - 2);
}

// `t` (ASCII) with every character as \uXXXX.
inline std::string AllUnicodeEscapes(std::string_view t) {
  std::string out;
  for (unsigned char c : t) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  }
  return out;
}

// `bytes` in base64 (the standard alphabet, "=" padding).
inline std::string Base64(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// The user name the base64 forms put before the token, as HTTP tools print
// "Authorization: Basic <base64 of user:token>".
inline constexpr std::string_view kBasicUser = "user";

// The part of the base64 of "user:<t>" that only the token decides, a
// character short at each end.
inline std::string BasicCredentialsCore(const std::string& t) {
  const std::string b64 = Base64(std::string(kBasicUser) + ":" + t);
  const size_t first = 8;  // "user:" ends in the seventh character
  const size_t end = b64.size() - 4;
  return end > first ? b64.substr(first, end - first) : std::string();
}

// A token some other program printed: the lines it wrote, one by one.
struct PrintedForm {
  const char* what;
  std::vector<std::string> lines;
};

// Tokens as long as the Hub's, plain and with each of the characters the
// encodings and the value after a key treat apart: a quote, a blank, a
// backslash, a percent sign.
inline std::vector<std::string> PrintedTokens() {
  return {
      "hf_PlainPrintedFormsQz4Wx9Lk2Mn5RtVb", "hf_a\"b%c d\\e_SecretLongTail9876x",
      "hf_With\"QuoteKp3Zr8Tn6Wq1Ys4VdXa",    "hf_With BlankMj7Xc2Nb9Gh5Df3LsPe",
      "hf_With\\BackslashPv6Rk1Tz8Wm4Qc",     "hf_With%PercentHy5Qa2Ue7Ji3ObNf",
  };
}

// The forms a container prints token `t` (ASCII, 24 characters or more) in.
inline std::vector<PrintedForm> PrintedForms(const std::string& t) {
  const size_t n = t.size();
  std::string bold;
  for (char c : t) bold += std::string{c, '\b', c};
  return {
      {"raw", {"401 for token " + t + ", retrying"}},
      {"after its key", {"HF_TOKEN=" + t}},
      {"JSON-encoded", {"{\"token\": \"" + JsonInside(t) + "\"}"}},
      {"percent-encoded",
       {"GET /api/whoami?token=" + PercentEncoded(t, true) + " 401",
        "GET /api/whoami?token=" + PercentEncoded(t, false, false, true)}},
      {"a zero-width space inside", {"token " + t.substr(0, 10) + "\u200b" + t.substr(10)}},
      {"a soft hyphen inside", {"token " + t.substr(0, 20) + "\u00ad" + t.substr(20) + " ok"}},
      {"a colour escape inside",
       {"\x1b[1mtoken\x1b[0m " + t.substr(0, 5) + "\x1b[31m" + t.substr(5) + "\x1b[0m"}},
      {"bold by backspace overstrikes", {"token " + bold}},
      {"a character backspaced out inside", {t.substr(0, 12) + "X\b" + t.substr(12)}},
      {"over three lines",
       {"token: " + t.substr(0, 4), t.substr(4, n - 10), t.substr(n - 6) + " end"}},
      {"a prefixed continuation", {"INFO: token=" + t.substr(0, 19), "INFO: " + t.substr(19)}},
      {"base64 of user:token",
       {"Authorization: Basic " + Base64(std::string(kBasicUser) + ":" + t)}},
  };
}

// A run of `least` characters of `piece_of` that `text` holds (any longer
// one holds such a run); "" when none.
inline std::string PieceIn(std::string_view text, std::string_view piece_of, size_t least = 8) {
  auto lead = [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; };
  for (size_t i = 0; i < piece_of.size(); ++i) {
    if (!lead(piece_of[i])) continue;
    size_t j = i, chars = 0;
    while (j < piece_of.size() && chars < least) {
      ++j;
      while (j < piece_of.size() && !lead(piece_of[j])) ++j;
      ++chars;
    }
    if (chars < least) break;
    const std::string_view p = piece_of.substr(i, j - i);
    if (text.find(p) != std::string_view::npos) return std::string(p);
  }
  return "";
}

// What `text` still shows of token `t`: a piece of 8 characters or more of
// it, or of its base64 as user:token; "" when nothing.
inline std::string ShownOf(std::string_view text, const std::string& t) {
  if (std::string p = PieceIn(text, t); !p.empty()) return "token piece \"" + p + "\"";
  if (std::string p = PieceIn(text, BasicCredentialsCore(t)); !p.empty()) {
    return "base64 piece \"" + p + "\"";
  }
  return "";
}

}  // namespace varnex::installer::testing
