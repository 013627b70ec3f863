#include "mcp/rpc.h"

#include "mcp/tools.h"
#include "config/context.h"

namespace vostrel::mcp {

namespace asio = boost::asio;

namespace {

const Json& member_or_null(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string string_member(const Json& object, const char* key) {
  const Json& v = member_or_null(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

Json result_response(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// A method's outcome before it is wrapped: a result, an error, or nothing.
struct Outcome {
  enum Kind { Nothing, Success, Failure } kind = Nothing;
  Json value;
  int code = 0;
};

Outcome success(Json value) { return {Outcome::Success, std::move(value), 0}; }
Outcome failure(int code, std::string message) { return {Outcome::Failure, Json(std::move(message)), code}; }

asio::awaitable<Outcome> perform(const ServerContext& ctx, const std::string& method, const Json& params) {
  if (method == "ping") co_return success(Json::object());
  if (method == "initialize") co_return success(initialize_result(params));
  if (method == "tools/list") co_return success(tools_list_result(ctx));
  if (method == "prompts/list") co_return success(Json{{"prompts", Json::array()}});
  if (method == "resources/list") co_return success(Json{{"resources", resources_list_result()}});
  if (method == "notifications/initialized" || method == "notifications/cancelled") co_return Outcome{};
  if (method == "tools/call") {
    const Json& name = member_or_null(params, "name");
    if (!name.is_string()) co_return failure(-32602, "tool name is required");
    Json args = Json::object();
    if (params.is_object()) {
      if (auto it = params.find("arguments"); it != params.end()) args = *it;
    }
    const std::string tool = name.get<std::string>();
    if (is_write_tool(tool) && ctx.settings->current_access_mode() == AccessMode::ReadOnly) {
      co_return success(tool_error_result(kReadOnlyGateText));
    }
    auto text = co_await call_tool(ctx, tool, std::move(args));
    if (text) co_return success(tool_result(std::move(*text), false));
    co_return success(tool_error_result(text.error()));
  }
  if (method == "resources/read") {
    const std::string uri = string_member(params, "uri");
    if (uri != kActiveDocumentUri) co_return failure(-32602, "unknown resource: " + uri);
    auto answer = co_await bridge_request(ctx, "get_document", Json::object());
    if (!answer) co_return failure(-32603, answer.error());
    Json item = {{"uri", uri}, {"mimeType", "text/plain"}, {"text", string_member(*answer, "text")}};
    co_return success(Json{{"contents", Json::array({std::move(item)})}});
  }
  co_return failure(-32601, "Method not found: " + method);
}

}  // namespace

Json rpc_error(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

Json initialize_result(const Json& params) {
  const Json& requested = member_or_null(params, "protocolVersion");
  return Json{{"protocolVersion", requested.is_string() ? requested : Json(kDefaultProtocolVersion)},
              {"capabilities", {{"tools", Json::object()}, {"resources", Json::object()}}},
              {"serverInfo", {{"name", config::kProductName}, {"version", config::kVersion}}},
              {"instructions",
               "vostrel（デザイン特化テキストエディタ）の編集中ドキュメントを読み書きするツールを提供します。"
               "単一ドキュメント構成です。"}};
}

Json tools_list_result(const ServerContext& ctx) {
  const bool write = ctx.settings->current_access_mode() == AccessMode::ReadWrite;
  return Json{{"tools", tool_descriptors(write)}};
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

namespace {

// A response text cut where the varying texts go: the id, and for initialize
// the protocol version.
struct SplicedText {
  std::string head;    // up to the id
  std::string middle;  // from the id to the protocol version, or to the end
  std::string tail;    // from the protocol version to the end
};

// A marker no serialised answer holds otherwise: its escape is unique.
constexpr const char* kMarker = "\x01";
constexpr std::string_view kMarkerText = "\"\\u0001\"";

SplicedText splice_points(const Json& result) {
  const std::string text = to_compact_text(result_response(Json(kMarker), result));
  SplicedText out;
  const std::size_t id_at = text.find(kMarkerText);
  out.head = text.substr(0, id_at);
  const std::string rest = text.substr(id_at + kMarkerText.size());
  const std::size_t version_at = rest.find(kMarkerText);
  if (version_at == std::string::npos) {
    out.middle = rest;
  } else {
    out.middle = rest.substr(0, version_at);
    out.tail = rest.substr(version_at + kMarkerText.size());
  }
  return out;
}

struct FixedAnswers {
  SplicedText tools_read_only = splice_points(Json{{"tools", tool_descriptors(false)}});
  SplicedText tools_read_write = splice_points(Json{{"tools", tool_descriptors(true)}});
  SplicedText resources = splice_points(Json{{"resources", resources_list_result()}});
  SplicedText prompts = splice_points(Json{{"prompts", Json::array()}});
  SplicedText ping = splice_points(Json::object());
  SplicedText initialize = splice_points(initialize_result(Json{{"protocolVersion", kMarker}}));
  // The version most clients ask for, whole.
  std::string default_version = to_compact_text(Json(kDefaultProtocolVersion));
};

const FixedAnswers& fixed_answers() {
  static const FixedAnswers answers;
  return answers;
}

}  // namespace

std::optional<std::string> fixed_answer_text(const ServerContext& ctx, const Json& message, std::string_view id_text) {
  if (!message.is_object()) return std::nullopt;
  const auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string() || !message.contains("id")) return std::nullopt;
  const std::string& method = method_it->get_ref<const std::string&>();
  const FixedAnswers& fixed = fixed_answers();
  const SplicedText* spliced = nullptr;
  if (method == "tools/list") {
    spliced =
        ctx.settings->current_access_mode() == AccessMode::ReadWrite ? &fixed.tools_read_write : &fixed.tools_read_only;
  } else if (method == "resources/list") {
    spliced = &fixed.resources;
  } else if (method == "prompts/list") {
    spliced = &fixed.prompts;
  } else if (method == "ping") {
    spliced = &fixed.ping;
  } else if (method == "initialize") {
    spliced = &fixed.initialize;
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve(spliced->head.size() + id_text.size() + spliced->middle.size() + spliced->tail.size() + 32);
  out += spliced->head;
  out += id_text;
  out += spliced->middle;
  if (spliced == &fixed.initialize) {
    const Json& requested = member_or_null(member_or_null(message, "params"), "protocolVersion");
    out += requested.is_string() ? to_compact_text(requested) : fixed.default_version;
    out += spliced->tail;
  }
  return out;
}

asio::awaitable<std::optional<Json>> dispatch_rpc(ServerContext ctx, Json message) {
  const bool has_id = message.is_object() && message.contains("id");
  if (!message.is_object()) co_return std::nullopt;  // no method, no id: nothing to do
  const std::string method = string_member(message, "method");
  Outcome out = co_await perform(ctx, method, member_or_null(message, "params"));
  if (!has_id || out.kind == Outcome::Nothing) co_return std::nullopt;
  const Json& id = message["id"];
  if (out.kind == Outcome::Success) co_return result_response(id, std::move(out.value));
  co_return rpc_error(id, out.code, out.value.get<std::string>());
}

}  // namespace vostrel::mcp
