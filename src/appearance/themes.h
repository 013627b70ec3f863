#pragma once
// Custom theme files ("{name}.vostrel-theme.json") in the "themes" folder of
// the configuration folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::appearance {

inline constexpr std::string_view kThemeFileSuffix = ".vostrel-theme.json";

// The sixteen colours every theme carries, in their stored order.
inline constexpr const char* kThemeColorKeys[16] = {
    "editorBg",           "editorFg",       "editorSelectionBg", "editorCursorColor",
    "editorActiveLineBg", "editorGutterBg", "editorGutterFg",    "editorGutterActiveFg",
    "toolbarBg",          "toolbarFg",      "toolbarBorder",     "toolbarButtonHoverBg",
    "statusbarBg",        "statusbarFg",    "scrollbarThumb",    "scrollbarTrack",
};

// "Invalid filename" or "Filename must end with .vostrel-theme.json", or nothing.
std::optional<std::string> check_theme_filename(std::string_view name);
// The name joined to the themes folder; "Invalid filename" when the result
// would not be a direct child of it (a drive prefix such as "C:" included).
Result<std::filesystem::path> theme_file_in(const std::filesystem::path& themes_dir, std::string_view name);
// What a saved or loaded theme file must hold: `version` 1, a text
// `theme.name` and the sixteen colours in `theme.colors`, each #rrggbb or
// #rrggbbaa. The reason otherwise.
std::optional<std::string> check_theme_file(const Json& value);

Result<std::vector<std::string>> list_custom_themes(const Result<std::filesystem::path>& config_dir);
Result<std::string> load_custom_theme(const Result<std::filesystem::path>& config_dir, std::string_view name);
Result<void> save_custom_theme(const Result<std::filesystem::path>& config_dir, std::string_view name,
                               std::string_view content);
Result<void> delete_custom_theme(const Result<std::filesystem::path>& config_dir, std::string_view name);

// Command bodies: arguments as taken by the command table.
Result<Json> list_custom_themes_command(const Result<std::filesystem::path>& config_dir);
Result<Json> load_custom_theme_command(const Result<std::filesystem::path>& config_dir, const Json& filename);
Result<Json> save_custom_theme_command(const Result<std::filesystem::path>& config_dir, const Json& filename,
                                       const Json& content);
Result<Json> delete_custom_theme_command(const Result<std::filesystem::path>& config_dir, const Json& filename);

}  // namespace vostrel::appearance
