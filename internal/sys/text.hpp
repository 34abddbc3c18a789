#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::sys {

/// %q of a text: double quotes; backslash escapes for the quote, the
/// backslash, \a \b \f \n \r \t \v, other control and non-printable
/// characters (\xNN, \uNNNN, \UNNNNNNNN) and bytes that are not UTF-8 (\xNN).
/// Printable characters, non-ASCII letters included, stay as they are.
std::string Quote(std::string_view s);

/// The printable test of Quote and of typed keys: letters, marks, numbers,
/// punctuation, symbols and the ASCII blank; no other space, no control or
/// format character, nothing unassigned.
bool IsPrint(char32_t r);

/// %q of one character: single quotes with the same escapes ('\'' for a quote).
std::string QuoteRune(char32_t r);

/// %v of an argument list: "[info -j]", "[]" for none; nothing quoted.
std::string FormatList(const std::vector<std::string>& items);

/// Display text of a command: the program and, when there are arguments, one
/// blank and the arguments joined by blanks; nothing quoted.
std::string CommandText(std::string_view program, const std::vector<std::string>& args);

/// One word for a POSIX shell, always in single quotes: each single quote
/// inside is written as '\'' and an empty word becomes ''. A shell reading
/// the result gets back exactly the word.
std::string ShellQuote(std::string_view word);

/// %s of a span of time: 0s, 250ms, 1.5s, 12.001s, 1m4.5s, 2m0s, 1h0m0s; the
/// largest units first and the seconds without trailing zeros. Spans under a
/// second are written in ms, µs or ns.
std::string FormatSpan(std::chrono::nanoseconds d);

/// Rounds to the nearest millisecond, halves away from zero.
std::chrono::nanoseconds RoundToMillis(std::chrono::nanoseconds d);

/// Leading and trailing ASCII white space removed.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);

/// Split at every occurrence of `sep` (non-empty); "" gives one empty field.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
/// Split at runs of ASCII white space; no empty fields.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool Contains(std::string_view s, std::string_view sub);

/// True when every byte is an ASCII letter or digit or one of `extra`.
bool AllOf(std::string_view s, std::string_view extra);

/// Lexical path cleaning: one slash between names, "." and ".." resolved
/// without looking at the disk, no trailing slash; "" becomes ".".
std::string CleanPath(std::string_view p);
/// Joins the non-empty elements with "/" and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> parts);
std::string JoinPath(std::string_view a, std::string_view b);
bool IsAbsPath(std::string_view p);
/// All but the last element, cleaned ("." when there is none).
std::string DirName(std::string_view p);
/// The last element; "." for "", "/" for "/".
std::string BaseName(std::string_view p);

/// True when `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);
/// Invalid UTF-8 bytes replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);
/// Text from outside made safe to draw: invalid bytes become U+FFFD; control
/// characters (C0, DEL, C1) are removed, except line feeds when
/// `keep_newlines` is set. A tab becomes one blank.
std::string SanitizeText(std::string_view s, bool keep_newlines = false);
/// The longest prefix of at most `max_bytes` bytes that does not end inside a
/// UTF-8 character.
std::string_view CutUTF8(std::string_view s, size_t max_bytes);

/// `s` without the characters that change how the text around them is shown
/// while showing nothing themselves: every format character (Unicode
/// category Cf), which takes in the bidirectional embeddings, overrides and
/// isolates (U+202A-U+202E, U+2066-U+2069), the zero-width spaces, joiners
/// and direction marks (U+200B-U+200F), the byte order mark U+FEFF, the soft
/// hyphen and the tag characters. Other bytes stay as they are.
std::string StripInvisibleControls(std::string_view s);

/// True when `s` (UTF-8) holds a letter or a digit of any script.
bool HasLetterOrDigit(std::string_view s);

/// White space as Unicode defines it (tab, line breaks, the blank, NEL,
/// no-break space, U+1680, U+2000-U+200A, U+2028/9, U+202F, U+205F, U+3000).
bool IsUnicodeSpace(char32_t r);

/// Decodes one UTF-8 character at `s[i]`; on an invalid sequence returns
/// U+FFFD with length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendRune(std::string& out, char32_t r);

/// `s` without terminal escape sequences: CSI ("ESC [" up to its final
/// byte), OSC, DCS, SOS, PM and APC strings (up to BEL or "ESC \"), and the
/// other ESC sequences (intermediate bytes and one final byte). A sequence
/// cut off at the end is dropped too. Other bytes stay as they are.
std::string StripTerminalEscapes(std::string_view s);

/// Text from outside as a terminal would show it, before anything looks for
/// a secret in it: escape sequences removed (StripTerminalEscapes), every
/// format character removed (StripInvisibleControls), backspaces applied as
/// a terminal applies them (each moves back one character on its line, and
/// what is written next takes that character's place; an underscore and a
/// character struck over each other leave the character), and every other
/// control character removed (C0 but tab, line feed and carriage return,
/// DEL, C1). Invalid bytes and the three kept controls stay as they are.
std::string CleanOutsideText(std::string_view s);

/// What a terminal shows of one line that carriage returns rewrote: the
/// text after the last carriage return that is followed by something
/// other than blanks (progress bars redraw their line this way).
std::string_view ShownPart(std::string_view line);

}  // namespace varnex::sys
