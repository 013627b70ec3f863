#pragma once
// The MCP tool set as one table: each tool's name, schema, access and what
// it does (an editor operation over the bridge, or a handler of its own).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/bridge.h"
#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::mcp {

// A tool's success text, or its failure text.
using ToolText = Result<std::string>;

enum class Access { Read, Write };

// How an argument is checked and handed on to the operation.
enum class ArgRule {
  Text,            // required text
  Count,           // required integer of at least 0
  Flag,            // true only when it is the boolean true
  AsGiven,         // passed on unchanged when present
  CountOrDefault,  // an integer of at least 0, else the schema's default
};

struct ToolParam {
  const char* name;
  const char* type;  // the schema's type
  const char* description = nullptr;
  ArgRule rule = ArgRule::Text;
  Json default_value = nullptr;  // written to the schema unless null
  bool required() const { return rule == ArgRule::Text || rule == ArgRule::Count; }
};

struct Tool;
using ToolHandler = boost::asio::awaitable<ToolText> (*)(const ServerContext&, const Tool&, Json);

struct Tool {
  const char* name;
  const char* description;
  Access access;
  std::vector<ToolParam> params;
  const char* op = nullptr;    // the editor operation it sends, if any
  const char* done = nullptr;  // the success text of an edit
  ToolHandler run = nullptr;
};

// Every tool in list order: the read tools, then the write tools.
std::span<const Tool> tool_table();
const Tool* find_tool(std::string_view name);

// The tool descriptors in list order: the read tools, then (in read-write mode)
// the write tools.
const Json& tool_descriptors(bool include_write_tools);
bool is_write_tool(std::string_view name);

// Checks the arguments by the tool's parameters, in their order, and gives
// what the operation is sent: texts are moved out of `args`, not copied.
Result<OrderedJson> operation_args(const Tool& tool, Json& args);

// Runs one tool by name; the editor tools wait for the bridge.
boost::asio::awaitable<ToolText> call_tool(ServerContext ctx, std::string name, Json args);

}  // namespace vostrel::mcp
