#pragma once
// JSON-RPC 2.0 method layer of the MCP server: one message in, one response
// object or nothing (a notification) out.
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

boost::asio::awaitable<std::optional<Json>> dispatch_rpc(ServerContext ctx, Json message);

// The whole response of a message whose answer does not change between calls
// (initialize, tools/list in the current access mode, resources/list,
// prompts/list, ping), with `id_text`, the id as the client wrote it, in its
// place; nothing for any other message and for a notification. The same
// bytes as dispatch_rpc's answer written with that id text, from text
// serialised once.
std::optional<std::string> fixed_answer_text(const ServerContext& ctx, const Json& message, std::string_view id_text);

Json initialize_result(const Json& params);
Json tools_list_result(const ServerContext& ctx);
Json resources_list_result();
Json tool_result(std::string text, bool is_error);
Json tool_error_result(std::string text);
Json rpc_error(const Json& id, int code, std::string message);

}  // namespace vostrel::mcp
