#pragma once
// The stored list of open tabs (session.json in the configuration folder).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::documents {

struct TabMeta {
  std::string id;
  std::optional<std::string> file_path;
  std::string display_name;
  bool is_dirty = false;
  bool has_draft = false;
  std::uint32_t cursor_line = 1;
  std::uint32_t cursor_col = 1;
  double scroll_top = 0.0;
  // The file's own format, written back on save: "LF", "CRLF" or "CR", and a byte-order mark.
  std::string line_ending = "LF";
  bool bom = false;
  // The file could not be read, and whatever text the tab holds was typed
  // apart from it: the page never saves that text over the file. Written
  // only when set.
  bool unreadable = false;
};

struct Session {
  std::uint32_t version = 1;
  std::string active_tab_id;
  std::vector<TabMeta> tabs;
};

inline constexpr std::size_t kMaxStoredTabs = 500;
inline constexpr const char* kSessionFileName = "session.json";

// Reads a session from a parsed value (the command argument). `repeats` comes
// from parsing text; a repeated key of either record refuses the session.
Result<Session> read_session(const Json& value, const std::vector<RepeatedKey>& repeats = {});
// Reads a session from file text (strict JSON, blanks allowed after the value).
Result<Session> parse_session_text(std::string_view text);
// The command table's check of a `session` argument.
std::optional<std::string> check_session_argument(const Json& value);

// Declared key order; written compact as the answer, pretty into the file.
OrderedJson session_to_json(const Session& session);

// Damaged session files are kept beside it as "session.json.damaged-{UTC
// date}-{time}" ("-2", "-3" for more in the same second), the newest few.
inline constexpr const char* kDamagedSessionFileName = "session.json.damaged";
inline constexpr std::size_t kDamagedCopiesKept = 5;

// A session file that is there but could not be loaded, and where it is kept.
struct DamagedSession {
  bool damaged = false;
  // Where the file now is, under a name of its own; empty when it could not be moved.
  std::filesystem::path copy;
  // Why it could not be moved.
  std::string copy_error;
};

// Never fails: the default session when the folder, file or content is unusable.
// A file that exists but cannot be loaded is first moved aside under a name
// of its own (the oldest copies beyond kDamagedCopiesKept are removed), so
// the save that follows does not take what it held; `damaged` (when given)
// says so.
Session load_session(const Result<std::filesystem::path>& config_dir, DamagedSession* damaged = nullptr);
// Stores version 0 as 1, keeps the first 500 tabs, writes the file atomically.
Result<void> save_session(const Result<std::filesystem::path>& config_dir, Session session);

// Command bodies: arguments as taken by the command table. The loaded
// session names a damaged file's copy as "damaged": {"copy": path or null,
// "error": text}, present only then.
Result<OrderedJson> load_session_command(const Result<std::filesystem::path>& config_dir);
Result<Json> save_session_command(const Result<std::filesystem::path>& config_dir, const Json& session);

}  // namespace vostrel::documents
