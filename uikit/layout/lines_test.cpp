/*
 * Checks the text helpers with tables of exact expected lines and with sweeps over many widths. A
 * table row pins one edge case; a sweep leaves the exact breaks open and checks what must hold at
 * each width: lines within the limit, valid UTF-8, and pieces that join back to the input. Wrapped
 * commands go through `JoinCommand`, a small reader that undoes the continuations, so the wrapping
 * and its reversal have to agree. Limits in bytes are checked with `size()`, limits in cells with
 * `Width`.
 */
#include "uikit/layout/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sys/text.hpp"
#include "uikit/layout/layout.hpp"

namespace uikit::layout {
namespace {

using Lines = std::vector<std::string>;

// The limit is `width - indent`, but at least 8, so a line can come out wider than `width`: width
// 5 with indent 2 gives a limit of 8, and "aaa bbb" (7 bytes) after two blanks makes a line of 9.
// "éé éé" takes 5 cells but 9 bytes, so it breaks at a limit of 8, while "ab ab" with the same 5
// cells fits.
TEST(WrapTextLines, Table) {
  const std::string word20 = "abcdefghijklmnopqrst";
  struct Case {
    const char* name;
    std::string text;
    int width, indent;
    Lines want;
  };
  const Case cases[] = {
      {"short text on one line", "a b c", 10, 0, {"a b c"}},
      {"limit is raised to 8, not width less indent", "aaa bbb ccc", 5, 2, {"  aaa bbb", "  ccc"}},
      {"line of exactly the limit", "abc defg", 8, 0, {"abc defg"}},
      {"one byte over the limit breaks", "abc defgh", 8, 0, {"abc", "defgh"}},
      {"long word stands alone, uncut", word20, 12, 2, {"  " + word20}},
      {"long word between short ones", "ab " + word20 + " cd", 10, 0, {"ab", word20, "cd"}},
      {"runs of blanks, tabs and breaks become one blank", "a  \t\n b\r\nc", 40, 0, {"a b c"}},
      {"Unicode spaces separate words", "a\u00a0b\u2003c\u3000d", 40, 0, {"a b c d"}},
      {"leading and trailing space dropped", "  a b  \n", 40, 1, {" a b"}},
      {"empty text", "", 20, 0, {"—"}},
      {"blank text keeps the indent", " \t\n ", 20, 3, {"   —"}},
      {"two-byte letters wrap on bytes", "éé éé", 8, 0, {"éé", "éé"}},
      {"same width in ASCII fits", "ab ab", 8, 0, {"ab ab"}},
      {"wraps into several lines",
       "one two three four five",
       10,
       0,
       {"one two", "three four", "five"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapTextLines(c.text, c.width, c.indent), c.want) << c.name;
  }
}

// Unlike prose, a value is cut by byte count alone, so a blank may begin a line: "ab cd ef gh"
// gives its first 8 bytes and then " gh". Only a character across the cut moves it: "€" in
// "abcdef€gh" takes offsets 6 to 8, so a cut at 8 goes back to 6.
TEST(WrapValueLines, Table) {
  const std::string value20 = "0123456789abcdefghij";
  struct Case {
    const char* name;
    std::string value;
    int width, indent;
    Lines want;
  };
  const Case cases[] = {
      {"20 bytes in pieces of 8, 8 and 4", value20, 10, 2, {"  01234567", "  89abcdef", "  ghij"}},
      {"exactly the limit is one line", "01234567", 10, 2, {"  01234567"}},
      {"limit is at least 8", "0123456789", 0, 0, {"01234567", "89"}},
      {"empty value", "", 10, 2, {"  —"}},
      {"blanks are wrapped like other bytes", "   ", 10, 0, {"   "}},
      {"cut ignores words", "ab cd ef gh", 8, 0, {"ab cd ef", " gh"}},
      // "é" is two bytes at offsets 7 and 8: the cut after byte 8 would split it.
      {"two-byte character at the cut moves to the next line",
       "abcdefgé"
       "xyz",
       8,
       0,
       {"abcdefg", "éxyz"}},
      {"two-byte character ending at the cut stays", "abcdeféxy", 8, 0, {"abcdefé", "xy"}},
      {"three-byte character at the cut", "abcdef€gh", 8, 0, {"abcdef", "€gh"}},
      {"four-byte character at the cut", "abcdef😀gh", 8, 0, {"abcdef", "😀gh"}},
      {"only two-byte characters", "éééééé", 8, 0, {"éééé", "éé"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapValueLines(c.value, c.width, c.indent), c.want) << c.name;
  }
}

// Widths 0 to 10 all give the raised limit of 8, and larger ones move the cut a byte at a time
// through the two-, three- and four-byte characters of the value. As a character has at most 4
// bytes, moving a cut back never empties a piece.
TEST(WrapValueLines, NoLineHoldsHalfACharacter) {
  const std::string value = "/home/ü/models/日本語-モデル/😀snapshot/é";
  for (int width = 0; width <= 30; ++width) {
    std::string joined;
    for (const std::string& line : wrapValueLines(value, width, 2)) {
      // This must stop the test rather than just record a failure: `substr(2)` below throws when a
      // line is shorter than the indent.
      ASSERT_EQ(line.substr(0, 2), "  ") << "width " << width;
      const std::string piece = line.substr(2);
      EXPECT_TRUE(varnex::sys::ValidUTF8(piece)) << "width " << width << ": " << piece;
      EXPECT_LE(piece.size(), static_cast<size_t>(std::max(width - 2, 8))) << "width " << width;
      EXPECT_FALSE(piece.empty()) << "width " << width;
      joined += piece;
    }
    // The checks on single pieces would still pass if a character were dropped or shown twice
    // between two lines; only the joined text shows that.
    EXPECT_EQ(joined, value) << "width " << width << ": nothing lost or repeated";
  }
}

// Joins lines of `wrapCommandLines` back as a shell reads them: "#" lines
// are comments of their own and are set aside; a line ending in " \" goes
// on after one blank, one ending in "\" (a cut argument) goes on directly,
// and a cut inside single quotes ("'\" … "'") closes and reopens the quote.
// Returns the comment words too, after the command and " # ".
std::string JoinCommand(const std::vector<std::string>& lines) {
  // Holds the command rebuilt so far. Comment words are gathered apart from it, because their
  // lines stand above the command but are returned after it.
  std::string out;
  std::string comment;
  bool inside = false;  // the line before ended inside an argument
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view l = lines[i];
    // Indent is dropped only at the start of an argument. After a cut inside one, leading blanks
    // would belong to the argument, so they must stay.
    if (!inside) {
      while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
    }
    // A rest of a cut argument may itself begin with "#", so the line counts as a comment only
    // when no argument is open. The "# " before the words is removed, or just the "#" when the
    // line holds nothing else. Comment lines are joined by one blank even where a long word was
    // cut, which is why one table row expects a blank inside the path of d's.
    if (!inside && l.substr(0, 1) == "#") {
      comment += (comment.empty() ? "" : " ") + std::string(l.substr(l.size() > 1 ? 2 : 1));
      continue;
    }
    // Undoes a cut inside single quotes: with `out` ending in "disk/'" and the next line starting
    // with "'ppp", both quotes go and the argument reads on as "disk/ppp". This has to run before
    // `inside` is cleared, since two quotes that meet elsewhere are not a cut.
    if (inside && out.size() >= 1 && out.back() == '\'' && l.substr(0, 1) == "'") {
      out.pop_back();
      l.remove_prefix(1);
    }
    inside = false;
    // The ending with a blank must be tested first, because such a line also ends in "\" and would
    // otherwise be taken for a cut argument. The blank and the backslash are replaced by one
    // blank, which separates the arguments.
    if (l.size() >= 2 && l.substr(l.size() - 2) == " \\") {
      out += std::string(l.substr(0, l.size() - 2)) + " ";
    } else if (!l.empty() && l.back() == '\\') {
      out += l.substr(0, l.size() - 1);
      inside = true;
    } else {
      out += l;
    }
  }
  return comment.empty() ? out : out + " # " + comment;
}

// The backslash and a closing quote count towards the limit. At width 20, "ls " takes 3 bytes and
// "\" one, leaving 16 of the 30 x's for the first line and 14 for the next. At width 30, "sudo
// mkdir -p '/mnt/my disk/" has 28 bytes, and the added quote and "\" fill the line exactly.
TEST(WrapCommandLines, Table) {
  const std::string docker =
      "docker run --rm --name vllm-qwen --device /dev/dri --shm-size=32g -p 8000:8000 -e "
      "'MESSAGE=a b  c' -v /home/u/varnex-models:/models img:1 vllm serve /models/m";
  const struct {
    const char* name;
    std::string command;
    int width, indent;
    std::vector<std::string> want;
    // Needed where joining cannot restore the input byte for byte, such as several blanks before
    // "#" coming back as one, or a comment word that was cut.
    std::string joined;  ///< what the lines join back to; "" for the command
  } cases[] = {
      {"fits on one line", "docker ps -a", 40, 2, {"  docker ps -a"}, ""},
      {"blank", "  ", 40, 2, {"  —"}, ""},
      {"a line that fits keeps its comment and its blanks",
       "sudo cp a b   # if it exists",
       40,
       2,
       {"  sudo cp a b   # if it exists"},
       "sudo cp a b   # if it exists"},
      {"wrapped between arguments, a quoted blank kept inside its argument",
       docker,
       40,
       2,
       {"  docker run --rm --name vllm-qwen \\", "    --device /dev/dri --shm-size=32g \\",
        "    -p 8000:8000 -e 'MESSAGE=a b  c' \\", "    -v /home/u/varnex-models:/models \\",
        "    img:1 vllm serve /models/m"},
       ""},
      {"an argument wider than a line is cut inside, its pieces joined by \\ with no indent",
       "ls " + std::string(30, 'x') + " -l",
       20,
       0,
       {"ls xxxxxxxxxxxxxxxx\\", "xxxxxxxxxxxxxx -l"},
       ""},
      {"a comment that does not fit stands above the command, never continued",
       "sudo cp /etc/docker/daemon.json /etc/docker/daemon.json.varnex.bak   # if it already "
       "exists",
       40,
       2,
       {"  # if it already exists", "  sudo cp /etc/docker/daemon.json \\",
        "    /etc/docker/daemon.json.varnex.bak"},
       "sudo cp /etc/docker/daemon.json /etc/docker/daemon.json.varnex.bak # if it already exists"},
      {"a long comment is broken into comment lines, a long word in it cut",
       "docker info   # verify it now reports /mnt/" + std::string(40, 'd'),
       30,
       0,
       {"# verify it now reports", "# /mnt/ddddddddddddddddddddddd", "# ddddddddddddddddd",
        "docker info"},
       "docker info # verify it now reports /mnt/ddddddddddddddddddddddd ddddddddddddddddd"},
      {"a comment alone is comment lines only",
       "# set \"data-root\": \"/mnt/docker\" in /etc/docker/daemon.json (preserving any other "
       "keys)",
       40,
       2,
       {"  # set \"data-root\": \"/mnt/docker\" in", "  # /etc/docker/daemon.json (preserving",
        "  # any other keys)"},
       ""},
      {"a cut inside single quotes closes the quote and opens it again",
       "sudo mkdir -p '/mnt/my disk/" + std::string(30, 'p') + "'",
       30,
       0,
       {"sudo mkdir -p '/mnt/my disk/'\\", "'ppppppppppppppppppppppppppp'\\", "'ppp'"},
       ""},
      {"a hash inside a word or inside quotes is no comment",
       "echo a#b '# not a comment' " + std::string(20, 'z'),
       24,
       0,
       {"echo a#b \\", "  '# not a comment' \\", "  zzzzzzzzzzzzzzzzzzzz"},
       ""},
  };
  for (const auto& c : cases) {
    const auto lines = wrapCommandLines(c.command, c.width, c.indent);
    EXPECT_EQ(lines, c.want) << c.name;
    // Comparing with the plain width works because each row leaves at least 8 bytes after its
    // indent, so the raised limit does not come into play.
    for (const auto& l : lines) EXPECT_LE(static_cast<int>(l.size()), c.width) << c.name << ": " << l;
    // A blank command is shown as a dash, which does not join back to the blanks.
    if (c.command == "  ") continue;
    const std::string want = c.joined.empty() ? c.command : c.joined;
    // A comment alone joins back to its words only.
    if (c.command.front() == '#') {
      // With no command, `JoinCommand` returns " # " and the words, so the "# " of the input is
      // taken off before comparing.
      EXPECT_EQ(JoinCommand(lines), " # " + c.command.substr(2)) << c.name;
    } else {
      EXPECT_EQ(JoinCommand(lines), want) << c.name;
    }
  }
}

// However narrow, a cut never falls inside a character or between a
// backslash and what it escapes, and every line but the last ends in "\".
TEST(WrapCommandLines, CutsKeepCharactersAndEscapesWhole) {
  // Puts both hazards in one argument: escaped blanks, and characters of 2, 3 and 4 bytes. The run
  // of q's makes that argument longer than the widest line tried, so it is cut at every width.
  const std::string command = "printf %s /srv/mod\\ els/Q\\ wen/ä€𝄞ö/" + std::string(25, 'q');
  for (int width = 8; width <= 40; width++) {
    const auto lines = wrapCommandLines(command, width, 0);
    for (size_t i = 0; i < lines.size(); i++) {
      const std::string& l = lines[i];
      EXPECT_LE(static_cast<int>(l.size()), std::max(width, 8)) << width << ": " << l;
      EXPECT_TRUE(varnex::sys::ValidUTF8(l)) << width << ": " << l;
      if (i + 1 < lines.size()) {
        // Calling `back()` on an empty string is undefined, so the test has to stop here.
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.back(), '\\') << width << ": " << l;
        // The backslash ending the line is no escape of its own: an even
        // run of backslashes before it would make it one.
        size_t run = 0;
        // Counts the backslashes directly before the last one. An even number pair off among
        // themselves and leave the last to escape the line break; an odd number would turn it into
        // an escaped backslash and end the command there.
        for (size_t k = l.size() - 1; k > 0 && l[k - 1] == '\\'; k--) run++;
        EXPECT_EQ(run % 2, 0u) << width << ": " << l;
      }
    }
    EXPECT_EQ(JoinCommand(lines), command) << width;
  }
}

// Widths here are cells. Later pieces are indented by the line's own blanks plus two, at most half
// the width: six blanks at width 10 would give 8, but 5 is used, leaving room for "efghi". At
// width 5 the indent of 2 leaves 3 cells, so each later line holds a single two-cell character.
TEST(FitLine, Table) {
  struct Case {
    const char* name;
    std::string line;
    int width;
    Lines want;
  };
  const Case cases[] = {
      {"a line that fits is unchanged", "  Log: /a/b", 11, {"  Log: /a/b"}},
      {"prose breaks at the last blank that fits",
       "is a local-only tag (local/*) and cannot be pulled",
       24,
       {"is a local-only tag", "  (local/*) and cannot", "  be pulled"}},
      {"continued lines keep the line's indent and two more",
       "    Error: no route to host",
       16,
       {"    Error: no", "      route to", "      host"}},
      {"a path wider than the room breaks inside, no cell lost",
       "  Backup dir: /s/backups/uninstall-20260101-000000",
       20,
       {"  Backup dir:", "    /s/backups/unins", "    tall-20260101-00", "    0000"}},
      {"columns before the break keep their blanks", "a  b    cc dd", 11, {"a  b    cc", "  dd"}},
      {"a deep indent leaves half the width", "      abcdefghij", 10, {"      abcd", "     efghi", "     j"}},
      {"a wide character is never split", "日本語のテキスト", 5, {"日本", "  語", "  の", "  テ", "  キ", "  ス", "  ト"}},
      {"a line with an escape sequence is left to the card", "\x1b[1mabcdefghijkl\x1b[0m", 4,
       {"\x1b[1mabcdefghijkl\x1b[0m"}},
      {"width below 1 counts as 1", "ab", 0, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitLine(c.line, c.width), c.want) << c.name;
  }
}

// Over many widths no piece is wider than the width, and the pieces joined
// back give the line: every character is shown, in order, none cut (from
// 2 cells on, the widest character here).
TEST(FitLine, ShowsEveryCharacterWithinTheWidth) {
  const std::string lines[] = {
      "  Get \"http://127.0.0.1:8000/health\": Failed to connect to 127.0.0.1 port 8000",
      "  protected t2 /home/ü/varnex/config.env — preserved by default; 日本語 kept",
      "Verdict: WARN — No install manifest; inventory reconstructed and unproven",
  };
  for (const auto& line : lines) {
    for (int width = 2; width <= 90; width++) {
      const Lines pieces = fitLine(line, width);
      std::string joined;
      for (size_t i = 0; i < pieces.size(); i++) {
        EXPECT_LE(Width(pieces[i]), width) << width << ": " << pieces[i];
        EXPECT_TRUE(varnex::sys::ValidUTF8(pieces[i])) << width;
        std::string_view p = pieces[i];
        if (i > 0) {
          while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
        }
        joined += p;
      }
      // Blanks at a break are dropped, and the pieces do not tell whether a break fell at a blank
      // or inside a word. Both sides are therefore compared without blanks. Going byte by byte is
      // sound because the blank's byte never occurs inside a longer UTF-8 character.
      std::string want;
      for (char ch : line) {
        if (ch != ' ') want += ch;
      }
      std::string got;
      for (char ch : joined) {
        if (ch != ' ') got += ch;
      }
      EXPECT_EQ(got, want) << "width " << width;
    }
  }
}

// A line holding only blanks and a carriage return counts as blank, yet the carriage return stays
// on a line that is kept.
TEST(RecentResultLines, Table) {
  struct Case {
    const char* name;
    std::string text;
    Lines want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"only blanks and breaks", " \n\t\n  \r\n", {}},
      {"blank lines dropped, the rest untouched", "a\n\n  b\r", {"a", "  b\r"}},
      {"trailing break adds nothing", "x\ny\n", {"x", "y"}},
      {"no-break space alone is blank", "a\n\u00a0\nb", {"a", "b"}},
      {"many lines, no limit",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& c : cases) EXPECT_EQ(recentResultLines(c.text), c.want) << c.name;
}

// The order matters: trailing blank lines go first, then the count is applied. For "a", "b", " ",
// "" and n = 1 the result is "b"; counting first would pick the empty last line.
TEST(LastLines, Table) {
  struct Case {
    const char* name;
    Lines lines;
    int n;
    Lines want;
  };
  const Case cases[] = {
      {"trailing blanks dropped before counting", {"a", "b", " ", ""}, 1, {"b"}},
      {"only blank lines", {"", "  ", "\t"}, 8, {}},
      {"empty list", {}, 6, {}},
      {"fewer lines than n", {"a", "b"}, 8, {"a", "b"}},
      {"exactly n lines", {"a", "b", "c"}, 3, {"a", "b", "c"}},
      {"blank lines inside stay", {"a", "", "b", "c", ""}, 3, {"", "b", "c"}},
      {"leading blank kept when within n", {"", "a"}, 6, {"", "a"}},
      {"last n of many",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       8,
       {"3", "4", "5", "6", "7", "8", "9", "10"}},
      {"no lines asked for", {"a", "b"}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lastLines(c.lines, c.n), c.want) << c.name;
}

// The 16 bytes include any algorithm prefix, so "sha256:" (7 bytes) leaves 9 digits. In the last
// row "é" takes offsets 15 and 16, so the cut moves back and only 15 bytes stay before the "…".
TEST(ChecksumPrefix, Table) {
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  struct Case {
    const char* name;
    std::string sum;
    std::string want;
  };
  const Case cases[] = {
      {"sha-256 digest", digest, "9f86d081884c7d65…"},
      {"empty", "", "—"},
      {"blank", " \t\n", "—"},
      {"short value trimmed", "  abc \n", "abc"},
      {"exactly 16 bytes", "0123456789abcdef", "0123456789abcdef"},
      {"17 bytes", "0123456789abcdefg", "0123456789abcdef…"},
      {"prefix with a prefix form", "sha256:" + digest, "sha256:9f86d0818…"},
      {"never ends inside a character", "0123456789abcdeé0", "0123456789abcde…"},
  };
  for (const auto& c : cases) EXPECT_EQ(checksumPrefix(c.sum), c.want) << c.name;
}

TEST(OrDash, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "—"},       {"  ", "—"}, {"\t\n", "—"},
      {"\u00a0", "—"}, {"x", "x"},  {" x ", " x "},  // a value is shown unchanged, blanks included
  };
  // Rows have no name here, so the input itself is printed, in brackets to make blank ones
  // visible.
  for (const auto& c : cases) EXPECT_EQ(orDash(c.in), c.want) << "[" << c.in << "]";
}

}  // namespace
}  // namespace uikit::layout
