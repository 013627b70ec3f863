/*
 * Converts the stored tab list between session.json and the Session type, and loads and saves it
 * in the configuration folder. Reading goes through read_record with one field table per record,
 * carrying the repeated keys found while parsing so a duplicate refuses the session. Writing
 * builds ordered JSON in the declared key order. load_session falls back to an empty Session
 * whenever the folder, file or content is unusable, and first moves an unloadable file aside so
 * the save that follows cannot overwrite it.
 */
#include "documents/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/fs_io.h"
#include "common/json_record.h"
#include "common/os_error.h"

namespace vostrel::documents {
namespace {

std::optional<std::string> read_tab(const Json& value, const Json::json_pointer& where,
                                    const std::vector<RepeatedKey>& repeats, TabMeta& tab) {
  // Each entry pairs a JSON key with a lambda that checks its value and stores it in the matching
  // TabMeta field; only "id" has its flag set to true.
  const std::array<RecordField, 11> fields = {{
      {"id", true, [&](const Json& v, auto&) { return take_text(v, tab.id); }},
      {"filePath", false, [&](const Json& v, auto&) { return take_text_or_null(v, tab.file_path); }},
      {"displayName", false, [&](const Json& v, auto&) { return take_text(v, tab.display_name); }},
      {"isDirty", false, [&](const Json& v, auto&) { return take_bool(v, tab.is_dirty); }},
      {"hasDraft", false, [&](const Json& v, auto&) { return take_bool(v, tab.has_draft); }},
      {"cursorLine", false, [&](const Json& v, auto&) { return take_u32(v, tab.cursor_line); }},
      {"cursorCol", false, [&](const Json& v, auto&) { return take_u32(v, tab.cursor_col); }},
      {"scrollTop", false, [&](const Json& v, auto&) { return take_f64(v, tab.scroll_top); }},
      {"lineEnding", false, [&](const Json& v, auto&) { return take_text(v, tab.line_ending); }},
      {"bom", false, [&](const Json& v, auto&) { return take_bool(v, tab.bom); }},
      {"unreadable", false, [&](const Json& v, auto&) { return take_bool(v, tab.unreadable); }},
  }};
  return read_record(value, where, {"struct TabMeta", 1}, fields, repeats);
}

std::optional<std::string> read_tabs(const Json& value, const Json::json_pointer& where,
                                     const std::vector<RepeatedKey>& repeats, std::vector<TabMeta>& tabs) {
  if (!value.is_array()) return "invalid type: " + describe_json(value) + ", expected a sequence";
  // Cleared first, so `tabs` ends up holding only this array's entries.
  tabs.clear();
  tabs.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    TabMeta tab;
    // The index is appended to the pointer, so an error in the fourth tab points at ".../3"; the
    // first bad tab ends the read and refuses the whole session.
    if (auto why = read_tab(value[i], where / std::to_string(i), repeats, tab)) return why;
    tabs.push_back(std::move(tab));
  }
  return std::nullopt;
}

Result<std::filesystem::path> session_path(const Result<std::filesystem::path>& config_dir) {
  // With no configuration folder, every caller gets this prefixed error instead of a path.
  if (!config_dir) return fail("failed to get config dir: " + config_dir.error());
  return *config_dir / kSessionFileName;
}

}  // namespace

Result<Session> read_session(const Json& value, const std::vector<RepeatedKey>& repeats) {
  Session s;
  const std::array<RecordField, 3> fields = {{
      {"version", false, [&](const Json& v, auto&) { return take_u32(v, s.version); }},
      {"activeTabId", false, [&](const Json& v, auto&) { return take_text(v, s.active_tab_id); }},
      {"tabs", false, [&](const Json& v, const Json::json_pointer& at) { return read_tabs(v, at, repeats, s.tabs); }},
  }};
  if (auto why = read_record(value, Json::json_pointer(), {"struct Session", 0}, fields, repeats)) {
    return fail(*why);
  }
  return s;
}

Result<Session> parse_session_text(std::string_view text) {
  std::vector<RepeatedKey> repeats;
  // Repeated keys are collected while parsing and handed on, so read_session can refuse a file
  // that repeats a key.
  auto parsed = parse_json_listing_repeats(text, repeats);
  if (!parsed) return fail(parsed.error());
  return read_session(*parsed, repeats);
}

std::optional<std::string> check_session_argument(const Json& value) {
  // Checked with an empty repeat list, since a value that is already parsed brings none.
  auto s = read_session(value);
  if (!s) return s.error();
  return std::nullopt;
}

OrderedJson session_to_json(const Session& session) {
  OrderedJson tabs = OrderedJson::array();
  for (const auto& t : session.tabs) {
    OrderedJson tab;
    tab["id"] = t.id;
    tab["filePath"] = t.file_path ? OrderedJson(*t.file_path) : OrderedJson(nullptr);
    tab["displayName"] = t.display_name;
    tab["isDirty"] = t.is_dirty;
    tab["hasDraft"] = t.has_draft;
    tab["cursorLine"] = t.cursor_line;
    tab["cursorCol"] = t.cursor_col;
    tab["scrollTop"] = t.scroll_top;
    tab["lineEnding"] = t.line_ending;
    tab["bom"] = t.bom;
    // Written only when true, so tabs without the flag store no "unreadable" key.
    if (t.unreadable) tab["unreadable"] = true;
    tabs.push_back(std::move(tab));
  }
  OrderedJson out;
  out["version"] = session.version;
  out["activeTabId"] = session.active_tab_id;
  out["tabs"] = std::move(tabs);
  return out;
}

namespace {

// The damaged copies' names: the prefix, the time of the start that found
// it, and a number when one start finds several in the same second. In name
// order the oldest come first (the older single copy's bare name too).
std::string damaged_copy_name(int attempt) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string name = std::string(kDamagedSessionFileName) + "-" + stamp;
  // The first attempt has no suffix; attempt 1 adds "-2" and attempt 2 adds "-3", matching the
  // numbering in kDamagedSessionFileName's description.
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name;
}

// Keeps the newest kDamagedCopiesKept copies and removes the older ones.
void prune_damaged_copies(int dir) {
  // A duplicate descriptor is passed because closedir closes the descriptor that fdopendir took,
  // and `dir` is still needed for unlinkat and is closed by the caller.
  DIR* listing = ::fdopendir(::dup(dir));
  if (!listing) return;
  std::vector<std::string> copies;
  const std::string_view prefix = kDamagedSessionFileName;
  while (const dirent* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (name.starts_with(prefix)) copies.emplace_back(name);
  }
  ::closedir(listing);
  if (copies.size() <= kDamagedCopiesKept) return;
  // The UTC stamp in the names sorts oldest first, so the first entries beyond the kept count are
  // removed: with 7 copies and 5 kept, indices 0 and 1 go. Failed removals are ignored.
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kDamagedCopiesKept < copies.size(); ++i) (void)::unlinkat(dir, copies[i].c_str(), 0);
}

// The damaged file is moved aside under a name of its own rather than copied:
// a move takes no room (a sparse file of 2 GB stays what it is), needs no
// reading, and never replaces an earlier copy, so the next save cannot take
// what it held.
DamagedSession keep_damaged(const std::filesystem::path& path) {
  DamagedSession out{true, {}, {}};
  const auto folder = path.parent_path();
  // Both the old and the new name are resolved against this one folder descriptor.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    out.copy_error = last_os_error_text();
    return out;
  }
  const std::string name = path.filename().string();
  int error = 0;
  // Up to 100 names are tried; a name that is taken (EEXIST) moves on to the next suffix, and any
  // other error ends the loop.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string copy = damaged_copy_name(attempt);
    if (::renameat2(dir, name.c_str(), dir, copy.c_str(), RENAME_NOREPLACE) == 0) {
      out.copy = folder / copy;
      error = 0;
      break;
    }
    error = errno;
    // File systems without RENAME_NOREPLACE: a name that is free now.
    if (error == EINVAL) {
      struct stat st;
      // Here fstatat stands in for the kernel's refusal: a name that already exists skips to the
      // next attempt.
      if (::fstatat(dir, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(dir, name.c_str(), dir, copy.c_str()) == 0) {
        out.copy = folder / copy;
        error = 0;
        break;
      }
      error = errno;
    }
    if (error != EEXIST) break;
  }
  // Set only when no attempt moved the file, with the last error seen.
  if (error != 0) out.copy_error = os_error_text(error);
  // Pruning runs only after a successful move, on the same folder descriptor.
  if (!out.copy.empty()) prune_damaged_copies(dir);
  ::close(dir);
  return out;
}

}  // namespace

std::optional<Session> read_sound_session(const Result<std::filesystem::path>& config_dir) {
  auto path = session_path(config_dir);
  // With no folder there is no file to damage, so the default session is returned.
  if (!path) return Session{};
  ReadProblem why;
  auto text = read_text_file(*path, &why);
  if (!text) {
    // A missing file is treated as a first start; any other read failure, like a parse failure
    // below, returns nullopt so load_session moves the file aside.
    if (why.kind == ReadFailure::NotFound) return Session{};
    return std::nullopt;
  }
  auto s = parse_session_text(*text);
  if (!s) return std::nullopt;
  return std::move(*s);
}

Session load_session(const Result<std::filesystem::path>& config_dir, DamagedSession* damaged) {
  if (auto sound = read_sound_session(config_dir)) return std::move(*sound);
  if (damaged) {
    // The file is moved only when the caller asked and the path can be built.
    if (auto path = session_path(config_dir)) *damaged = keep_damaged(*path);
  }
  return {};
}

Result<void> save_session(const Result<std::filesystem::path>& config_dir, Session session) {
  auto path = session_path(config_dir);
  if (!path) return fail(path.error());
  if (session.version == 0) session.version = 1;
  // Only this copy is trimmed, since the session is taken by value; tabs past the limit are
  // dropped from the end.
  if (session.tabs.size() > kMaxStoredTabs) session.tabs.resize(kMaxStoredTabs);
  return write_atomic(*path, to_pretty_text(session_to_json(session)));
}

Result<OrderedJson> load_session_command(const Result<std::filesystem::path>& config_dir) {
  DamagedSession damaged;
  OrderedJson out = session_to_json(load_session(config_dir, &damaged));
  if (damaged.damaged) {
    OrderedJson note;
    // "copy" is null when the move failed; "error" then holds the reason.
    note["copy"] = damaged.copy.empty() ? OrderedJson(nullptr) : OrderedJson(damaged.copy.string());
    note["error"] = damaged.copy_error;
    out["damaged"] = std::move(note);
  }
  return out;
}

Result<Json> save_session_command(const Result<std::filesystem::path>& config_dir, const Json& session) {
  // The argument goes through the same field checks as the file, with no repeat list.
  auto s = read_session(session);
  if (!s) return fail(s.error());
  if (auto r = save_session(config_dir, std::move(*s)); !r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace vostrel::documents
