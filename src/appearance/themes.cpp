#include "appearance/themes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <regex>

#include "common/fs_io.h"
#include "common/os_error.h"
#include "common/utf8.h"

namespace vostrel::appearance {
namespace {

constexpr const char* kInvalidFilename = "Invalid filename";

std::filesystem::path themes_dir_of(const std::filesystem::path& config_dir) { return config_dir / "themes"; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_colour(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), is_hex);
}

Result<Json> to_json_answer(Result<void> r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

// The JSON reader's own reasons quote what it read ("last read: '…'", the
// digits of an overflowing number) and carry library wording; a theme file's
// failure says in our words what is wrong and where, never what the file holds.
std::string theme_parse_failure(const std::string& reason, const StrictJsonLimits& limits) {
  static const std::regex position(R"( at (line \d+ column \d+)$)");
  std::smatch m;
  if (reason.starts_with("recursion limit")) {
    return "nested deeper than " + std::to_string(limits.max_depth) + " levels";
  }
  if (reason.starts_with("input of ")) return "larger than " + std::to_string(limits.max_bytes >> 20) + " MiB";
  if (reason.find("number overflow") != std::string::npos) return "a number is out of range";
  if (std::regex_search(reason, m, position)) return "not valid JSON at " + m[1].str();
  return "not valid JSON";
}

Result<Json> parse_theme_text(std::string_view text) {
  // The page reads a file with a leading byte-order mark or a repeated key
  // like any other, so they do not refuse it here either.
  StrictJsonLimits lenient;
  lenient.refuse_bom = false;
  lenient.refuse_duplicate_keys = false;
  auto parsed = parse_json_strict(text, lenient);
  if (!parsed) return fail("Invalid theme JSON: " + theme_parse_failure(parsed.error(), lenient));
  if (auto why = check_theme_file(*parsed)) return fail("Invalid theme JSON: " + *why);
  return parsed;
}

constexpr const char* kNotInThemesFolder = "not a file inside the themes folder";

// The file itself, never what a link in its place points to, and only a
// regular file (a FIFO would block the window).
Result<std::string> read_theme_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return fail(kNotInThemesFolder);
    return fail(last_os_error_text());
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(kNotInThemesFolder);
  return read_open_text_file(fd);
}

}  // namespace

std::optional<std::string> check_theme_filename(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return kInvalidFilename;
  }
  if (!name.ends_with(kThemeFileSuffix)) {
    return "Filename must end with " + std::string(kThemeFileSuffix);
  }
  return std::nullopt;
}

Result<std::filesystem::path> theme_file_in(const std::filesystem::path& themes_dir, std::string_view name) {
  // A drive designation would make the name a path of its own on some systems;
  // such a name never names a file in the folder.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return fail(kInvalidFilename);
  }
  std::filesystem::path joined = themes_dir / std::string(name);
  if (joined.parent_path() != themes_dir || joined.filename() != std::filesystem::path(std::string(name))) {
    return fail(kInvalidFilename);
  }
  return joined;
}

std::optional<std::string> check_theme_file(const Json& value) {
  if (!value.is_object()) return "a theme file is a JSON object";
  auto version = value.find("version");
  if (version == value.end() || !version->is_number() || *version != 1) return "`version` is not 1";
  auto theme = value.find("theme");
  if (theme == value.end() || !theme->is_object()) return "missing object `theme`";
  auto name = theme->find("name");
  if (name == theme->end() || !name->is_string()) return "missing text `theme.name`";
  auto colors = theme->find("colors");
  if (colors == theme->end() || !colors->is_object()) return "missing object `theme.colors`";
  for (const char* key : kThemeColorKeys) {
    auto c = colors->find(key);
    if (c == colors->end()) return "missing colour `" + std::string(key) + "`";
    if (!is_colour(*c)) return "colour `" + std::string(key) + "` is not #rrggbb or #rrggbbaa";
  }
  return std::nullopt;
}

Result<std::vector<std::string>> list_custom_themes(const Result<std::filesystem::path>& config_dir) {
  if (!config_dir) return fail(config_dir.error());
  const auto dir = themes_dir_of(*config_dir);
  std::vector<std::string> names;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(last_os_error_text());
  while (const dirent* e = ::readdir(d)) {
    std::string name = to_valid_utf8(e->d_name);
    if (name.ends_with(kThemeFileSuffix)) names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> load_custom_theme(const Result<std::filesystem::path>& config_dir, std::string_view name) {
  if (auto why = check_theme_filename(name)) return fail(*why);
  if (!config_dir) return fail(config_dir.error());
  auto path = theme_file_in(themes_dir_of(*config_dir), name);
  if (!path) return fail(path.error());
  auto text = read_theme_file(*path);
  if (!text) return text;
  // The page relies on a name and all sixteen colours in a format CSS takes as
  // a colour and nothing else; a file without them is refused here.
  if (auto parsed = parse_theme_text(*text); !parsed) return fail(parsed.error());
  return text;
}

Result<void> save_custom_theme(const Result<std::filesystem::path>& config_dir, std::string_view name,
                               std::string_view content) {
  if (!config_dir) return fail(config_dir.error());
  const auto dir = themes_dir_of(*config_dir);
  if (auto r = create_private_dir_all(dir); !r) return r;
  if (auto why = check_theme_filename(name)) return fail(*why);
  auto path = theme_file_in(dir, name);
  if (!path) return fail(path.error());
  // The same check as loading: what is saved can be loaded back.
  if (auto parsed = parse_theme_text(content); !parsed) return fail(parsed.error());
  return write_atomic(*path, content);
}

Result<void> delete_custom_theme(const Result<std::filesystem::path>& config_dir, std::string_view name) {
  if (auto why = check_theme_filename(name)) return fail(*why);
  if (!config_dir) return fail(config_dir.error());
  auto path = theme_file_in(themes_dir_of(*config_dir), name);
  if (!path) return fail(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
  return {};
}

Result<Json> list_custom_themes_command(const Result<std::filesystem::path>& config_dir) {
  auto names = list_custom_themes(config_dir);
  if (!names) return fail(names.error());
  return Json(std::move(*names));
}

Result<Json> load_custom_theme_command(const Result<std::filesystem::path>& config_dir, const Json& filename) {
  auto text = load_custom_theme(config_dir, filename.get_ref<const std::string&>());
  if (!text) return fail(text.error());
  return Json(std::move(*text));
}

Result<Json> save_custom_theme_command(const Result<std::filesystem::path>& config_dir, const Json& filename,
                                       const Json& content) {
  return to_json_answer(
      save_custom_theme(config_dir, filename.get_ref<const std::string&>(), content.get_ref<const std::string&>()));
}

Result<Json> delete_custom_theme_command(const Result<std::filesystem::path>& config_dir, const Json& filename) {
  return to_json_answer(delete_custom_theme(config_dir, filename.get_ref<const std::string&>()));
}

}  // namespace vostrel::appearance
