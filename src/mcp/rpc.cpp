/*
 * Turns one parsed JSON-RPC message into the compact text of its response. dispatch_rpc finds the
 * id and hands the method name and the message to perform. perform answers with a fixed result, a
 * tool call or a bridge request, as an Outcome. result_text or rpc_error_text then writes the
 * response with the id spliced in as raw text. Results that never change are serialized once into
 * function-local statics, and an Outcome points at them instead of holding a copy.
 */
#include "mcp/rpc.h"

#include "mcp/tools.h"
#include "config/context.h"

namespace vostrel::mcp {

namespace asio = boost::asio;

namespace {

// A non-object or a missing key gives one shared static null, so callers can test the type without
// checking presence first; the reference stays valid for the whole run.
const Json& member_or_null(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Non-string values count as absent; e.g. a method of 5 becomes "" and falls through to the -32601
// answer.
std::string string_member(const Json& object, const char* key) {
  const Json& v = member_or_null(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A method's outcome before it is wrapped: a result (as a value, or as text
// written once for results that never change), an error, or nothing.
struct Outcome {
  // For Failure, value holds the message string; for Success, a set text wins over value.
  enum Kind { Nothing, Success, Failure } kind = Nothing;
  Json value;
  const std::string* text = nullptr;
  int code = 0;
};

Outcome success(Json value) { return {Outcome::Success, std::move(value)}; }
// Only the pointer is kept, so the string must outlive the Outcome; the callers here pass
// function-local statics.
Outcome success_text(const std::string& text) { return {Outcome::Success, nullptr, &text}; }
Outcome failure(int code, std::string message) { return {Outcome::Failure, Json(std::move(message)), nullptr, code}; }

// Results that never change are written once. tools/list is most of what a
// client asks for that needs no editor, a few kilobytes per answer.
const std::string& tools_list_text(AccessMode mode) {
  // Each mode's text is built on first use; the mode is read on each call, so a settings switch
  // shows at the next tools/list.
  static const std::string read_only = to_compact_text(Json{{"tools", tool_descriptors(false)}});
  static const std::string read_write = to_compact_text(Json{{"tools", tool_descriptors(true)}});
  return mode == AccessMode::ReadWrite ? read_write : read_only;
}

asio::awaitable<Outcome> perform(const ServerContext& ctx, const std::string& method, Json& message) {
  static const std::string empty = to_compact_text(Json::object());
  static const std::string prompts = to_compact_text(Json{{"prompts", Json::array()}});
  static const std::string resources = to_compact_text(Json{{"resources", resources_list_result()}});
  // Null when params is absent or not an object; every lookup below then falls back to its
  // default.
  const Json& params = member_or_null(message, "params");
  if (method == "ping") co_return success_text(empty);
  if (method == "initialize") co_return success(initialize_result(params));
  if (method == "tools/list") co_return success_text(tools_list_text(ctx.settings->current_access_mode()));
  if (method == "prompts/list") co_return success_text(prompts);
  if (method == "resources/list") co_return success_text(resources);
  // These give Nothing, so no response is written even when such a message carries an id.
  if (method == "notifications/initialized" || method == "notifications/cancelled") co_return Outcome{};
  if (method == "tools/call") {
    const Json& name = member_or_null(params, "name");
    if (!name.is_string()) co_return failure(-32602, "tool name is required");
    // The arguments go on as they are: a whole document's text is moved, not copied.
    Json args = Json::object();
    if (params.is_object()) {
      // Moves through message rather than params, because params is a const reference into the
      // same message; the message's own arguments are left moved out.
      if (auto it = params.find("arguments"); it != params.end()) args = std::move(message["params"]["arguments"]);
    }
    const std::string tool = name.get<std::string>();
    // A write tool in read-only mode is answered as a successful result with isError true, not as
    // a JSON-RPC error, so the client reads the text.
    if (is_write_tool(tool) && ctx.settings->current_access_mode() == AccessMode::ReadOnly) {
      co_return success(tool_error_result(kReadOnlyGateText));
    }
    // A returned text becomes a normal tool result; an error becomes a result with isError true.
    auto text = co_await call_tool(ctx, tool, std::move(args));
    if (text) co_return success(tool_result(std::move(*text), false));
    co_return success(tool_error_result(text.error()));
  }
  if (method == "resources/read") {
    const std::string uri = string_member(params, "uri");
    // Only the active document URI is known; a missing or non-string uri reads as "" and is
    // refused too.
    if (uri != kActiveDocumentUri) co_return failure(-32602, "unknown resource: " + uri);
    auto answer = co_await bridge_request(ctx, "get_document", OrderedJson::object());
    // A bridge failure becomes -32603 with the bridge's own text as the message.
    if (!answer) co_return failure(-32603, answer.error());
    Json item = {{"uri", uri}, {"mimeType", "text/plain"}, {"text", string_member(*answer, "text")}};
    co_return success(Json{{"contents", Json::array({std::move(item)})}});
  }
  co_return failure(-32601, "Method not found: " + method);
}

// Members in ascending byte order, as every object the server writes.
std::string result_text(std::string_view id_text, std::string_view result) {
  std::string out;
  out.reserve(id_text.size() + result.size() + 32);
  // The members are written by hand in the order id, jsonrpc, result, so the already compact
  // result is inserted without a reparse.
  out += R"({"id":)";
  out += id_text;
  out += R"(,"jsonrpc":"2.0","result":)";
  out += result;
  out += '}';
  return out;
}

}  // namespace

std::string rpc_error_text(std::string_view id_text, int code, std::string_view message) {
  // Only the error object goes through the serializer, which escapes the message; the surrounding
  // members stay in byte order.
  std::string out = R"({"error":)";
  out += to_compact_text(Json{{"code", code}, {"message", message}});
  out += R"(,"id":)";
  out += id_text;
  out += R"(,"jsonrpc":"2.0"})";
  return out;
}

Json initialize_result(const Json& params) {
  const Json& requested = member_or_null(params, "protocolVersion");
  // The client's requested protocolVersion is echoed whenever it is a string; any other value gets
  // the default.
  return Json{{"protocolVersion", requested.is_string() ? requested : Json(kDefaultProtocolVersion)},
              {"capabilities", {{"tools", Json::object()}, {"resources", Json::object()}}},
              {"serverInfo", {{"name", config::kProductName}, {"version", config::kVersion}}},
              {"instructions",
               "vostrel（デザイン特化テキストエディタ）の編集中ドキュメントを読み書きするツールを提供します。"
               "単一ドキュメント構成です。"}};
}

Json resources_list_result() {
  return Json::array({Json{{"uri", kActiveDocumentUri},
                           {"name", "アクティブドキュメント"},
                           {"description", "vostrel で現在編集中のドキュメント"},
                           {"mimeType", "text/plain"}}});
}

Json tool_result(std::string text, bool is_error) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}

Json tool_error_result(std::string text) { return tool_result(std::move(text), true); }

asio::awaitable<std::optional<std::string>> dispatch_rpc(ServerContext ctx, Json message,
                                                         std::optional<std::string_view> id_text) {
  // E.g. a batch element that is a number or an array gives no response at all.
  if (!message.is_object()) co_return std::nullopt;  // no method, no id: nothing to do
  const auto id_it = message.find("id");
  if (id_it == message.end()) {
    // A notification's work is still done; only its answer is dropped.
    co_await perform(ctx, string_member(message, "method"), message);
    co_return std::nullopt;
  }
  // The client's id text is preferred so a number such as 1e400 keeps its spelling; an id of null
  // still counts as present.
  const std::string id = id_text ? std::string(*id_text) : to_compact_text(*id_it);
  Outcome out = co_await perform(ctx, string_member(message, "method"), message);
  switch (out.kind) {
    case Outcome::Nothing: co_return std::nullopt;
    case Outcome::Success: co_return result_text(id, out.text ? *out.text : to_compact_text(out.value));
    // failure always stores the message as a string, so get_ref finds that type.
    case Outcome::Failure: co_return rpc_error_text(id, out.code, out.value.get_ref<const std::string&>());
  }
  co_return std::nullopt;
}

}  // namespace vostrel::mcp
