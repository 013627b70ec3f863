/*
 * Reads a release manifest, picks the package for this platform, and works out how the running
 * program was installed. parse_manifest checks the JSON strictly, then the version, an optional
 * RFC 3339 date, and either a platforms map kept unchecked or a single top-level package.
 * select_package validates only the entry it picks, through package_from, which demands url and
 * signature and an https URL. detect_package_kind answers from a recorded kind, then from the
 * AppImage environment, then by asking dpkg-query who owns an executable under /usr/.
 */
#include "updater/manifest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "updater/install.h"

namespace vostrel::updater {
namespace {

// Names types in the wording of the error messages (map, sequence); every kind not listed, signed
// and unsigned integers included, reads as integer.
const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    case Json::value_t::number_float: return "floating point";
    default: return "integer";
  }
}

// An absent or null field is none; any other non-string is refused.
Result<std::optional<std::string>> optional_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // Null counts as absent, so "notes": null parses as no notes.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return fail(std::string("invalid type: ") + type_name(*it) + " for `" + key + "`, expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

// Bounds are checked first, so callers may probe past the end of a short string and simply get
// false.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Meaningful only for a range that digits() has accepted.
int number(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

Error component(const char* name, bool range) {
  return fail(std::string("the `") + name + "` component " + (range ? "is out of range" : "could not be parsed"));
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// Runs only for the entry actually used: in a platforms map, entries other than the chosen one are
// never checked.
Result<PackageRef> package_from(const Json& entry, const std::string& where) {
  if (!entry.is_object())
    return fail("invalid type: " + std::string(type_name(entry)) + " for " + where + ", expected a map");
  auto url = optional_string(entry, "url");
  if (!url) return fail(url.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  auto sig = optional_string(entry, "signature");
  if (!sig) return fail(sig.error());
  if (!*sig) return fail("the `signature` field was not set on the updater response");
  // Packages are fetched over HTTPS only.
  if (!is_https_url(**url)) return fail("the update package URL must use https: " + **url);
  return PackageRef{**url, **sig};
}

}  // namespace

// Checks the shape from left to right first, then the value ranges, so a thirteenth month is
// reported as out of range only after the whole text has been read.
Result<void> check_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(s, 0, 4)) return component("year", false);
  if (s.size() < 5 || s[4] != '-') return fail("a character literal was not valid");
  if (!digits(s, 5, 2)) return component("month", false);
  if (s.size() < 8 || s[7] != '-') return fail("a character literal was not valid");
  if (!digits(s, 8, 2)) return component("day", false);
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return fail("a character literal was not valid");
  if (!digits(s, 11, 2)) return component("hour", false);
  if (s.size() < 14 || s[13] != ':') return fail("a character literal was not valid");
  if (!digits(s, 14, 2)) return component("minute", false);
  if (s.size() < 17 || s[16] != ':') return fail("a character literal was not valid");
  if (!digits(s, 17, 2)) return component("second", false);
  // The fraction may have any number of digits but at least one; "12:00:00." fails as subsecond.
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return component("subsecond", false);
  }
  // An offset is required: a time with no Z or sign fails as offset hour.
  if (pos >= s.size()) return component("offset hour", false);
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    if (!digits(s, pos + 1, 2)) return component("offset hour", false);
    if (pos + 3 >= s.size() || s[pos + 3] != ':') return fail("a character literal was not valid");
    if (!digits(s, pos + 4, 2)) return component("offset minute", false);
    // The offset's digits are range-checked here, before the trailing-character check, while the
    // main fields are range-checked only at the end.
    if (number(s, pos + 1, 2) > 23) return component("offset hour", true);
    if (number(s, pos + 4, 2) > 59) return component("offset minute", true);
    pos += 6;
  } else {
    return component("offset hour", false);
  }
  if (pos != s.size()) return fail("unexpected trailing characters; the end of input was expected");
  int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  if (month < 1 || month > 12) return component("month", true);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 400 is leap, one divisible by 100 but not by 400 is not,
  // and other years divisible by 4 are leap.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > max_day) return component("day", true);
  // Seconds run only to 59, so a leap second written as 60 is refused.
  if (number(s, 11, 2) > 23) return component("hour", true);
  if (number(s, 14, 2) > 59) return component("minute", true);
  if (number(s, 17, 2) > 59) return component("second", true);
  return {};
}

Result<ReleaseManifest> parse_manifest(std::string_view body) {
  StrictJsonLimits limits;
  // The body is capped at kMaxUpdateManifest before any parsing.
  limits.max_bytes = sizes::kMaxUpdateManifest;
  auto parsed = parse_json_strict(body, limits);
  if (!parsed) return fail(parsed.error());
  const Json& root = *parsed;
  if (!root.is_object())
    return fail(std::string("invalid type: ") + type_name(root) + ", expected a release manifest object");

  ReleaseManifest m;
  auto version = optional_string(root, "version");
  if (!version) return fail(version.error());
  if (!*version) return fail("missing field `version`");
  std::string_view vtext = **version;
  // "v1.2.3" becomes "1.2.3"; only one leading lowercase v is removed.
  if (!vtext.empty() && vtext[0] == 'v') vtext.remove_prefix(1);  // "v1.2.3" as tags are often written
  auto sv = parse_semver(vtext);
  if (!sv) return fail("invalid value for `version`: " + sv.error());
  m.version = std::move(*sv);

  auto notes = optional_string(root, "notes");
  if (!notes) return fail(notes.error());
  m.notes = std::move(*notes);

  auto date = optional_string(root, "pub_date");
  if (!date) return fail(date.error());
  if (*date) {
    if (auto ok = check_rfc3339(**date); !ok) return fail("invalid value for `pub_date`: " + ok.error());
    m.pub_date = std::move(*date);
  }

  auto platforms = root.find("platforms");
  // A null platforms counts as absent, so the manifest must then carry a top-level url and
  // signature.
  if (platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return fail(std::string("invalid type: ") + type_name(*platforms) + " for `platforms`, expected a map");
    m.platforms.emplace();
    // Entries are copied without any check; select_package checks the one it chooses.
    for (auto it = platforms->begin(); it != platforms->end(); ++it) m.platforms->emplace(it.key(), it.value());
  } else {
    auto pkg = package_from(root, "the manifest");
    if (!pkg) return fail(pkg.error());
    m.package = std::move(*pkg);
  }
  // The whole root is kept as well, fields not read here included.
  m.raw = root;
  return m;
}

// Most specific key first: kind "deb" gives "linux-x86_64-deb" then "linux-x86_64"; a missing or
// empty kind gives only the latter.
std::vector<std::string> platform_keys(const std::optional<std::string>& kind) {
  std::vector<std::string> keys;
  if (kind && !kind->empty()) keys.push_back("linux-x86_64-" + *kind);
  keys.push_back("linux-x86_64");
  return keys;
}

// Keys are tried in order and the first one present wins, even when its entry is invalid; later
// keys are then not tried.
Result<PackageRef> select_package(const ReleaseManifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (manifest.package) return *manifest.package;
    // A manifest from parse_manifest always has either platforms or a package.
    return fail("the `url` field was not set on the updater response");
  }
  for (const auto& key : keys) {
    auto it = manifest.platforms->find(key);
    if (it != manifest.platforms->end()) return package_from(it->second, "platform `" + key + "`");
  }
  std::string list = "[";
  // Keys a and b are listed as ["a", "b"].
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

namespace {

// Asks dpkg through its query tool, never reading its database directly.
std::string dpkg_search(const std::filesystem::path& path) {
  int out[2];
  // Both pipe ends are close-on-exec; dup2 onto stdout makes a copy without that flag, so the
  // child keeps only its stdout.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string target = path.string();
  char* argv[] = {const_cast<char*>("dpkg-query"), const_cast<char*>("--search"), const_cast<char*>("--"),
                  target.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH. If dpkg-query cannot be started, the text stays empty and no owner
  // is found.
  const int spawned = ::posix_spawnp(&pid, "dpkg-query", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  // The parent has closed its write end, so the read loop sees end of file once the child's stdout
  // closes.
  if (spawned == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Reaps the child, retrying when interrupted, so it does not linger; its exit status is not
    // used.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  ::close(out[0]);
  return text;
}

}  // namespace

// Example: the line "foo:amd64, bar: /usr/bin/foo" with path "/usr/bin/foo" leaves owners
// "foo:amd64, bar", giving names foo and bar, so package "bar" matches.
bool dpkg_names_owner(std::string_view search_output, std::string_view path, std::string_view package) {
  // Each line: "pkg[:arch][, pkg2[:arch]]: /path"; diversion lines have other forms.
  std::size_t start = 0;
  while (start < search_output.size()) {
    std::size_t end = search_output.find('\n', start);
    if (end == std::string_view::npos) end = search_output.size();
    std::string_view line = search_output.substr(start, end - start);
    start = end + 1;
    const std::string suffix = std::string(": ") + std::string(path);
    // A line must end in ": " plus exactly the path and have something before that; all other
    // lines, diversion notes included, are skipped.
    if (line.size() <= suffix.size() || line.substr(line.size() - suffix.size()) != suffix) continue;
    std::string_view owners = line.substr(0, line.size() - suffix.size());
    while (!owners.empty()) {
      std::size_t comma = owners.find(", ");
      std::string_view name = owners.substr(0, comma);
      name = name.substr(0, name.find(':'));
      if (name == package) return true;
      if (comma == std::string_view::npos) break;
      owners.remove_prefix(comma + 2);
    }
  }
  return false;
}

std::optional<std::string> detect_package_kind(const InstallProbe& probe) {
  // A recorded kind, when set, is answered as is without looking at the environment.
  if (!probe.recorded_kind.empty()) return probe.recorded_kind;
  const std::string exe = probe.executable.string();
  if (probe.appimage && !probe.appimage->empty() && probe.appdir && !probe.appdir->empty()) {
    std::string dir = *probe.appdir;
    // The trailing slash makes the prefix test stop at folder boundaries: an APPDIR of
    // /tmp/.mount_x does not claim /tmp/.mount_xy/app.
    if (dir.back() != '/') dir += '/';
    if (exe.rfind(dir, 0) == 0) return "appimage";
  }
  // dpkg is asked only about executables under /usr/, which avoids a spawn otherwise; a search
  // function set on the probe replaces the spawn.
  if (exe.rfind("/usr/", 0) == 0) {
    const std::string found = probe.dpkg_search ? probe.dpkg_search(probe.executable) : dpkg_search(probe.executable);
    if (dpkg_names_owner(found, exe, probe.package_name)) return "deb";
  }
  return std::nullopt;
}

// Reads APPIMAGE and APPDIR from the environment. A failed running_executable leaves the
// executable path empty, so the running executable matches neither the APPDIR test nor the /usr/
// test, and install_target fails unless an AppImage path is used.
InstallProbe current_install_probe(std::string recorded_kind) {
  InstallProbe probe;
  probe.recorded_kind = std::move(recorded_kind);
  if (const char* a = std::getenv("APPIMAGE")) probe.appimage = a;
  if (const char* d = std::getenv("APPDIR")) probe.appdir = d;
  if (auto exe = running_executable()) probe.executable = *exe;
  return probe;
}

}  // namespace vostrel::updater
