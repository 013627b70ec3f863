#pragma once
// The loopback HTTP/1.1 server of the MCP endpoint (the listener and each
// connection's request loop) and the start/stop steps the MCP commands build on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mcp/connections.h"
#include "mcp/state.h"
#include "common/app_handle.h"
#include "common/result.h"

namespace vostrel::mcp {

// Opens a listener on 127.0.0.1:{port} and serves it on the application's
// runtime. Answers the stop sender of a server that is already listening, or
// "ポート {port} を開けませんでした: {error}". Port 0 is refused: it would
// listen on a port nobody is told about.
Result<StopSender> start_server(AppHandle& app, std::shared_ptr<SharedSettings> settings,
                                std::shared_ptr<BridgeState> bridge, std::uint16_t port, ServerLimits limits = {});

// Starts a server on the state's port unless one is running, and records it.
// A stop that arrives while the port is being opened wins: the new server is
// stopped at once and `running` stays false. Fails with start_server's text.
Result<void> start_managed_server(McpState& state, AppHandle& app);

// Sends the stop signal of the running server, if any, and marks the state
// stopped. Never waits for the server to end. Takes the ServerState mutex.
void stop_managed_server(McpState& state);
// The same with the ServerState mutex already held by the caller.
void stop_managed_server_locked(ServerState& server);

}  // namespace vostrel::mcp
