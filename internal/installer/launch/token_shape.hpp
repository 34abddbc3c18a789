#pragma once

// Words shaped like a Hugging Face token, known or not: what the model server
// prints may hold a token the program no longer knows (another profile
// started since, the environment changed), so text read back from the
// server hides every such word as well as the known tokens.

#include <cstddef>
#include <string>
#include <string_view>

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

/// Text read back from the model server (its log, its window) as it may be
/// shown: cleaned and masked as MaskTokens does, and every word shaped like
/// a token hidden too, since the server prints tokens the program may no
/// longer know. The one step every reader of the server's output takes.
std::string MaskServerOutput(std::string_view text);

}  // namespace varnex::installer
