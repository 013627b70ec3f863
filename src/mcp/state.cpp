/*
 * Builds and stores the process's MCP state. load_mcp_state reads mcp.json through one descriptor
 * and refuses it when another user owns it or may write it; a missing, unreadable or refused file
 * falls back to defaults with a new random token. The stored text is parsed strictly, as an object
 * or a five-element array, and written owner-only. save_mcp_config and mcp_config_snapshot copy
 * ServerState and SharedSettings under the settings lock first and then the server mutex, so each
 * sees one moment of both.
 */
#include "mcp/state.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <openssl/rand.h>

#include "common/fs_io.h"
#include "common/os_error.h"
#include "common/utf8.h"

namespace vostrel::mcp {

const char* access_mode_name(AccessMode mode) { return mode == AccessMode::ReadOnly ? "readOnly" : "readWrite"; }

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string endpoint_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

namespace {

// Fills n bytes from OpenSSL's generator, which answers 1 on success. Otherwise it uses getrandom,
// looping because that call may return fewer bytes than asked or be interrupted.
void secure_random(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  // The library's generator failed to seed; ask the kernel directly.
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness at all: a token must never be guessable
    }
    got += static_cast<std::size_t>(r);
  }
}

// Appends 32 hex digits, high nibble first, so a byte 0xAB becomes "ab".
void append_uuid_v4_hex(std::string& out) {
  unsigned char b[16];
  secure_random(b, sizeof b);
  // Version nibble forced to 4: a byte 0xF3 becomes 0x43.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // Variant bits forced to binary 10: a byte 0xFF becomes 0xBF, so this hex digit is always 8, 9,
  // a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
}

// Only an unsigned JSON integer up to 65535 is a port: -1, 1.5 and 65536 are all refused. Port 0
// passes here; start_server is where it is turned away.
std::optional<std::uint16_t> port_from_json(const Json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  auto n = v.get<std::uint64_t>();
  if (n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// Checks the values in stored order and answers the first failure's text. A null workspace pointer
// means the member was absent; that case and a JSON null both leave workspace empty.
Result<PersistConfig> from_values(const Json& port, const Json& token, const Json* workspace, const Json& access_mode,
                                  const Json& auto_start) {
  PersistConfig c;
  auto p = port_from_json(port);
  if (!p) return fail("invalid port");
  c.port = *p;
  if (!token.is_string()) return fail("invalid token");
  c.token = token.get<std::string>();
  if (workspace && !workspace->is_null()) {
    if (!workspace->is_string()) return fail("invalid workspace");
    c.workspace = workspace->get<std::string>();
  }
  auto mode = access_mode_from_json(access_mode);
  if (!mode) return fail("invalid accessMode");
  c.access_mode = *mode;
  if (!auto_start.is_boolean()) return fail("invalid autoStart");
  c.auto_start = auto_start.get<bool>();
  return c;
}

}  // namespace

// Two UUIDs of 32 hex digits each make exactly 64 characters, so the reserve covers the whole
// token.
std::string new_token() {
  std::string token;
  token.reserve(64);
  append_uuid_v4_hex(token);
  append_uuid_v4_hex(token);
  return token;
}

std::optional<AccessMode> access_mode_from_json(const Json& value) {
  std::string key;
  if (value.is_object()) {
    // The object form needs exactly one member whose value is null: {"readOnly": null} passes,
    // while {"readOnly": 1} or two members do not.
    if (value.size() != 1 || !value.begin().value().is_null()) return std::nullopt;
    key = value.begin().key();
  } else if (value.is_string()) {
    key = value.get<std::string>();
  } else {
    return std::nullopt;
  }
  if (key == "readOnly") return AccessMode::ReadOnly;
  if (key == "readWrite") return AccessMode::ReadWrite;
  return std::nullopt;
}

Result<PersistConfig> parse_persist_config(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  const Json& v = *parsed;
  // The array form is positional (port, token, workspace, accessMode, autoStart), so workspace is
  // always present there, possibly as null.
  if (v.is_array()) {
    if (v.size() != 5) return fail("expected an array of 5 values");
    return from_values(v[0], v[1], &v[2], v[3], v[4]);
  }
  if (!v.is_object()) return fail("expected an object");
  // Workspace may be absent from the object form; members beyond these five are not looked at.
  for (const char* key : {"port", "token", "accessMode", "autoStart"}) {
    if (!v.contains(key)) return fail(std::string("missing field `") + key + "`");
  }
  auto ws = v.find("workspace");
  return from_values(v.at("port"), v.at("token"), ws == v.end() ? nullptr : &*ws, v.at("accessMode"),
                     v.at("autoStart"));
}

std::string persist_config_text(const PersistConfig& c) {
  OrderedJson j = OrderedJson::object();
  j["port"] = c.port;
  j["token"] = c.token;
  j["workspace"] = c.workspace ? OrderedJson(*c.workspace) : OrderedJson(nullptr);
  j["accessMode"] = access_mode_name(c.access_mode);
  j["autoStart"] = c.auto_start;
  return to_pretty_text(j);
}

Result<std::filesystem::path> mcp_config_path(const AppHandle& app) {
  auto dir = app.config_dir();
  if (!dir) return fail("設定ディレクトリの取得に失敗: " + dir.error());
  return *dir / kMcpConfigFile;
}

namespace {

// Whether the file may be someone else's word: its owner, or anyone its mode
// lets write it, could have put in their own token and workspace.
const char* refusal_of(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return "otherOwner";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "othersCanWrite";
  return nullptr;
}

}  // namespace

std::unique_ptr<McpState> load_mcp_state(const AppHandle& app) {
  std::optional<PersistConfig> stored;
  const char* refused = nullptr;
  if (auto path = mcp_config_path(app)) {
    // Non-blocking, so that a FIFO in its place is refused rather than waited on.
    const int fd = ::open(path->c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      // fstat runs on the descriptor that is then read, so the checked file and the read file are
      // the same one even if the name is replaced in between.
      if (::fstat(fd, &st) == 0) refused = refusal_of(st);
      if (!refused) {
        if (auto text = read_open_text_file(fd)) {
          // Text that fails to read or parse is dropped silently: defaults are used and
          // config_refused stays null, unlike a refused file.
          if (auto record = parse_persist_config(*text)) stored = std::move(*record);
        }
      }
      ::close(fd);
    }
  }
  PersistConfig c;
  if (stored) {
    c = std::move(*stored);
  } else {
    // A missing, unreadable or refused file gets a new token on every load until save_mcp_config
    // writes one.
    c.token = new_token();
  }

  auto state = std::make_unique<McpState>();
  state->server.port = c.port;
  state->server.auto_start = c.auto_start;
  state->server.config_refused = refused;
  // Fields are set without the locks because this state is still local to this function.
  state->settings->token = std::move(c.token);
  state->settings->access_mode = c.access_mode;
  if (c.workspace) {
    std::filesystem::path ws(*c.workspace);
    std::error_code ec;
    // A stored workspace that is no longer a directory, or cannot be checked, is dropped, leaving
    // none.
    if (std::filesystem::is_directory(ws, ec) && !ec) state->settings->workspace = std::move(ws);
  }
  return state;
}

namespace {

// mcp.json holds the token: the temporary sibling that the atomic write fills
// is made owner-only before the write, so the token is never readable by others.
Result<void> write_owner_only(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");
  // O_NOFOLLOW refuses a symbolic link at the temporary name; the 0600 mode applies only when the
  // file is newly created.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error_text());
  // fchmod also narrows a temporary file that already existed with a wider mode; errno is kept
  // before close can change it.
  const bool restricted = ::fchmod(fd, 0600) == 0;
  const int err = errno;
  ::close(fd);
  if (!restricted) return fail(os_error_text(err));
  if (auto r = write_atomic(path, bytes); !r) return r;
  // The final file is made owner-only as well, whatever mode the atomic write left it with.
  if (::chmod(path.c_str(), 0600) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace

Result<void> save_mcp_config(McpState& state, const AppHandle& app) {
  // Both locks stay held through the file write, so setters wait and the file matches one moment
  // of the state. The settings lock is taken before the server mutex, as SharedSettings documents.
  std::shared_lock settings_lock(state.settings->mutex);
  std::lock_guard server_lock(state.server.mutex);
  PersistConfig c;
  c.port = state.server.port;
  c.auto_start = state.server.auto_start;
  c.token = state.settings->token;
  if (state.settings->workspace) c.workspace = path_text(*state.settings->workspace);
  c.access_mode = state.settings->access_mode;

  auto path = mcp_config_path(app);
  if (!path) return fail(path.error());
  if (path->has_parent_path()) {
    if (auto r = create_private_dir_all(path->parent_path()); !r) return r;
  }
  if (auto r = write_owner_only(*path, persist_config_text(c)); !r) return r;
  state.server.config_refused = nullptr;  // the file is now the program's own
  return {};
}

McpConfig mcp_config_snapshot(McpState& state) {
  std::shared_lock settings_lock(state.settings->mutex);
  std::lock_guard server_lock(state.server.mutex);
  McpConfig c;
  c.running = state.server.running;
  c.port = state.server.port;
  c.auto_start = state.server.auto_start;
  c.token = state.settings->token;
  if (state.settings->workspace) c.workspace = path_text(*state.settings->workspace);
  c.access_mode = state.settings->access_mode;
  c.endpoint = endpoint_url(c.port);
  if (state.server.config_refused) c.config_refused = state.server.config_refused;
  return c;
}

OrderedJson mcp_config_to_json(const McpConfig& c) {
  OrderedJson j = OrderedJson::object();
  j["running"] = c.running;
  j["port"] = c.port;
  j["token"] = c.token;
  j["workspace"] = c.workspace ? OrderedJson(*c.workspace) : OrderedJson(nullptr);
  j["accessMode"] = access_mode_name(c.access_mode);
  j["autoStart"] = c.auto_start;
  j["endpoint"] = c.endpoint;
  // Present only after a refused load that no save has yet replaced, so an ordinary record has
  // seven members.
  if (c.config_refused) j["configRefused"] = *c.config_refused;
  return j;
}

OrderedJson mcp_config_to_result(const McpConfig& c) { return mcp_config_to_json(c); }

}  // namespace vostrel::mcp
