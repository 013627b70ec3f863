/*
 * Holds the table of MCP tools and runs them. call_tool finds a tool by name and awaits its
 * handler, which checks the arguments with operation_args into an ordered object. The handler then
 * either forwards an operation to the page through bridge_request or works on disk beneath the
 * configured workspace. File work whose size reaches kMinMcpOffLoopFileWork moves to the
 * application's executor. tool_descriptors turns the same table into the advertised list, cached
 * in two forms: read tools only, or all of them.
 */
#include "mcp/tools.h"

// GCC 12 misreads the coroutine frame allocator of Asio's awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/workspace.h"
#include "common/fs_io.h"
#include "common/utf8.h"
#include "config/context.h"

namespace vostrel::mcp {

namespace asio = boost::asio;

namespace {

// Null when args is not an object or lacks the name, so callers treat both cases the same.
const Json* member(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

// Non-negative integers only: 3 passes, while -1 and 3.0 fail, whichever integer kind the parser
// stored.
bool is_count(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// The same text serves a missing argument and one of the wrong type; a Count rule names 整数, and
// any other rule names 文字列.
std::string missing_text(const ToolParam& p) {
  return "引数 '" + std::string(p.name) + "' (" + (p.rule == ArgRule::Count ? "整数" : "文字列") + ") が必要です";
}

// A file failure's text; a way out of the workspace keeps its refusal text alone.
std::string with_prefix(const char* prefix, const std::string& error) {
  // Example: "読み込み失敗: " is put before a plain error, but the outside-workspace text is answered
  // without it.
  if (error == kOutsideWorkspaceText) return error;
  return prefix + error;
}

// The answer's text member, moved out (it may be a whole document), or the empty text.
std::string take_text_member(Json& data, const char* name) {
  if (data.is_object()) {
    auto it = data.find(name);
    if (it != data.end() && it->is_string()) return std::move(it->get_ref<std::string&>());
  }
  return {};
}

// Precondition: name is a text parameter already checked by operation_args; the string is moved
// out, leaving an empty one behind.
std::string take_text(OrderedJson& args, const char* name) { return std::move(args[name].get_ref<std::string&>()); }

// What a file tool works on: its checked arguments, the workspace, and the
// path beneath it that the arguments name.
struct WorkspaceFile {
  OrderedJson args;
  std::filesystem::path workspace;
  std::filesystem::path accepted;
};

// The workspace is read once, and that same copy both resolves the path and travels with it, so a
// settings change during the request cannot split the two.
Result<WorkspaceFile> workspace_file(const ServerContext& ctx, const Tool& tool, Json& args) {
  auto op_args = operation_args(tool, args);
  if (!op_args) return fail(op_args.error());
  const auto workspace = ctx.settings->current_workspace();
  auto accepted = resolve_workspace_path(workspace, take_text(*op_args, "path"));
  if (!accepted) return fail(accepted.error());
  return WorkspaceFile{std::move(*op_args), *workspace, std::move(*accepted)};
}

// Large file work runs on the shared pool: it would otherwise hold every
// other connection of the loop this request runs on. Small work stays: the
// hop there and back costs more than it.
template <class F>
asio::awaitable<std::invoke_result_t<F>> file_work(const ServerContext& ctx, std::uint64_t bytes, F work) {
  using R = std::invoke_result_t<F>;
  if (bytes < sizes::kMinMcpOffLoopFileWork) co_return work();
  // work is captured by reference, which holds because this coroutine waits until the spawned one
  // finishes. Its result comes back wrapped in an optional and is unwrapped here.
  co_return std::move(*co_await asio::co_spawn(
      ctx.app->executor(), [&work]() -> asio::awaitable<std::optional<R>> { co_return work(); }, asio::use_awaitable));
}

// The size the file has now, as a hint of the work to come; a file that
// cannot be looked at counts as small and fails when it is read.
std::uint64_t size_hint(const std::filesystem::path& accepted) {
  struct stat st;
  // A directory or other non-regular file reports 0, so its work stays on the loop.
  return ::stat(accepted.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The answer data as compact JSON.
asio::awaitable<ToolText> answer_json(const ServerContext& ctx, const Tool& tool, Json args) {
  // Arguments are checked before any page round trip; the page's answer is passed on as compact
  // JSON.
  auto op_args = operation_args(tool, args);
  if (!op_args) co_return fail(op_args.error());
  auto answer = co_await bridge_request(ctx, tool.op, std::move(*op_args));
  if (!answer) co_return fail(answer.error());
  co_return to_compact_text(*answer);
}

// An edit: its fixed success text.
asio::awaitable<ToolText> answer_done(const ServerContext& ctx, const Tool& tool, Json args) {
  auto op_args = operation_args(tool, args);
  if (!op_args) co_return fail(op_args.error());
  auto answer = co_await bridge_request(ctx, tool.op, std::move(*op_args));
  if (!answer) co_return fail(answer.error());
  // The page's answer only signals success; the text comes from the tool's done member.
  co_return std::string(tool.done);
}

asio::awaitable<ToolText> editor_info(const ServerContext&, const Tool&, Json) {
  // Answered by the host alone from fixed values, without a bridge request.
  Json info = {{"name", config::kProductName},
               {"version", config::kVersion},
               {"documentModel", "single"},
               {"supportedLanguages",
                {"text", "javascript", "typescript", "jsx", "tsx", "html", "css", "python", "rust", "json", "markdown",
                 "yaml"}}};
  co_return to_compact_text(info);
}

asio::awaitable<ToolText> document_text(const ServerContext& ctx, const Tool& tool, Json) {
  // Arguments are ignored and an empty object is sent; a missing or non-text member gives an empty
  // document text.
  auto answer = co_await bridge_request(ctx, tool.op, OrderedJson::object());
  if (!answer) co_return fail(answer.error());
  co_return take_text_member(*answer, "text");
}

asio::awaitable<ToolText> replace_all(const ServerContext& ctx, const Tool& tool, Json args) {
  auto op_args = operation_args(tool, args);
  if (!op_args) co_return fail(op_args.error());
  auto answer = co_await bridge_request(ctx, tool.op, std::move(*op_args));
  if (!answer) co_return fail(answer.error());
  std::uint64_t count = 0;
  // A count that is absent or not a non-negative integer reads as 0, so the answer is "0 件置換しました";
  // a count of 3 gives "3 件置換しました".
  if (const Json* c = member(*answer, "count"); c && is_count(*c)) count = c->get<std::uint64_t>();
  co_return std::to_string(count) + " 件置換しました";
}

asio::awaitable<ToolText> read_file(const ServerContext& ctx, const Tool& tool, Json args) {
  auto file = workspace_file(ctx, tool, args);
  if (!file) co_return fail(file.error());
  // The size is taken before the read, as a hint only; a file that grows in between is still read
  // on the side chosen.
  auto text = co_await file_work(ctx, size_hint(file->accepted),
                                 [&] { return read_workspace_file(file->workspace, file->accepted); });
  if (!text) co_return fail(with_prefix("読み込み失敗: ", text.error()));
  co_return std::move(*text);
}

asio::awaitable<ToolText> write_file(const ServerContext& ctx, const Tool& tool, Json args) {
  auto file = workspace_file(ctx, tool, args);
  if (!file) co_return fail(file.error());
  const std::string content = take_text(file->args, "content");
  // The content length decides where the work runs. Parents are created first, and the text of the
  // first failing step, with its prefix, is answered.
  auto written = co_await file_work(ctx, content.size(), [&]() -> Result<void> {
    if (auto r = create_workspace_parents(file->workspace, file->accepted); !r) {
      return fail(with_prefix("ディレクトリ作成失敗: ", r.error()));
    }
    if (auto r = write_workspace_file(file->workspace, file->accepted, content); !r) {
      return fail(with_prefix("書き込み失敗: ", r.error()));
    }
    return {};
  });
  if (!written) co_return fail(written.error());
  co_return "書き込みました: " + path_text(file->accepted);
}

asio::awaitable<ToolText> open_file(const ServerContext& ctx, const Tool& tool, Json args) {
  auto file = workspace_file(ctx, tool, args);
  if (!file) co_return fail(file.error());
  // Read here, beneath the workspace, and handed over with the path: the
  // page never opens by name what a link may have turned into meanwhile.
  auto text = co_await file_work(ctx, size_hint(file->accepted), [&] {
    return read_workspace_file(file->workspace, file->accepted, sizes::kMaxMcpOpenFile);
  });
  if (!text) co_return fail(with_prefix("読み込み失敗: ", text.error()));
  // The reported name is the UTF-8 form with replacement characters, while the page receives the
  // raw bytes through path_to_page_text.
  const std::string sent = path_text(file->accepted);
  OrderedJson send = OrderedJson::object();
  send["path"] = path_to_page_text(file->accepted.native());
  send["text"] = std::move(*text);
  auto opened = co_await bridge_request(ctx, tool.op, std::move(send));
  if (!opened) co_return fail(opened.error());
  co_return "開きました: " + sent;
}

asio::awaitable<ToolText> save_document(const ServerContext& ctx, const Tool& tool, Json) {
  // The current document is asked for first, only to learn its path; a second request then
  // performs the save.
  auto doc = co_await bridge_request(ctx, "get_document", OrderedJson::object());
  if (!doc) co_return fail(doc.error());
  const Json* path = member(*doc, "path");
  // A path that is not text, such as null, is refused before any save is asked for.
  if (!path || !path->is_string()) {
    co_return fail("未保存の新規ドキュメントは MCP からは保存できません（先にファイル名を付けて保存してください）");
  }
  // The page holds a file name that is not UTF-8 in its escaped form.
  const std::string bytes = path_from_page_text(path->get<std::string>());
  const std::string reported = to_valid_utf8(bytes);
  // The path is only checked here and is not sent; the answer reports its UTF-8 form.
  if (auto accepted = resolve_workspace_path(*ctx.settings, bytes); !accepted) co_return fail(accepted.error());
  // The page writes through the host beneath the workspace, which checks
  // the path again as it opens it: a link swapped in after the check above
  // cannot carry the write out, nor can a tab made active meanwhile.
  OrderedJson send = OrderedJson::object();
  send["beneathWorkspace"] = true;
  auto saved = co_await bridge_request(ctx, tool.op, std::move(send));
  if (!saved) co_return fail(saved.error());
  co_return "保存しました: " + reported;
}

// text leaves the rule at ToolParam's default; count sets ArgRule::Count, so a missing, negative
// or non-integer value refuses the call.
ToolParam text(const char* name, const char* description = nullptr) { return {name, "string", description}; }
ToolParam count(const char* name, const char* description = nullptr) {
  return {name, "integer", description, ArgRule::Count};
}

// Built once on first use. Its order is the order of the advertised list and of find_tool's
// search. Tools without op do their work in the host; save_document also sends get_document before
// its own op.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> table = {
      {.name = "get_editor_info",
       .description = "vostrel のバージョン・対応言語などの情報を返す",
       .access = Access::Read,
       .run = editor_info},
      {.name = "get_active_document",
       .description = "編集中ドキュメントのメタ情報と全文を返す",
       .access = Access::Read,
       .op = "get_document",
       .run = answer_json},
      {.name = "read_document",
       .description = "編集中ドキュメントの全文テキストを返す",
       .access = Access::Read,
       .op = "get_document",
       .run = document_text},
      {.name = "get_selection",
       .description = "現在の選択範囲テキストと範囲(from,to)を返す",
       .access = Access::Read,
       .op = "get_selection",
       .run = answer_json},
      {.name = "get_cursor",
       .description = "カーソル位置(行・列)を返す",
       .access = Access::Read,
       .op = "get_cursor",
       .run = answer_json},
      {.name = "search_in_document",
       .description = "ドキュメント内を検索しヒット位置一覧を返す",
       .access = Access::Read,
       .params = {text("query", "検索文字列"),
                  {.name = "regex",
                   .type = "boolean",
                   .description = "正規表現として扱うか",
                   .rule = ArgRule::Flag,
                   .default_value = false}},
       .op = "search",
       .run = answer_json},
      {.name = "read_file",
       .description = "許可ワークスペース内のファイルをディスクから読む",
       .access = Access::Read,
       .params = {text("path", "ファイルパス")},
       .run = read_file},
      {.name = "insert_text",
       .description = "指定位置(既定はカーソル位置)にテキストを挿入する",
       .access = Access::Write,
       .params = {text("text"),
                  {.name = "at",
                   .type = "integer",
                   .description = "挿入位置(文字オフセット)。省略時はカーソル位置",
                   .rule = ArgRule::AsGiven}},
       .op = "insert_text",
       .done = "挿入しました",
       .run = answer_done},
      {.name = "replace_selection",
       .description = "現在の選択範囲を指定テキストで置換する",
       .access = Access::Write,
       .params = {text("text")},
       .op = "replace_selection",
       .done = "選択範囲を置換しました",
       .run = answer_done},
      {.name = "replace_range",
       .description = "指定した文字オフセット範囲[from,to)を置換する",
       .access = Access::Write,
       .params = {count("from"), count("to"), text("text")},
       .op = "replace_range",
       .done = "範囲を置換しました",
       .run = answer_done},
      {.name = "set_document_content",
       .description = "ドキュメント全体を指定テキストで置き換える",
       .access = Access::Write,
       .params = {text("text")},
       .op = "set_content",
       .done = "ドキュメント全体を置き換えました",
       .run = answer_done},
      {.name = "replace_all",
       .description = "検索置換(全置換)を実行し置換件数を返す",
       .access = Access::Write,
       .params = {text("query"),
                  text("replacement"),
                  {.name = "regex", .type = "boolean", .rule = ArgRule::Flag, .default_value = false}},
       .op = "replace_all",
       .run = replace_all},
      {.name = "set_cursor",
       .description = "カーソルを指定した行・列へ移動する",
       .access = Access::Write,
       .params = {count("line", "1 始まりの行番号"),
                  {.name = "col",
                   .type = "integer",
                   .description = "1 始まりの列番号",
                   .rule = ArgRule::CountOrDefault,
                   .default_value = 1}},
       .op = "set_cursor",
       .done = "カーソルを移動しました",
       .run = answer_done},
      {.name = "save_document",
       .description = "編集中ドキュメントをディスクへ保存する(ワークスペース内のみ)",
       .access = Access::Write,
       .op = "save",
       .run = save_document},
      {.name = "open_file",
       .description = "許可ワークスペース内のファイルを vostrel で開く",
       .access = Access::Write,
       .params = {text("path")},
       .op = "open_file",
       .run = open_file},
      {.name = "write_file",
       .description = "許可ワークスペース内のパスへディスク書き込みする",
       .access = Access::Write,
       .params = {text("path"), text("content")},
       .run = write_file},
  };
  return table;
}

// Example: search_in_document gives properties query and regex, and regex carries "default": false
// because false is not null. Which names are required is decided by ToolParam::required.
Json descriptor(const Tool& tool) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const ToolParam& p : tool.params) {
    Json prop = {{"type", p.type}};
    if (p.description) prop["description"] = p.description;
    if (!p.default_value.is_null()) prop["default"] = p.default_value;
    properties[p.name] = std::move(prop);
    if (p.required()) required.push_back(p.name);
  }
  return Json{{"name", tool.name},
              {"description", tool.description},
              {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}}}};
}

Json descriptors(bool include_write_tools) {
  Json list = Json::array();
  for (const Tool& t : tools()) {
    // Without write tools, only Access::Read entries remain.
    if (include_write_tools || t.access == Access::Read) list.push_back(descriptor(t));
  }
  return list;
}

}  // namespace

std::span<const Tool> tool_table() { return tools(); }

// Linear search by exact name; null for an unknown one.
const Tool* find_tool(std::string_view name) {
  for (const Tool& t : tools()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

const Json& tool_descriptors(bool include_write_tools) {
  // Both lists are built on the first call and reused afterwards, since the table does not change
  // once made.
  static const Json read_only = descriptors(false);
  static const Json read_write = descriptors(true);
  return include_write_tools ? read_write : read_only;
}

bool is_write_tool(std::string_view name) {
  const Tool* t = find_tool(name);
  // An unknown name counts as not a write tool.
  return t && t->access == Access::Write;
}

// Builds the operation's arguments in the tool's parameter order, moving strings out of args,
// which is why args is not const. The first missing or ill-typed required argument fails the whole
// call.
Result<OrderedJson> operation_args(const Tool& tool, Json& args) {
  OrderedJson out = OrderedJson::object();
  for (const ToolParam& p : tool.params) {
    // const_cast lets the found member be moved from; args itself is non-const here.
    Json* v = args.is_object() ? const_cast<Json*>(member(args, p.name)) : nullptr;
    switch (p.rule) {
      case ArgRule::Text:
        if (!v || !v->is_string()) return fail(missing_text(p));
        out[p.name] = std::move(v->get_ref<std::string&>());
        break;
      case ArgRule::Count:
        if (!v || !is_count(*v)) return fail(missing_text(p));
        out[p.name] = v->get<std::uint64_t>();
        break;
      // Anything but boolean true gives false, including the text "true" or an absent member.
      case ArgRule::Flag: out[p.name] = v && v->is_boolean() && v->get<bool>(); break;
      case ArgRule::AsGiven:
        // Passed on with whatever JSON type was given, and left out when absent, as for
        // insert_text's at.
        if (v) out[p.name] = OrderedJson(std::move(*v));
        break;
      case ArgRule::CountOrDefault:
        // Example: set_cursor's col, when missing or -2, becomes the default 1; 5 stays 5.
        out[p.name] = v && is_count(*v) ? OrderedJson(v->get<std::uint64_t>()) : OrderedJson(p.default_value);
        break;
    }
  }
  return out;
}

// ctx is taken by value, so the coroutine frame keeps its own copy across suspensions. An unknown
// name fails with "未知のツール: " followed by the name.
asio::awaitable<ToolText> call_tool(ServerContext ctx, std::string name, Json args) {
  const Tool* tool = find_tool(name);
  if (!tool) co_return fail("未知のツール: " + name);
  co_return co_await tool->run(ctx, *tool, std::move(args));
}

}  // namespace vostrel::mcp
