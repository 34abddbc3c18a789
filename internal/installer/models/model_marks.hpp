#pragma once

// What makes a folder under the model root a model folder: at its top,
// varnex's "model.json" or owner record, or a file a model download leaves
// there (or nothing at all: a download that failed before its first file).
// Header-only
// and free of the rest of the program, so that the utility container's
// script (built from the same names) and the stand-in image of the
// real-engine tests apply the very same rule.

#include <array>
#include <string_view>

namespace varnex::installer {

/// The record of a download that has not finished (yet): the repository
/// it fetches, written before its downloader starts (see folder_owner.hpp).
inline constexpr std::string_view kOwnerRecordName = "model.json.partial";

/// The file names that mark a model folder: ours, the model's
/// configuration, the tokenizer's files and the weights' indexes.
inline constexpr std::array<std::string_view, 10> kModelMarkNames = {
    "model.json",
    kOwnerRecordName,
    "config.json",
    "tokenizer.json",
    "tokenizer.model",
    "tokenizer_config.json",
    "vocab.json",
    "merges.txt",
    "model.safetensors.index.json",
    "pytorch_model.bin.index.json",
};

/// The endings of weight files ("model-00001-of-00004.safetensors").
inline constexpr std::array<std::string_view, 2> kModelMarkSuffixes = {".safetensors", ".gguf"};

/// The download cache a model download keeps inside the model folder
/// ("--local-dir"): the folder ".cache" holding "huggingface/download".
inline constexpr std::string_view kDownloadCacheDir = ".cache";
inline constexpr std::string_view kDownloadCacheInside = "huggingface/download";

/// True when a top-level file name marks a model folder: one of
/// kModelMarkNames, a weight file by its ending, or a PyTorch shard
/// ("pytorch_model-00001-of-00002.bin"). The download cache is a folder and
/// is judged by its contents (kDownloadCacheInside), not by this test.
inline bool IsModelMarkName(std::string_view name) {
  for (std::string_view mark : kModelMarkNames) {
    if (name == mark) return true;
  }
  for (std::string_view suffix : kModelMarkSuffixes) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
  }
  return name.starts_with("pytorch_model") && name.ends_with(".bin");
}

}  // namespace varnex::installer
