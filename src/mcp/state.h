#pragma once
// Everything the host keeps about its MCP feature: one McpState for the
// process, its stored part in mcp.json, and the status record of the commands.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/bridge.h"
#include "mcp/settings.h"
#include "common/app_handle.h"
#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::mcp {

inline constexpr std::uint16_t kDefaultMcpPort = 4123;
inline constexpr std::uint16_t kMinMcpPort = 1024;
inline constexpr const char* kMcpConfigFile = "mcp.json";

// The stop side of a running server. Sending is a one-shot request that never
// waits for the server to end.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  virtual void trigger() = 0;
};

// Sending end of a server's one-shot stop signal: send() or dropping it stops
// that server gracefully. Move-only.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
  StopSender(StopSender&& other) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      send();
      signal_ = std::move(other.signal_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { send(); }

  void send() {
    if (auto s = std::move(signal_)) s->trigger();
  }

 private:
  std::shared_ptr<StopSignal> signal_;
};

struct ServerState {
  std::mutex mutex;
  std::optional<StopSender> shutdown_sender;
  std::uint16_t port = kDefaultMcpPort;
  bool running = false;
  bool auto_start = false;
  // Why mcp.json was not used at load, when another user could have written
  // it: "otherOwner" or "othersCanWrite"; null once a save has replaced it.
  const char* config_refused = nullptr;
  // Grows with every stop, so a start that was binding while a stop came in
  // can tell and stop the server it has just opened.
  std::uint64_t generation = 0;
};

class McpState {
 public:
  ServerState server;
  std::shared_ptr<SharedSettings> settings = std::make_shared<SharedSettings>();
  std::shared_ptr<BridgeState> bridge = std::make_shared<BridgeState>();

  ServerContext context(AppHandle& app) const { return ServerContext{&app, settings, bridge}; }
};

// The content of mcp.json, members in this order.
struct PersistConfig {
  std::uint16_t port = kDefaultMcpPort;
  std::string token;
  std::optional<std::string> workspace;
  AccessMode access_mode = AccessMode::ReadWrite;
  bool auto_start = false;
};

// The status record every MCP command but mcp_bridge_respond answers with.
struct McpConfig {
  bool running = false;
  std::uint16_t port = kDefaultMcpPort;
  std::string token;
  std::optional<std::string> workspace;
  AccessMode access_mode = AccessMode::ReadWrite;
  bool auto_start = false;
  std::string endpoint;
  // Written as "configRefused" only when there is one (ServerState).
  std::optional<std::string> config_refused;
};

// 64 lower-case hex digits: two random version-4 UUIDs without hyphens.
std::string new_token();

// "readOnly" / "readWrite", or the object with exactly one of those keys and
// the value null; nothing for anything else.
std::optional<AccessMode> access_mode_from_json(const Json& value);

// Reads the stored record by its strict rules; the reason when refused.
Result<PersistConfig> parse_persist_config(std::string_view text);
// The stored format: 2-space indent, five members in order, no final line break.
std::string persist_config_text(const PersistConfig& config);

// {configuration folder}/mcp.json, or "設定ディレクトリの取得に失敗: {error}".
Result<std::filesystem::path> mcp_config_path(const AppHandle& app);

// Builds the state from mcp.json, or from the defaults with a fresh token when
// the file is missing or refused. A file that another user owns or may write
// is not used at all (its token, workspace and automatic start could be
// theirs), and the reason is kept for the status record. Never fails, writes
// and logs nothing.
std::unique_ptr<McpState> load_mcp_state(const AppHandle& app);

// Writes one consistent snapshot of the state to mcp.json (owner-only).
Result<void> save_mcp_config(McpState& state, const AppHandle& app);

// The status record, copied under the settings lock, then the server mutex.
McpConfig mcp_config_snapshot(McpState& state);
// The record with its members in declared order.
OrderedJson mcp_config_to_json(const McpConfig& config);
// The command result value of the record, members in declared order.
OrderedJson mcp_config_to_result(const McpConfig& config);

// "http://127.0.0.1:{port}/mcp".
std::string endpoint_url(std::uint16_t port);

}  // namespace vostrel::mcp
