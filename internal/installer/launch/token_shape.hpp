#pragma once

// Words shaped like a Hugging Face token, known or not: what the model server
// prints may hold a token the program no longer knows (another profile
// started since, the environment changed), so text read back from the
// server hides every such word as well as the known tokens.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::installer {

/// The fewest ASCII letters and digits after "hf_" that make a word look like
/// a Hugging Face token.
inline constexpr size_t kTokenShapeMin = 30;

/// `text` with every word shaped like a Hugging Face token as kTokenMarker:
/// "hf_" then kTokenShapeMin ASCII letters and digits or more, whatever
/// stands before it (a letter or digit, an encoded "=" such as "%3D" or
/// "\u003d", a quote); what stands before stays. Ordinary words
/// ("hf_transfer", "hf_hub_download") stay, being short.
std::string MaskTokenShapes(std::string_view text);
/// True when `text` holds a word that MaskTokenShapes hides.
bool HasTokenShape(std::string_view text);

/// Text from outside as it may be shown, written or kept: what the model
/// server printed (its log, its window), Docker's and tmux's words, a
/// container's output, a profile's values and the paths that hold them.
/// Cleaned (sys::CleanOutsideText), every word shaped like a token hidden,
/// since such text may hold a token the program does not know, then masked
/// as MaskTokens does with `extra` besides the tokens the process knows. A
/// whole text is masked at once, so a token that line breaks split is found
/// across them. The one mask of every reader of outside text.
std::string MaskOutsideText(std::string_view text, const std::vector<std::string>& extra = {});

/// The lines of one stream from outside (a container's or Docker's output,
/// read line by line), each masked as MaskOutsideText masks the whole
/// stream: together with the line before it, so a token split over two
/// lines is hidden in both. Not safe from several threads at once.
class OutsideLineMask {
 public:
  explicit OutsideLineMask(std::vector<std::string> extra = {});
  /// `line` (without its line end) masked.
  std::string operator()(std::string_view line);

 private:
  std::vector<std::string> extra_;
  std::string previous_;  ///< the line before, as it came
};

/// The lines of a whole text from outside (a log's tail, a window's last
/// lines), `before` being the line before the first ("" when none): each
/// masked as OutsideLineMask masks it, and the beginning of a known token
/// that the next line goes on with hidden too, however short it is.
std::vector<std::string> MaskOutsideLines(const std::vector<std::string>& lines,
                                          std::string_view before = {},
                                          const std::vector<std::string>& extra = {});

}  // namespace varnex::installer
