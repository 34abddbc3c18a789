#pragma once

// Preparing body text for the interface's cards: word-wrapped prose,
// hard-wrapped values, the non-blank lines of command output, the tail of a
// list of lines and short display forms. The two wrapping helpers measure in
// bytes of the UTF-8 text, not in cells: since no character takes more cells
// than it has bytes, their lines never come out wider than the limit.
// "White space" here is Unicode white space (blanks, tabs, line breaks, the
// no-break space and the other spaces of Unicode).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uikit::layout {

/// Prose word-wrapped: the words of `text` (runs between white space; its
/// own line breaks are not kept) joined by single blanks into lines of at
/// most `width - indent` bytes (raised to 8), each line after `indent`
/// blanks. A word longer than the limit stands alone, uncut. No words give
/// one line: the indent and "—".
std::vector<std::string> wrapTextLines(std::string_view text, int width, int indent);

/// A value (path, image reference, command) cut into lines of at most
/// `width - indent` bytes (raised to 8), each line after `indent` blanks. A
/// cut that would fall inside a UTF-8 character moves back to its start, so
/// that character begins the next line. Only the empty value gives one line
/// of the indent and "—"; blanks are wrapped like any other bytes.
std::vector<std::string> wrapValueLines(std::string_view value, int width, int indent);

/// A shell command shown for copying, in lines of at most `width - indent`
/// bytes (raised to 8) that a shell reads as the one-line command. A command
/// that fits is one line after `indent` blanks, as written. Otherwise its
/// comment (from the first argument that begins with "#") is never
/// continued: it stands above the command on lines of its own, each "# "
/// and its words after `indent` blanks. The arguments (runs between blanks
/// outside quotes) are packed into lines, every line but the last ending in
/// " \", the first after `indent` blanks and the others after two more. An
/// argument wider than a line is cut inside (never inside a character or
/// between a backslash and what it escapes): the piece ends in "\" with no
/// blank, and the rest starts the next line with no indent, since blanks
/// there would split the argument; a cut inside single quotes closes the
/// quote before the "\" and opens it again after. Joined back (a " \" with
/// its line break and the next line's indent as one blank, a "\" with its
/// line break as nothing, "'\" with its line break and the "'" after it as
/// nothing) the lines give the command with single blanks between its
/// arguments. A blank command gives one line of the indent and "—".
std::vector<std::string> wrapCommandLines(std::string_view command, int width, int indent);

/// A shell line split at its comment, from the first word that begins with
/// "#" outside quotes (the rule `wrapCommandLines` follows): the command
/// before it and the comment's text after the "#", both trimmed. The comment
/// is empty when the line has none.
std::pair<std::string, std::string> splitShellComment(std::string_view line);

/// One line made to fit `width` cells (at least 1) without losing a
/// character: unchanged when it fits or holds an escape sequence; otherwise
/// broken at the last blank that fits after its leading blanks, or, for a
/// word wider than the room, inside the word (never inside a character). The
/// first piece starts as the line does; the others after the line's leading
/// blanks and two more (at most half the width), the blanks at a break
/// dropped (a character wider than the room left by that indent takes the
/// indent's room; only one wider than `width` stands alone on a wider line).
/// The pieces joined by single blanks where the breaks fell at blanks, and
/// directly where they fell inside a word, give the line again.
std::vector<std::string> fitLine(std::string_view line, int width);

/// A label and an exact name a user may type back (an image reference, a
/// model id, a path): "label name" (one blank between) when that fits in
/// `width` cells; otherwise the label on its own line and the name on lines
/// of its own after `indent` blanks: whole on one line when it fits there,
/// else broken only where a line ends (never inside a character), every
/// piece after the same `indent` blanks, so the pieces joined give the name.
/// A blank name is "—". An indent leaving no room is lowered to leave one
/// cell.
std::vector<std::string> labelledNameLines(std::string_view label, std::string_view name, int width,
                                           int indent);

/// The lines of `text` (split at "\n") that are not blank, in order and
/// unchanged (leading blanks and a trailing carriage return stay). A blank
/// text gives no lines.
std::vector<std::string> recentResultLines(std::string_view text);

/// The last `n` lines of `lines` after the trailing blank lines are dropped
/// (blank lines inside stay); all of them when there are no more than `n`.
/// `n` of 0 or less gives none.
std::vector<std::string> lastLines(const std::vector<std::string>& lines, int n);

/// Short display form of a checksum: trimmed; "—" when empty, unchanged up
/// to 16 bytes, else its first 16 bytes and "…".
std::string checksumPrefix(std::string_view sum);

/// "—" when `s` is blank, otherwise `s` unchanged.
std::string orDash(std::string_view s);

}  // namespace uikit::layout
