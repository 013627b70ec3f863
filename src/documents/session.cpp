#include "documents/session.h"

#include <array>
#include <cerrno>

#include "common/fs_io.h"
#include "common/json_record.h"
#include "common/os_error.h"

namespace vostrel::documents {
namespace {

std::optional<std::string> read_tab(const Json& value, const Json::json_pointer& where,
                                    const std::vector<RepeatedKey>& repeats, TabMeta& tab) {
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
  tabs.clear();
  tabs.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    TabMeta tab;
    if (auto why = read_tab(value[i], where / std::to_string(i), repeats, tab)) return why;
    tabs.push_back(std::move(tab));
  }
  return std::nullopt;
}

Result<std::filesystem::path> session_path(const Result<std::filesystem::path>& config_dir) {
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
  auto parsed = parse_json_listing_repeats(text, repeats);
  if (!parsed) return fail(parsed.error());
  return read_session(*parsed, repeats);
}

std::optional<std::string> check_session_argument(const Json& value) {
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

// Copied whole whatever its bytes, through a temporary sibling, so an older
// copy is replaced only by a complete one. A file that cannot be copied (no
// read permission, not a regular file) is moved aside instead, which needs no
// reading: either way the next save cannot take it.
DamagedSession keep_damaged(const std::filesystem::path& path) {
  DamagedSession out{true, {}, {}};
  const auto copy = path.parent_path() / kDamagedSessionFileName;
  auto tmp = copy;
  tmp.replace_extension("tmp");
  std::error_code ec;
  std::filesystem::copy_file(path, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(tmp, copy, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    std::error_code moved;
    std::filesystem::rename(path, copy, moved);
    if (moved) {
      out.copy_error = os_error_text(ec.value() ? ec.value() : EIO);
      return out;
    }
  }
  out.copy = copy;
  return out;
}

}  // namespace

Session load_session(const Result<std::filesystem::path>& config_dir, DamagedSession* damaged) {
  auto path = session_path(config_dir);
  if (!path) return {};
  ReadProblem why;
  auto text = read_text_file(*path, &why);
  if (!text) {
    if (why.kind != ReadFailure::NotFound && damaged) *damaged = keep_damaged(*path);
    return {};
  }
  auto s = parse_session_text(*text);
  if (!s) {
    if (damaged) *damaged = keep_damaged(*path);
    return {};
  }
  return std::move(*s);
}

Result<void> save_session(const Result<std::filesystem::path>& config_dir, Session session) {
  auto path = session_path(config_dir);
  if (!path) return fail(path.error());
  if (session.version == 0) session.version = 1;
  if (session.tabs.size() > kMaxStoredTabs) session.tabs.resize(kMaxStoredTabs);
  return write_atomic(*path, to_pretty_text(session_to_json(session)));
}

Result<OrderedJson> load_session_command(const Result<std::filesystem::path>& config_dir) {
  DamagedSession damaged;
  OrderedJson out = session_to_json(load_session(config_dir, &damaged));
  if (damaged.damaged) {
    OrderedJson note;
    note["copy"] = damaged.copy.empty() ? OrderedJson(nullptr) : OrderedJson(damaged.copy.string());
    note["error"] = damaged.copy_error;
    out["damaged"] = std::move(note);
  }
  return out;
}

Result<Json> save_session_command(const Result<std::filesystem::path>& config_dir, const Json& session) {
  auto s = read_session(session);
  if (!s) return fail(s.error());
  if (auto r = save_session(config_dir, std::move(*s)); !r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace vostrel::documents
