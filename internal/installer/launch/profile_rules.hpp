#pragma once

// One rule per profile key, for every writer of a profile value: the edit,
// quick set, a profile pointed at a local model, profile generation and
// creation from a recipe. The rules judge what is written; profiles already
// saved are read and started as before.

#include <string>
#include <string_view>

namespace varnex::installer {

/// What a value is judged with besides itself.
struct ProfileRuleFacts {
  /// The host model root: a host path below it is written in the
  /// container's form; "" takes only the container's form.
  std::string ModelRoot;
  std::string TPSize;  ///< the profile's TP_SIZE, judged with a ZE_AFFINITY_MASK; "" for none
  std::string ZEMask;  ///< the profile's ZE_AFFINITY_MASK, judged with a TP_SIZE; "" for none
};

/// A value after its key's rule.
struct ProfileValueCheck {
  std::string Value;  ///< what is written; "" when refused
  std::string Err;    ///< the refusal for the user; "" when accepted
  /// What the rule changed of the typed text, or what the value means with
  /// the profile's other values: said before the question. "" for nothing.
  std::string Note;

  bool operator==(const ProfileValueCheck&) const = default;
};

/// The rule of `key`'s value, the text trimmed first:
/// - PROFILE_NAME: CheckTypedProfileName (the name cleaned, noted when that
///   changed it); whether another profile has it is the writer's question.
/// - MODEL: CheckModelValue.
/// - IMAGE: ResolveImageRef under the default repository (a bare tag is
///   placed under it, noted), so CheckImageRef: pinned, and as Docker reads it.
/// - CONTAINER_NAME: the safe container-name rule (SafeContainerName) that
///   the start and the stop apply; whether another profile has it is the
///   writer's question.
/// - PORT: a decimal integer from 1 to 65535, written plainly.
/// - TP_SIZE: a positive decimal integer, written plainly, and no more than
///   the cards `facts.ZEMask` makes visible (fewer is noted).
/// - ZE_AFFINITY_MASK: CheckZEMask with `facts.TPSize`.
/// Any other key: "field %q is not editable".
ProfileValueCheck CheckProfileValue(std::string_view key, std::string_view raw,
                                    const ProfileRuleFacts& facts = {});

/// A model: a path (beginning with "/") by CheckLocalModelPath, else a
/// repository id by CheckModelRepoId. Blank, or holding white space or a
/// control character, is refused.
ProfileValueCheck CheckModelValue(std::string_view raw, std::string_view model_root);

/// A model folder below the model root: "/models/<folder>…" as the
/// container sees it (no ".." part, not the root itself), or an absolute
/// host path below `model_root`; written cleaned in the container's form,
/// noted when that is not what was typed. Refused: a relative path ("Enter
/// an absolute host path under the model root, or a /models/<model>
/// path."), one outside the root ("That path is not under the model root:"
/// and the root on its own line), the root itself.
ProfileValueCheck CheckLocalModelPath(std::string_view raw, std::string_view model_root);

/// A Hugging Face repository id by the download's rule, ValidateRepoID:
/// the trimmed id, or its refusal naming the rule.
ProfileValueCheck CheckModelRepoId(std::string_view raw);

/// A ZE affinity mask: one or more device numbers separated by single
/// commas, none twice, listing at least `tp_size` devices when that is a
/// positive number (more is noted).
ProfileValueCheck CheckZEMask(std::string_view raw, std::string_view tp_size);

/// One or more non-empty runs of the digits 0-9 separated by single commas.
bool isZEAffinityMask(std::string_view text);

}  // namespace varnex::installer
