#include "mcp/tools.h"

// GCC 12 misreads the coroutine frame allocator of Asio's awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>

#include "mcp/workspace.h"
#include "common/fs_io.h"
#include "common/utf8.h"
#include "config/context.h"

namespace vostrel::mcp {

namespace asio = boost::asio;

namespace {

constexpr std::array<const char*, 9> kWriteTools = {"insert_text",          "replace_selection", "replace_range",
                                                    "set_document_content", "replace_all",       "set_cursor",
                                                    "save_document",        "open_file",         "write_file"};

Json prop(const char* type, const char* description = nullptr) {
  Json p = {{"type", type}};
  if (description) p["description"] = description;
  return p;
}

Json with_default(Json p, Json value) {
  p["default"] = std::move(value);
  return p;
}

Json read_tools() {
  Json list = Json::array();
  list.push_back(
      tool_descriptor("get_editor_info", "vostrel のバージョン・対応言語などの情報を返す", Json::object(), {}));
  list.push_back(
      tool_descriptor("get_active_document", "編集中ドキュメントのメタ情報と全文を返す", Json::object(), {}));
  list.push_back(tool_descriptor("read_document", "編集中ドキュメントの全文テキストを返す", Json::object(), {}));
  list.push_back(tool_descriptor("get_selection", "現在の選択範囲テキストと範囲(from,to)を返す", Json::object(), {}));
  list.push_back(tool_descriptor("get_cursor", "カーソル位置(行・列)を返す", Json::object(), {}));
  list.push_back(tool_descriptor("search_in_document", "ドキュメント内を検索しヒット位置一覧を返す",
                                 {{"query", prop("string", "検索文字列")},
                                  {"regex", with_default(prop("boolean", "正規表現として扱うか"), false)}},
                                 {"query"}));
  list.push_back(tool_descriptor("read_file", "許可ワークスペース内のファイルをディスクから読む",
                                 {{"path", prop("string", "ファイルパス")}}, {"path"}));
  return list;
}

Json write_tools() {
  Json list = Json::array();
  list.push_back(tool_descriptor(
      "insert_text", "指定位置(既定はカーソル位置)にテキストを挿入する",
      {{"text", prop("string")}, {"at", prop("integer", "挿入位置(文字オフセット)。省略時はカーソル位置")}}, {"text"}));
  list.push_back(tool_descriptor("replace_selection", "現在の選択範囲を指定テキストで置換する",
                                 {{"text", prop("string")}}, {"text"}));
  list.push_back(tool_descriptor("replace_range", "指定した文字オフセット範囲[from,to)を置換する",
                                 {{"from", prop("integer")}, {"to", prop("integer")}, {"text", prop("string")}},
                                 {"from", "to", "text"}));
  list.push_back(tool_descriptor("set_document_content", "ドキュメント全体を指定テキストで置き換える",
                                 {{"text", prop("string")}}, {"text"}));
  list.push_back(tool_descriptor(
      "replace_all", "検索置換(全置換)を実行し置換件数を返す",
      {{"query", prop("string")}, {"replacement", prop("string")}, {"regex", with_default(prop("boolean"), false)}},
      {"query", "replacement"}));
  list.push_back(tool_descriptor(
      "set_cursor", "カーソルを指定した行・列へ移動する",
      {{"line", prop("integer", "1 始まりの行番号")}, {"col", with_default(prop("integer", "1 始まりの列番号"), 1)}},
      {"line"}));
  list.push_back(tool_descriptor("save_document", "編集中ドキュメントをディスクへ保存する(ワークスペース内のみ)",
                                 Json::object(), {}));
  list.push_back(tool_descriptor("open_file", "許可ワークスペース内のファイルを vostrel で開く",
                                 {{"path", prop("string")}}, {"path"}));
  list.push_back(tool_descriptor("write_file", "許可ワークスペース内のパスへディスク書き込みする",
                                 {{"path", prop("string")}, {"content", prop("string")}}, {"path", "content"}));
  return list;
}

const Json* member(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

bool flag(const Json& args, std::string_view name) {
  const Json* v = member(args, name);
  return v && v->is_boolean() && v->get<bool>();
}

// A file failure's text; a way out of the workspace keeps its refusal text alone.
std::string with_prefix(const char* prefix, const std::string& error) {
  if (error == kOutsideWorkspaceText) return error;
  return prefix + error;
}

// The answer's text member, or the empty text.
std::string text_member(const Json& data, const char* name) {
  if (data.is_object()) {
    auto it = data.find(name);
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

asio::awaitable<ToolText> bridge_text(const ServerContext& ctx, const char* op, Json args) {
  auto answer = co_await bridge_request(ctx, op, std::move(args));
  if (!answer) co_return fail(answer.error());
  co_return to_compact_text(*answer);
}

asio::awaitable<ToolText> bridge_done(const ServerContext& ctx, const char* op, Json args, const char* done) {
  auto answer = co_await bridge_request(ctx, op, std::move(args));
  if (!answer) co_return fail(answer.error());
  co_return std::string(done);
}

}  // namespace

Json tool_descriptor(std::string_view name, std::string_view description, Json properties,
                     std::initializer_list<const char*> required) {
  Json req = Json::array();
  for (const char* r : required) req.push_back(r);
  if (properties.is_null()) properties = Json::object();
  return Json{{"name", name},
              {"description", description},
              {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", req}}}};
}

Json tool_descriptors(bool include_write_tools) {
  // Built once: every tools/list asks for one of these two lists.
  static const Json read_only = read_tools();
  static const Json read_write = [] {
    Json list = read_tools();
    for (auto& t : write_tools()) list.push_back(std::move(t));
    return list;
  }();
  return include_write_tools ? read_write : read_only;
}

bool is_write_tool(std::string_view name) {
  for (const char* w : kWriteTools) {
    if (name == w) return true;
  }
  return false;
}

Result<std::string> require_string_arg(const Json& args, std::string_view name) {
  const Json* v = member(args, name);
  if (!v || !v->is_string()) return fail("引数 '" + std::string(name) + "' (文字列) が必要です");
  return v->get<std::string>();
}

Result<std::uint64_t> require_integer_arg(const Json& args, std::string_view name) {
  const Json* v = member(args, name);
  if (!v || !is_non_negative_integer(*v)) return fail("引数 '" + std::string(name) + "' (整数) が必要です");
  return v->get<std::uint64_t>();
}

asio::awaitable<ToolText> call_tool(ServerContext ctx, std::string name, Json args) {
  if (name == "get_editor_info") {
    Json info = {{"name", config::kProductName},
                 {"version", config::kVersion},
                 {"documentModel", "single"},
                 {"supportedLanguages",
                  {"text", "javascript", "typescript", "jsx", "tsx", "html", "css", "python", "rust", "json",
                   "markdown", "yaml"}}};
    co_return to_compact_text(info);
  }
  if (name == "get_active_document") co_return co_await bridge_text(ctx, "get_document", Json::object());
  if (name == "read_document") {
    auto answer = co_await bridge_request(ctx, "get_document", Json::object());
    if (!answer) co_return fail(answer.error());
    co_return text_member(*answer, "text");
  }
  if (name == "get_selection") co_return co_await bridge_text(ctx, "get_selection", Json::object());
  if (name == "get_cursor") co_return co_await bridge_text(ctx, "get_cursor", Json::object());
  if (name == "search_in_document") {
    auto query = require_string_arg(args, "query");
    if (!query) co_return fail(query.error());
    Json op_args = {{"query", *query}, {"regex", flag(args, "regex")}};
    co_return co_await bridge_text(ctx, "search", std::move(op_args));
  }
  if (name == "read_file") {
    auto path = require_string_arg(args, "path");
    if (!path) co_return fail(path.error());
    const auto workspace = ctx.settings->current_workspace();
    auto accepted = resolve_workspace_path(workspace, *path);
    if (!accepted) co_return fail(accepted.error());
    auto text = read_workspace_file(*workspace, *accepted);
    if (!text) co_return fail(with_prefix("読み込み失敗: ", text.error()));
    co_return std::move(*text);
  }
  if (name == "insert_text") {
    auto text = require_string_arg(args, "text");
    if (!text) co_return fail(text.error());
    Json op_args = {{"text", *text}};
    if (const Json* at = member(args, "at")) op_args["at"] = *at;
    co_return co_await bridge_done(ctx, "insert_text", std::move(op_args), "挿入しました");
  }
  if (name == "replace_selection") {
    auto text = require_string_arg(args, "text");
    if (!text) co_return fail(text.error());
    Json op_args = {{"text", *text}};
    co_return co_await bridge_done(ctx, "replace_selection", std::move(op_args), "選択範囲を置換しました");
  }
  if (name == "replace_range") {
    auto from = require_integer_arg(args, "from");
    if (!from) co_return fail(from.error());
    auto to = require_integer_arg(args, "to");
    if (!to) co_return fail(to.error());
    auto text = require_string_arg(args, "text");
    if (!text) co_return fail(text.error());
    Json op_args = {{"from", *from}, {"to", *to}, {"text", *text}};
    co_return co_await bridge_done(ctx, "replace_range", std::move(op_args), "範囲を置換しました");
  }
  if (name == "set_document_content") {
    auto text = require_string_arg(args, "text");
    if (!text) co_return fail(text.error());
    Json op_args = {{"text", *text}};
    co_return co_await bridge_done(ctx, "set_content", std::move(op_args), "ドキュメント全体を置き換えました");
  }
  if (name == "replace_all") {
    auto query = require_string_arg(args, "query");
    if (!query) co_return fail(query.error());
    auto replacement = require_string_arg(args, "replacement");
    if (!replacement) co_return fail(replacement.error());
    Json op_args = {{"query", *query}, {"replacement", *replacement}, {"regex", flag(args, "regex")}};
    auto answer = co_await bridge_request(ctx, "replace_all", std::move(op_args));
    if (!answer) co_return fail(answer.error());
    std::uint64_t count = 0;
    if (const Json* c = member(*answer, "count"); c && is_non_negative_integer(*c)) count = c->get<std::uint64_t>();
    co_return std::to_string(count) + " 件置換しました";
  }
  if (name == "set_cursor") {
    auto line = require_integer_arg(args, "line");
    if (!line) co_return fail(line.error());
    std::uint64_t col = 1;
    if (const Json* c = member(args, "col"); c && is_non_negative_integer(*c)) col = c->get<std::uint64_t>();
    Json op_args = {{"line", *line}, {"col", col}};
    co_return co_await bridge_done(ctx, "set_cursor", std::move(op_args), "カーソルを移動しました");
  }
  if (name == "save_document") {
    auto doc = co_await bridge_request(ctx, "get_document", Json::object());
    if (!doc) co_return fail(doc.error());
    const Json* path = member(*doc, "path");
    if (!path || !path->is_string()) {
      co_return fail("未保存の新規ドキュメントは MCP からは保存できません（先にファイル名を付けて保存してください）");
    }
    // The page holds a file name that is not UTF-8 in its escaped form.
    const std::string bytes = path_from_page_text(path->get<std::string>());
    const std::string reported = to_valid_utf8(bytes);
    if (auto accepted = resolve_workspace_path(*ctx.settings, bytes); !accepted) {
      co_return fail(accepted.error());
    }
    // The page writes through the host beneath the workspace, which checks
    // the path again as it opens it: a link swapped in after the check above
    // cannot carry the write out, nor can a tab made active meanwhile.
    Json save_args = Json::object();
    save_args["beneathWorkspace"] = true;
    auto saved = co_await bridge_request(ctx, "save", std::move(save_args));
    if (!saved) co_return fail(saved.error());
    co_return "保存しました: " + reported;
  }
  if (name == "open_file") {
    auto path = require_string_arg(args, "path");
    if (!path) co_return fail(path.error());
    const auto workspace = ctx.settings->current_workspace();
    auto accepted = resolve_workspace_path(workspace, *path);
    if (!accepted) co_return fail(accepted.error());
    // Read here, beneath the workspace, and handed over with the path: the
    // page never opens by name what a link may have turned into meanwhile.
    auto text = read_workspace_file(*workspace, *accepted, sizes::kMcpOpenFileMost);
    if (!text) co_return fail(with_prefix("読み込み失敗: ", text.error()));
    const std::string sent = path_text(*accepted);
    Json op_args = {{"path", path_to_page_text(accepted->native())}, {"text", std::move(*text)}};
    auto opened = co_await bridge_request(ctx, "open_file", std::move(op_args));
    if (!opened) co_return fail(opened.error());
    co_return "開きました: " + sent;
  }
  if (name == "write_file") {
    auto path = require_string_arg(args, "path");
    if (!path) co_return fail(path.error());
    auto content = require_string_arg(args, "content");
    if (!content) co_return fail(content.error());
    const auto workspace = ctx.settings->current_workspace();
    auto accepted = resolve_workspace_path(workspace, *path);
    if (!accepted) co_return fail(accepted.error());
    if (auto r = create_workspace_parents(*workspace, *accepted); !r) {
      co_return fail(with_prefix("ディレクトリ作成失敗: ", r.error()));
    }
    if (auto r = write_workspace_file(*workspace, *accepted, *content); !r) {
      co_return fail(with_prefix("書き込み失敗: ", r.error()));
    }
    co_return "書き込みました: " + path_text(*accepted);
  }
  co_return fail("未知のツール: " + name);
}

}  // namespace vostrel::mcp
