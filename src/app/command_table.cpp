/*
 * Routes a call from the page by name to a row of the static command table, checks its arguments
 * against the row's specs, and runs the body in one of three places. invoke finds the row; for
 * Worker rows, arguments are taken and the body run inside a task posted to the workers. Other
 * rows take arguments at once: Inline bodies run before invoke returns, Ordered ones are posted to
 * a strand. run_body first offers the call to the StartReads read-ahead and turns a thrown
 * exception into a failed reply, so each accepted call is answered through its Reply.
 */
#include "app/command_table.h"

#include <limits>
#include <utility>

#include <boost/asio/post.hpp>

#include "appearance/fonts.h"
#include "appearance/settings.h"
#include "appearance/themes.h"
#include "common/utf8.h"
#include "documents/drafts.h"
#include "documents/files.h"
#include "documents/session.h"
#include "mcp/commands.h"
#include "mcp/state.h"
#include "mcp/workspace.h"

namespace vostrel::app {
namespace {

// Builds the one error shape every refusal uses, e.g. ("save_session", "session", "x") gives
// "invalid args `session` for command `save_session`: x".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Kind words for error texts: signed and unsigned integers both read "integer", arrays "sequence"
// and objects "map".
const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::number_integer: return "integer";
    case Json::value_t::number_unsigned: return "integer";
    default: return "value";
  }
}

// Strings are shown quoted by dump, and numbers and booleans with their value in backticks (e.g.
// integer `-3`). Arrays, objects and null give only their kind, so a large value is never copied
// into the message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::boolean: return std::string(type_name(v)) + " `" + v.dump() + "`";
    default: return type_name(v);
  }
}

}  // namespace

// When args is not an object, every key counts as absent. An absent key gives null for the two
// optional types and a missing-key failure for all others.
Result<Json> take_argument(const Json& args, const ArgSpec& spec, std::string_view command) {
  const bool present = args.is_object() && args.contains(spec.key);
  const bool optional = spec.type == ArgType::OptionalTextOrNull || spec.type == ArgType::OptionalAny;
  if (!present) {
    if (optional) return Json(nullptr);
    return fail(
        invalid_args(command, spec.key, "command " + std::string(command) + " missing required key " + spec.key));
  }
  // at cannot throw here: presence was checked above.
  const Json& v = args.at(spec.key);
  // Shared "invalid type" refusal that names what was found and what the spec expects.
  auto refuse = [&](std::string expected) {
    return fail(invalid_args(command, spec.key, "invalid type: " + describe(v) + ", expected " + expected));
  };
  switch (spec.type) {
    case ArgType::Text:
      if (!v.is_string()) return refuse("a string");
      return v;
    case ArgType::OptionalTextOrNull:
      if (!v.is_string() && !v.is_null()) return refuse("a string or null");
      return v;
    case ArgType::Bool:
      if (!v.is_boolean()) return refuse("a boolean");
      return v;
    case ArgType::Port:
    case ArgType::U64: {
      const char* expected = spec.type == ArgType::Port ? "u16" : "u64";
      // Integers only: a fraction or an exponent makes the value a float.
      if (!v.is_number_integer()) return refuse(expected);
      // Both signed and unsigned JSON integers pass is_number_integer; only a signed one can be
      // negative, e.g. -1 gives "invalid value: integer `-1`, expected u64".
      if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
        return fail(invalid_args(command, spec.key, "invalid value: integer `" + v.dump() + "`, expected " + expected));
      }
      // Reached only with a non-negative integer, so the unsigned read is exact; 65535 passes and
      // 65536 is refused.
      if (spec.type == ArgType::Port && v.get<std::uint64_t>() > 65535) {
        return fail(invalid_args(command, spec.key, "invalid value: integer `" + v.dump() + "`, expected u16"));
      }
      return v;
    }
    case ArgType::OptionalAny: return v;
    case ArgType::AccessMode: {
      // Also the one-member object form {"readOnly": null}; the body gets the name.
      if (auto mode = mcp::access_mode_from_json(v)) return Json(mcp::access_mode_name(*mode));
      // A string that names no access mode gets its own message; every other type falls to the
      // generic refusal.
      if (v.is_string()) {
        return fail(invalid_args(command, spec.key,
                                 "unknown variant `" + v.get<std::string>() + "`, expected `readOnly` or `readWrite`"));
      }
      return refuse("a string or a map");
    }
    case ArgType::Record:
      // A Record row with no check accepts any value unchanged.
      if (spec.check) {
        if (auto reason = spec.check(v)) return fail(invalid_args(command, spec.key, *reason));
      }
      return v;
  }
  // Reached only when spec.type holds a value outside the enumerators handled above.
  return refuse("a value");
}

// Built once on first call and kept for the program's life, so the references to rows that
// invoke's posted tasks capture stay valid after it returns. The order of a row's args is the
// index each value has in Args.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      // Off the main thread: a large file would stall the window while it is read.
      // stamp: true answers the content stamp beside the text, for write_draft_from_file.
      {.name = "read_file",
       .args = {{"path", ArgType::Text}, {"explain", ArgType::OptionalAny}, {"stamp", ArgType::OptionalAny}},
       .body = [](Args a, Host&) { return documents::read_file_command(a[0], a[1], a[2]); },
       .run_on = RunOn::Worker},
      // beneathWorkspace: a save an MCP client asked for, kept inside its workspace.
      // createOnly: written only where no file is yet. stamp: true answers the content stamp of what was written.
      {.name = "write_file",
       .args = {{"path", ArgType::Text},
                {"content", ArgType::Text},
                {"beneathWorkspace", ArgType::OptionalAny},
                {"createOnly", ArgType::OptionalAny},
                {"stamp", ArgType::OptionalAny}},
       .body = [](Args a, Host& h) -> Result<Json> {
         // Only an exact true for beneathWorkspace takes the workspace path; absent (null), false
         // or any other value goes to the plain write, which alone receives createOnly and stamp.
         if (a[2] != Json(true)) return documents::write_file_command(a[0], a[1], a[3], a[4]);
         // Without MCP state there is no workspace to write beneath, so the call is refused.
         if (!h.mcp) return fail(mcp::kNoWorkspaceText);
         // get_ref cannot fail: both values passed the Text check. This path answers null and
         // ignores createOnly and stamp.
         auto r = mcp::write_document_beneath(h.mcp->settings->current_workspace(),
                                              path_from_page_text(a[0].get_ref<const std::string&>()),
                                              a[1].get_ref<const std::string&>());
         if (!r) return fail(r.error());
         return Json(nullptr);
       }},
      // most: drafts above this many bytes are left for after the first frame.
      // journal: true answers where the draft's journal goes on beside the text.
      {.name = "read_draft",
       .args = {{"id", ArgType::Text},
                {"explain", ArgType::OptionalAny},
                {"most", ArgType::OptionalAny},
                {"journal", ArgType::OptionalAny}},
       .body = [](Args a,
                  Host& h) { return documents::read_draft_command(h.app->config_dir(), a[0], a[1], a[2], a[3]); },
       .run_on = RunOn::Ordered},
      // journal: true starts a journal beside the draft, answering where append_draft goes on.
      {.name = "write_draft",
       .args = {{"id", ArgType::Text}, {"content", ArgType::Text}, {"journal", ArgType::OptionalAny}},
       .body = [](Args a, Host& h) { return documents::write_draft_command(h.app->config_dir(), a[0], a[1], a[2]); },
       .run_on = RunOn::Ordered},
      // A draft made from the file a tab read, with a journal for the edits since.
      {.name = "write_draft_from_file",
       .args = {{"id", ArgType::Text}, {"path", ArgType::Text}, {"stamp", ArgType::Text}, {"length", ArgType::U64}},
       .body =
           [](Args a, Host& h) {
             return documents::write_draft_from_file_command(h.app->config_dir(), a[0], a[1], a[2], a[3]);
           },
       .run_on = RunOn::Ordered},
      // The edits since the draft's last write, appended to its journal.
      {.name = "append_draft",
       .args = {{"id", ArgType::Text},
                {"at", ArgType::U64},
                {"before", ArgType::U64},
                {"after", ArgType::U64},
                {.key = "changes", .type = ArgType::Record, .check = documents::check_changes_argument}},
       .body =
           [](Args a, Host& h) {
             // The changes record at a[4] has already passed check_changes_argument before the
             // body is called.
             return documents::append_draft_command(h.app->config_dir(), a[0], a[1], a[2], a[3], a[4]);
           },
       .run_on = RunOn::Ordered},
      {.name = "delete_draft",
       .args = {{"id", ArgType::Text}},
       .body = [](Args a, Host& h) { return documents::delete_draft_command(h.app->config_dir(), a[0]); },
       .run_on = RunOn::Ordered},
      {.name = "list_draft_ids",
       .body = [](Args, Host& h) { return documents::list_draft_ids_command(h.app->config_dir()); },
       .run_on = RunOn::Ordered},
      {.name = "load_session",
       .body = [](Args, Host& h) { return documents::load_session_command(h.app->config_dir()); }},
      {.name = "save_session",
       .args = {{.key = "session", .type = ArgType::Record, .check = documents::check_session_argument}},
       .body = [](Args a, Host& h) { return documents::save_session_command(h.app->config_dir(), a[0]); },
       .run_on = RunOn::Ordered},
      {.name = "get_settings",
       .body = [](Args, Host& h) { return appearance::get_settings_command(h.app->config_dir()); }},
      {.name = "save_settings",
       .args = {{.key = "settings", .type = ArgType::Record, .check = appearance::check_settings_argument}},
       .body = [](Args a, Host& h) { return appearance::save_settings_command(h.app->config_dir(), a[0]); }},
      {.name = "get_config_dir",
       .body = [](Args, Host& h) { return appearance::get_config_dir_command(h.app->config_dir()); }},
      {.name = "list_custom_themes",
       .body = [](Args, Host& h) { return appearance::list_custom_themes_command(h.app->config_dir()); }},
      {.name = "load_custom_theme",
       .args = {{"filename", ArgType::Text}},
       .body = [](Args a, Host& h) { return appearance::load_custom_theme_command(h.app->config_dir(), a[0]); }},
      {.name = "save_custom_theme",
       .args = {{"filename", ArgType::Text}, {"content", ArgType::Text}},
       .body = [](Args a, Host& h) { return appearance::save_custom_theme_command(h.app->config_dir(), a[0], a[1]); }},
      {.name = "delete_custom_theme",
       .args = {{"filename", ArgType::Text}},
       .body = [](Args a, Host& h) { return appearance::delete_custom_theme_command(h.app->config_dir(), a[0]); }},
      {.name = "list_system_fonts", .body = [](Args, Host&) { return appearance::list_system_fonts_command(); }},
      {.name = "mcp_get_config", .body = [](Args, Host& h) { return mcp::mcp_get_config(*h.mcp); }},
      {.name = "mcp_start",
       .body = [](Args, Host& h) { return mcp::mcp_start(*h.mcp, *h.app); },
       .run_on = RunOn::Worker},
      {.name = "mcp_stop", .body = [](Args, Host& h) { return mcp::mcp_stop(*h.mcp); }},
      {.name = "mcp_set_port",
       .args = {{"port", ArgType::Port}},
       .body = [](Args a, Host& h) { return mcp::mcp_set_port(*h.mcp, *h.app, a[0].get<std::uint16_t>()); },
       .run_on = RunOn::Worker},
      {.name = "mcp_set_workspace",
       .args = {{"path", ArgType::OptionalTextOrNull}},
       .body = [](Args a, Host& h) { return mcp::mcp_set_workspace(*h.mcp, *h.app, a[0]); }},
      {.name = "mcp_set_access_mode",
       .args = {{"mode", ArgType::AccessMode}},
       .body = [](Args a,
                  Host& h) { return mcp::mcp_set_access_mode(*h.mcp, *h.app, *mcp::access_mode_from_json(a[0])); }},
      {.name = "mcp_set_auto_start",
       .args = {{"autoStart", ArgType::Bool}},
       .body = [](Args a, Host& h) { return mcp::mcp_set_auto_start(*h.mcp, *h.app, a[0].get<bool>()); }},
      {.name = "mcp_regenerate_token", .body = [](Args, Host& h) { return mcp::mcp_regenerate_token(*h.mcp, *h.app); }},
      {.name = "mcp_bridge_respond",
       .args = {{"id", ArgType::U64},
                {"ok", ArgType::Bool},
                {"data", ArgType::OptionalAny},
                {"error", ArgType::OptionalTextOrNull}},
       .body =
           [](Args a, Host& h) {
             // The data value can be moved on because Args views the vector this call owns.
             return mcp::mcp_bridge_respond(*h.mcp, a[0].get<std::uint64_t>(), a[1].get<bool>(), std::move(a[2]), a[3]);
           }},
  };
  return table;
}

namespace {

// As take_argument, but a text or free value is moved out of the arguments
// rather than copied: it may be a whole document.
Result<Json> take_argument_out(Json& args, const ArgSpec& spec, std::string_view command) {
  // A value is moved only when it already has the accepted type: a string for the text types,
  // anything for OptionalAny. Absent keys, null for OptionalTextOrNull and wrong types go through
  // take_argument for the default or the error.
  const bool movable =
      spec.type == ArgType::Text || spec.type == ArgType::OptionalTextOrNull || spec.type == ArgType::OptionalAny;
  if (movable && args.is_object()) {
    auto it = args.find(spec.key);
    // The moved-from value stays under its key; each later spec reads a different key.
    if (it != args.end() && (it->is_string() || spec.type == ArgType::OptionalAny)) return std::move(*it);
  }
  // as_const picks the checking overload, which copies rather than moves.
  return take_argument(std::as_const(args), spec, command);
}

// Stops at the first refused argument and replies with its error. nullopt tells the caller the
// call is already answered and the body must not run.
std::optional<std::vector<Json>> take_arguments(const Command& cmd, Json& args, const Reply& reply) {
  std::vector<Json> taken;
  taken.reserve(cmd.args.size());
  for (const auto& spec : cmd.args) {
    auto v = take_argument_out(args, spec, cmd.name);
    if (!v) {
      reply(fail(v.error()));
      return std::nullopt;
    }
    taken.push_back(std::move(*v));
  }
  return taken;
}

void run_body(const Command& cmd, std::vector<Json>& taken, const Reply& reply, Host& host, StartReads* ahead) {
  // A worker may wait for a read still under way; the main thread never does.
  if (ahead) {
    // Non-Inline calls may block until a matching read-ahead finishes; an answer found there
    // replaces the body entirely.
    if (auto answer = ahead->take(cmd.name, taken, cmd.run_on != RunOn::Inline)) {
      reply(std::move(*answer));
      return;
    }
  }
  // Args views taken, so the body can move values out of the vector the caller owns.
  try {
    reply(cmd.body(Args(taken), host));
  } catch (const std::exception& e) {
    // A body is not meant to throw; answer rather than leave the page waiting.
    reply(fail(e.what()));
  }
}

}  // namespace

// The strand over the worker executor runs posted Ordered tasks one at a time, in the order they
// were posted.
CommandRouter::CommandRouter(boost::asio::any_io_executor workers)
    : workers_(workers), ordered_(boost::asio::make_strand(std::move(workers))) {}

// The copy of workers goes to the delegated constructor first, so moving it into StartReads
// afterwards leaves the router's executors intact.
CommandRouter::CommandRouter(boost::asio::any_io_executor workers, Result<std::filesystem::path> config_dir)
    : CommandRouter(workers) {
  start_reads_ = std::make_shared<StartReads>(std::move(config_dir), std::move(workers));
}

// Linear search by name over the table; the first matching row wins.
bool CommandRouter::invoke(std::string_view name, Json args, Reply reply, Host host) {
  for (const auto& cmd : command_table()) {
    if (name != cmd.name) continue;
    if (cmd.run_on == RunOn::Worker) {
      // The arguments are taken there too: nothing of the call holds the main thread.
      boost::asio::post(workers_,
                        [&cmd, args = std::move(args), reply = std::move(reply), host, ahead = start_reads_]() mutable {
                          // Taken on the worker as well, so a large argument is neither moved nor
                          // checked on the calling thread.
                          if (auto taken = take_arguments(cmd, args, reply))
                            run_body(cmd, *taken, reply, host, ahead.get());
                        });
      return true;
    }
    // A refusal was already sent by take_arguments, so invoke still reports the name as handled.
    auto taken = take_arguments(cmd, args, reply);
    if (!taken) return true;
    if (cmd.run_on == RunOn::Inline) {
      run_body(cmd, *taken, reply, host, start_reads_.get());
    } else {
      // The checked arguments move into the task; host holds two pointers and is copied.
      boost::asio::post(ordered_, [&cmd, taken = std::move(*taken), reply = std::move(reply), host,
                                   ahead = start_reads_]() mutable { run_body(cmd, taken, reply, host, ahead.get()); });
    }
    return true;
  }
  // Unknown name: reply is never called here, and the caller must answer it some other way.
  return false;
}

}  // namespace vostrel::app
