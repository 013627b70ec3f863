#pragma once
// The user's preferences (settings.json in the configuration folder) and the
// configuration folder query.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::appearance {

struct Settings {
  std::string theme = "dark";
  std::uint32_t font_size = 14;
  std::string font_family = "monospace";
  bool line_numbers = true;
  bool word_wrap = false;
  std::string language;
  std::uint32_t ui_radius = 6;
  std::uint32_t window_radius = 8;
  std::uint32_t ui_opacity = 100;
  float line_height = 1.6f;
  bool cursor_blink = true;
  std::vector<std::string> recent_files;
  std::uint32_t tab_size = 4;
  bool show_tabs = false;
  bool show_line_endings = false;
};

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr std::size_t kMaxRecentFiles = 10;
inline constexpr std::size_t kMaxRecentPathChars = 4096;  // this many or more is dropped

// Reads settings from a parsed value (the command argument); `repeats` comes
// from parsing text, where a repeated key of the record refuses it.
Result<Settings> read_settings(const Json& value, const std::vector<RepeatedKey>& repeats = {});
// Reads settings from file text.
Result<Settings> parse_settings_text(std::string_view text);
// The command table's check of a `settings` argument.
std::optional<std::string> check_settings_argument(const Json& value);

// Declared key order; a line height that is not finite is written as null.
OrderedJson settings_to_json(const Settings& settings);

// Brings every ranged field into its range and cleans the recent files.
void normalize_settings(Settings& settings);
// Drops empty and over-long paths, then repeats (first one stays), then keeps 10.
std::vector<std::string> clean_recent_files(std::vector<std::string> files);

// Never fails: the defaults when the folder, file or content is unusable.
// The values read are normalized as a save would normalize them.
Settings get_settings(const Result<std::filesystem::path>& config_dir);
Result<void> save_settings(const Result<std::filesystem::path>& config_dir, Settings settings);

// Command bodies: arguments as taken by the command table.
Result<OrderedJson> get_settings_command(const Result<std::filesystem::path>& config_dir);
Result<Json> save_settings_command(const Result<std::filesystem::path>& config_dir, const Json& settings);
// The folder as text (invalid bytes as U+FFFD), or the lookup's own failure.
Result<Json> get_config_dir_command(const Result<std::filesystem::path>& config_dir);

}  // namespace vostrel::appearance
