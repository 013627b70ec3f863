#pragma once
// The loopback HTTP/1.1 server of the MCP endpoint and the start/stop steps
// the MCP commands build on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "commands/mcp/state.h"
#include "common/app_handle.h"
#include "common/result.h"

namespace vostrel::mcp {

// What one client may hold. A loopback client sends a request header in
// microseconds, so seconds are generous; without these limits a client that
// sends part of a request and then nothing holds a descriptor forever, and
// enough of them starve the whole editor of descriptors. The cap stays far
// below the usual 1024 descriptors a process may open.
struct ServerLimits {
  // A fresh connection's whole first header, and any header from its first byte.
  std::chrono::milliseconds header_timeout{5000};
  // A body from the end of its header (2 MiB on loopback takes milliseconds).
  std::chrono::milliseconds body_timeout{10000};
  // A keep-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{30000};
  // An answer the client does not read.
  std::chrono::milliseconds write_timeout{30000};
  // Open connections; beyond it one without a request in hand is closed to
  // make room (the longest stalled in the middle of a request first, then the
  // longest idle), or the new one when every connection is handling a request.
  std::size_t max_connections = 128;
};

// Opens a listener on 127.0.0.1:{port} and serves it on the application's
// runtime. Answers the stop sender of a server that is already listening, or
// "ポート {port} を開けませんでした: {error}". Port 0 is refused: it would
// listen on a port nobody is told about.
Result<StopSender> start_server(AppHandle& app, std::shared_ptr<SharedSettings> settings,
                                std::shared_ptr<BridgeState> bridge, std::uint16_t port,
                                ServerLimits limits = {});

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
