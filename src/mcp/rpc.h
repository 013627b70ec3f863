#pragma once
// JSON-RPC 2.0 method layer of the MCP server: one message in, one response
// or nothing (a notification) out.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/bridge.h"
#include "common/json_io.h"

namespace vostrel::mcp {

inline constexpr const char* kActiveDocumentUri = "vostrel://document/active";
inline constexpr const char* kDefaultProtocolVersion = "2025-06-18";
inline constexpr const char* kReadOnlyGateText =
    "このツールは読み取り専用モードでは使用できません。設定で読み書きモードに切り替えてください。";

// The response to one message as compact JSON text, with `id_text` (the id
// as the client wrote it: a number keeps its spelling, 1e400 included) in
// place of the id when given; nothing for a notification.
boost::asio::awaitable<std::optional<std::string>> dispatch_rpc(ServerContext ctx, Json message,
                                                                std::optional<std::string_view> id_text = {});

// An error response with the id written as `id_text`.
std::string rpc_error_text(std::string_view id_text, int code, std::string_view message);

Json initialize_result(const Json& params);
Json resources_list_result();
Json tool_result(std::string text, bool is_error);
Json tool_error_result(std::string text);

}  // namespace vostrel::mcp
