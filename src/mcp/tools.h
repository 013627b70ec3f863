#pragma once
// The MCP tool set: descriptors, argument getters and call_tool.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/bridge.h"
#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::mcp {

// A tool's success text, or its failure text.
using ToolText = Result<std::string>;

// The tool descriptors in list order: the read tools, then (in read-write mode)
// the write tools.
Json tool_descriptors(bool include_write_tools);
bool is_write_tool(std::string_view name);

Json tool_descriptor(std::string_view name, std::string_view description, Json properties,
                     std::initializer_list<const char*> required);

Result<std::string> require_string_arg(const Json& args, std::string_view name);
Result<std::uint64_t> require_integer_arg(const Json& args, std::string_view name);

// Runs one tool by name; the editor tools wait for the bridge.
boost::asio::awaitable<ToolText> call_tool(ServerContext ctx, std::string name, Json args);

}  // namespace vostrel::mcp
