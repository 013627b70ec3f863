/*
 * Carries out the page's MCP commands on the shared McpState, each answering the status record
 * built from a config snapshot. Persistent setters write mcp.json through save_and_answer, so a
 * failed save answers its error while the new value stays in memory. A port change stops the
 * server under its mutex, saves, and restarts only when it had been running. Page answers go to
 * the waiting bridge request through bridge_resolve, and is_blank_text decodes UTF-8 by hand to
 * test each code point.
 */
#include "mcp/commands.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "mcp/server.h"

namespace vostrel::mcp {
namespace {

OrderedJson snapshot(McpState& state) { return mcp_config_to_json(mcp_config_snapshot(state)); }

// Saves and answers the status record; the change stays in memory when the save fails.
Result<OrderedJson> save_and_answer(McpState& state, const AppHandle& app) {
  if (auto saved = save_mcp_config(state, app); !saved) return fail(saved.error());
  return snapshot(state);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // Any other lead byte, such as a stray continuation byte, gives 0, and the text counts as not
    // blank. For example, E3 80 80 gives length 3 and c = 0x3, then 0xC0, then 0x3000, the
    // ideographic space, so that text is blank.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text also makes it not blank.
    if (len == 0 || i + len > text.size()) return false;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

Result<OrderedJson> mcp_get_config(McpState& state) { return snapshot(state); }

Result<OrderedJson> mcp_start(McpState& state, AppHandle& app) {
  if (auto started = start_managed_server(state, app); !started) return fail(started.error());
  return snapshot(state);
}

Result<OrderedJson> mcp_stop(McpState& state) {
  stop_managed_server(state);
  return snapshot(state);
}

Result<OrderedJson> mcp_set_port(McpState& state, AppHandle& app, std::uint16_t port) {
  // This is refused before anything is stopped or saved.
  if (port < kMinMcpPort) return fail("ポートは 1024 以上を指定してください。");
  bool was_running;
  {
    std::lock_guard lock(state.server.mutex);
    // Reading running in the same lock as the stop makes the later restart match what was actually
    // stopped.
    was_running = state.server.running;
    // Also for the current port: the old listener is closed before the new bind.
    stop_managed_server_locked(state.server);
    state.server.port = port;
  }
  // When the save fails, the server stays stopped and the new port stays in memory.
  if (auto saved = save_mcp_config(state, app); !saved) return fail(saved.error());
  if (was_running) {
    if (auto started = start_managed_server(state, app); !started) return fail(started.error());
  }
  return snapshot(state);
}

Result<OrderedJson> mcp_set_workspace(McpState& state, const AppHandle& app, const Json& path) {
  std::optional<std::filesystem::path> workspace;
  // A non-text value, such as null or a number, clears the workspace just as blank text does.
  if (path.is_string() && !is_blank_text(path.get_ref<const std::string&>())) {
    const auto& text = path.get_ref<const std::string&>();
    // A NUL would cut the name the system checks short of the one stored.
    if (text.find('\0') != std::string::npos) return fail("指定されたフォルダが存在しません。");
    std::filesystem::path candidate(text);
    std::error_code ec;
    // The error_code overload does not throw, so an unreadable path answers as a missing folder.
    if (!std::filesystem::is_directory(candidate, ec)) return fail("指定されたフォルダが存在しません。");
    workspace = std::move(candidate);
  }
  state.settings->set_workspace(std::move(workspace));
  return save_and_answer(state, app);
}

Result<OrderedJson> mcp_set_access_mode(McpState& state, const AppHandle& app, AccessMode mode) {
  state.settings->set_access_mode(mode);
  return save_and_answer(state, app);
}

Result<OrderedJson> mcp_set_auto_start(McpState& state, const AppHandle& app, bool auto_start) {
  {
    std::lock_guard lock(state.server.mutex);
    state.server.auto_start = auto_start;
  }
  return save_and_answer(state, app);
}

Result<OrderedJson> mcp_regenerate_token(McpState& state, const AppHandle& app) {
  state.settings->set_token(new_token());
  return save_and_answer(state, app);
}

Result<OrderedJson> mcp_bridge_respond(McpState& state, std::uint64_t id, bool ok, Json data, const Json& error) {
  bridge_resolve(*state.bridge, id, bridge_answer_from(ok, std::move(data), error));
  // The answer is always null, whether or not any request was waiting under the id.
  return OrderedJson(nullptr);
}

void mcp_autostart(McpState& state, AppHandle& app) {
  {
    std::lock_guard lock(state.server.mutex);
    if (!state.server.auto_start || state.server.running) return;
  }
  if (auto started = start_managed_server(state, app); !started) {
    // The flush makes the line appear at once, even when stderr is buffered.
    std::fprintf(stderr, "[mcp] autostart failed: %s\n", started.error().c_str());
    std::fflush(stderr);
  }
}

}  // namespace vostrel::mcp
