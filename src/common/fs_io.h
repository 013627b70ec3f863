#pragma once
// File access at the edges of the command bodies. Every failure is the
// operating system's text with " (os error {code})".
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vostrel {

namespace fs = std::filesystem;

// Whole file as UTF-8 text; "stream did not contain valid UTF-8" otherwise.
Result<std::string> read_text_file(const fs::path& path);

// Creates the folder and its parents (no error when it exists).
Result<void> create_dir_all(const fs::path& path);

// Writes a sibling "{name}.tmp", syncs it, moves it over `path` and syncs the
// folder, so a crash leaves either the old or the new content.
Result<void> write_atomic(const fs::path& path, std::string_view bytes);

// Creates or truncates `path` and writes it whole (no temporary file).
Result<void> write_in_place(const fs::path& path, std::string_view bytes);

}  // namespace vostrel
