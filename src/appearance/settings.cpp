/*
 * Reads, checks, normalizes and writes the settings record. read_settings binds each JSON key to a
 * field through a table that read_record walks, and parse_settings_text adds the repeated keys
 * found while parsing. get_settings falls back to the defaults on any failure and normalizes what
 * it reads. save_settings normalizes before writing atomically. settings_to_json writes the keys
 * in declared order and turns the float line height back into its short decimal.
 */
#include "appearance/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "common/fs_io.h"
#include "common/json_record.h"
#include "common/utf8.h"

namespace vostrel::appearance {
namespace {

// Nearest float, with magnitudes past the float range becoming infinity
// (a plain cast of such a value is undefined).
float to_f32(double d) {
  // Halfway between the largest float and 2^128: from here on, rounding gives infinity.
  const double limit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  // Under round-to-nearest-even, a tie at the limit goes to 2^128, which is infinity, so the limit
  // itself counts as out of range.
  if (d >= limit) return std::numeric_limits<float>::infinity();
  if (d <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// The shortest decimal that reads back to the same float, as a double, so the
// writer shows 1.6 rather than the digits of the float's widening.
double f32_as_written(float f) {
  char buf[32];
  // to_chars on a float gives the shortest digits that read back to it, and one byte is kept for
  // the terminator. 1.6f widens to 1.60000002384185791015625 but is written as "1.6".
  auto r = std::to_chars(buf, buf + sizeof buf - 1, f);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

std::optional<std::string> take_f32(const Json& v, float& out) {
  double d = 0;
  if (auto why = take_f64(v, d)) {
    // A number that take_f64 refuses gets "invalid value"; anything else gets "invalid type".
    if (v.is_number()) return "invalid value: " + describe_json(v) + ", expected f32";
    return "invalid type: " + describe_json(v) + ", expected f32";
  }
  // Values past the float range become ±infinity instead of failing.
  out = to_f32(d);
  return std::nullopt;
}

std::optional<std::string> take_text_list(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return "invalid type: " + describe_json(v) + ", expected a sequence";
  // Built separately, so a bad element leaves `out` unchanged; the first bad element's reason is
  // returned.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    std::string s;
    if (auto why = take_text(e, s)) return why;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return std::nullopt;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes: "é" is two bytes and one scalar.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

Result<std::filesystem::path> settings_path(const Result<std::filesystem::path>& config_dir) {
  if (!config_dir) return fail("failed to get config dir: " + config_dir.error());
  return *config_dir / kSettingsFileName;
}

}  // namespace

Result<Settings> read_settings(const Json& value, const std::vector<RepeatedKey>& repeats) {
  Settings s;
  using P = const Json::json_pointer&;
  // Each entry's lambda writes into s by reference, so read_record fills s through this table;
  // fields it never sets keep their defaults.
  const std::array<RecordField, 15> fields = {{
      {"theme", true, [&](const Json& v, P) { return take_text(v, s.theme); }},
      {"fontSize", true, [&](const Json& v, P) { return take_u32(v, s.font_size); }},
      {"fontFamily", true, [&](const Json& v, P) { return take_text(v, s.font_family); }},
      {"lineNumbers", true, [&](const Json& v, P) { return take_bool(v, s.line_numbers); }},
      {"wordWrap", true, [&](const Json& v, P) { return take_bool(v, s.word_wrap); }},
      {"language", false, [&](const Json& v, P) { return take_text(v, s.language); }},
      {"uiRadius", false, [&](const Json& v, P) { return take_u32(v, s.ui_radius); }},
      {"windowRadius", false, [&](const Json& v, P) { return take_u32(v, s.window_radius); }},
      {"uiOpacity", false, [&](const Json& v, P) { return take_u32(v, s.ui_opacity); }},
      {"lineHeight", false, [&](const Json& v, P) { return take_f32(v, s.line_height); }},
      {"cursorBlink", false, [&](const Json& v, P) { return take_bool(v, s.cursor_blink); }},
      {"recentFiles", false, [&](const Json& v, P) { return take_text_list(v, s.recent_files); }},
      {"tabSize", false, [&](const Json& v, P) { return take_u32(v, s.tab_size); }},
      {"showTabs", false, [&](const Json& v, P) { return take_bool(v, s.show_tabs); }},
      {"showLineEndings", false, [&](const Json& v, P) { return take_bool(v, s.show_line_endings); }},
  }};
  if (auto why = read_record(value, Json::json_pointer(), {"struct Settings", 5}, fields, repeats)) {
    return fail(*why);
  }
  return s;
}

Result<Settings> parse_settings_text(std::string_view text) {
  std::vector<RepeatedKey> repeats;
  // Repeated keys are collected while parsing, since the parsed value no longer shows them.
  auto parsed = parse_json_listing_repeats(text, repeats);
  if (!parsed) return fail(parsed.error());
  return read_settings(*parsed, repeats);
}

std::optional<std::string> check_settings_argument(const Json& value) {
  auto s = read_settings(value);
  if (!s) return s.error();
  return std::nullopt;
}

OrderedJson settings_to_json(const Settings& s) {
  OrderedJson out;
  out["theme"] = s.theme;
  out["fontSize"] = s.font_size;
  out["fontFamily"] = s.font_family;
  out["lineNumbers"] = s.line_numbers;
  out["wordWrap"] = s.word_wrap;
  out["language"] = s.language;
  out["uiRadius"] = s.ui_radius;
  out["windowRadius"] = s.window_radius;
  out["uiOpacity"] = s.ui_opacity;
  // JSON has no NaN or infinity, so such a line height is written as null.
  out["lineHeight"] = std::isfinite(s.line_height) ? OrderedJson(f32_as_written(s.line_height)) : OrderedJson(nullptr);
  out["cursorBlink"] = s.cursor_blink;
  out["recentFiles"] = s.recent_files;
  out["tabSize"] = s.tab_size;
  out["showTabs"] = s.show_tabs;
  out["showLineEndings"] = s.show_line_endings;
  return out;
}

std::vector<std::string> clean_recent_files(std::vector<std::string> files) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& f : files) {
    // Length is counted in scalars, so a path of 4096 or more is dropped; ["a", "", "a", "b"]
    // gives ["a", "b"].
    if (f.empty() || scalar_count(f) >= kMaxRecentPathChars) continue;
    if (!seen.insert(f).second) continue;
    out.push_back(std::move(f));
    // Stops at the tenth kept path; later paths are not examined.
    if (out.size() == kMaxRecentFiles) break;
  }
  return out;
}

void normalize_settings(Settings& s) {
  s.font_size = std::clamp<std::uint32_t>(s.font_size, 8, 72);
  s.ui_radius = std::min<std::uint32_t>(s.ui_radius, 20);
  s.window_radius = std::min<std::uint32_t>(s.window_radius, 24);
  s.tab_size = std::clamp<std::uint32_t>(s.tab_size, 1, 8);
  // std::clamp would pass NaN through unchanged, so a height that is not finite is reset first;
  // infinity therefore becomes 1.6 rather than 3.0, and 0.1 then clamps to 1.0.
  if (!std::isfinite(s.line_height)) s.line_height = 1.6f;
  s.line_height = std::clamp(s.line_height, 1.0f, 3.0f);
  s.recent_files = clean_recent_files(std::move(s.recent_files));
}

Settings get_settings(const Result<std::filesystem::path>& config_dir) {
  auto path = settings_path(config_dir);
  // Each failure falls back to the defaults, which already lie inside the ranges
  // normalize_settings keeps.
  if (!path) return {};
  auto text = read_text_file(*path);
  if (!text) return {};
  auto s = parse_settings_text(*text);
  if (!s) return {};
  // A hand-edited file may hold values no save would write (a font size of 0,
  // a line height of 0.1); the page gets them in the ranges a save keeps.
  normalize_settings(*s);
  return std::move(*s);
}

Result<void> save_settings(const Result<std::filesystem::path>& config_dir, Settings settings) {
  auto path = settings_path(config_dir);
  if (!path) return fail(path.error());
  // config_dir is known to hold a path here, since settings_path succeeded.
  if (auto r = create_private_dir_all(*config_dir); !r) return r;
  // Normalized before writing, so the file never holds values outside the kept ranges.
  normalize_settings(settings);
  // Written whole through a synced temporary file: a failed write keeps every setting.
  return write_atomic(*path, to_pretty_text(settings_to_json(settings)));
}

Result<OrderedJson> get_settings_command(const Result<std::filesystem::path>& config_dir) {
  return settings_to_json(get_settings(config_dir));
}

Result<Json> save_settings_command(const Result<std::filesystem::path>& config_dir, const Json& settings) {
  // The argument arrives already parsed, so no repeated keys are checked; success answers null.
  auto s = read_settings(settings);
  if (!s) return fail(s.error());
  if (auto r = save_settings(config_dir, std::move(*s)); !r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> get_config_dir_command(const Result<std::filesystem::path>& config_dir) {
  if (!config_dir) return fail(config_dir.error());
  // native() gives the path's raw bytes, which need not be valid UTF-8.
  return Json(to_valid_utf8(config_dir->native()));
}

}  // namespace vostrel::appearance
