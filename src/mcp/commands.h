#pragma once
// The MCP commands of the page and the automatic start at launch. Setters
// change memory, then write mcp.json, then answer the status record.
#include <cstdint>

#include "mcp/state.h"
#include "common/app_handle.h"
#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::mcp {

Result<OrderedJson> mcp_get_config(McpState& state);
// Starting and stopping touch memory only; mcp.json is not written.
Result<OrderedJson> mcp_start(McpState& state, AppHandle& app);
Result<OrderedJson> mcp_stop(McpState& state);
// Stops a running server, saves the new port and starts again on it, also
// when the port is the current one.
Result<OrderedJson> mcp_set_port(McpState& state, AppHandle& app, std::uint16_t port);
// `path`: a text or null; null, empty or only white space clears it.
Result<OrderedJson> mcp_set_workspace(McpState& state, const AppHandle& app, const Json& path);
Result<OrderedJson> mcp_set_access_mode(McpState& state, const AppHandle& app, AccessMode mode);
Result<OrderedJson> mcp_set_auto_start(McpState& state, const AppHandle& app, bool auto_start);
Result<OrderedJson> mcp_regenerate_token(McpState& state, const AppHandle& app);
// Hands the page's answer to the waiting bridge request; never fails. `data`
// may be a whole document: it is moved, never copied.
Result<OrderedJson> mcp_bridge_respond(McpState& state, std::uint64_t id, bool ok, Json data, const Json& error);

// Starts the server when automatic start is on and none runs; a failure is
// written to the error stream as "[mcp] autostart failed: {error}".
void mcp_autostart(McpState& state, AppHandle& app);

// True when the text is empty or every code point is Unicode White_Space.
bool is_blank_text(std::string_view text);

}  // namespace vostrel::mcp
