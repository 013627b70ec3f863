/*
 * Tests the command router built from `command_table()`: exact name matching, which commands
 * answer during `invoke` and which are handed to the io_context, the `write_file` flags,
 * `read_file` on the runtime, the ordered draft and session commands, and the argument rules of
 * `take_argument`. `FakeApp` is the `AppHandle` every router call is given; it owns the io_context
 * whose executor the router posts deferred work to. A test calls `router.invoke` with a callback
 * that stores the answer; when the answer is deferred, the test then runs the io_context, on this
 * thread or on others, before checking it. `call` is the shortcut for commands that answer at
 * once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "app/command_table.h"
#include "common/test_support.h"
#include "mcp/state.h"
#include "mcp/workspace.h"

namespace vostrel::app {
namespace {

// `config_dir` reads the mutable `dir` field, so a test can clear it to make the lookup fail;
// `emit` drops every event and reports success.
class FakeApp : public AppHandle {
 public:
  Result<std::filesystem::path> config_dir() const override {
    if (dir.empty()) return fail("unknown path");
    return std::filesystem::path(dir);
  }
  Result<void> emit(std::string_view, const OrderedJson&) override { return {}; }
  boost::asio::any_io_executor executor() override { return io.get_executor(); }
  std::string dir = "/tmp/cfg/com.vostrel.app";
  // `io` must be declared before `router`, because members are built in declaration order and
  // `router` is built from `io.get_executor()`.
  boost::asio::io_context io;
  CommandRouter router{io.get_executor()};
};

// Returns the answer only if the callback ran during `invoke`. An unknown name gives "not
// handled"; a handled but deferred call gives "no answer" and a failed expectation, so this helper
// suits only commands answered at once.
Result<Json> call(std::string_view name, const Json& args, FakeApp& app) {
  std::optional<Result<Json>> answer;
  const bool handled = app.router.invoke(
      name, args, [&](Result<Json> r) { answer = std::move(r); }, Host{&app, nullptr});
  if (!handled) return fail("not handled");
  EXPECT_TRUE(answer.has_value());
  return answer ? *answer : Result<Json>(fail("no answer"));
}

TEST(CommandTable, NamesMatchExactly) {
  FakeApp app;
  EXPECT_EQ(*call("get_config_dir", Json::object(), app), Json("/tmp/cfg/com.vostrel.app"));
  // A different case, a trailing space, camelCase, the empty name and hyphens are all unknown: the
  // router does no normalising.
  for (const char* name : {"GET_CONFIG_DIR", "get_config_dir ", "getConfigDir", "", "get-config-dir"}) {
    EXPECT_EQ(call(name, Json::object(), app).error(), "not handled") << name;
  }
}

TEST(CommandTable, ConfigDirFailureIsBare) {
  FakeApp app;
  // With `dir` cleared `config_dir` fails, and the command passes that text through with no
  // prefix.
  app.dir.clear();
  EXPECT_EQ(call("get_config_dir", Json::object(), app).error(), "unknown path");
}

TEST(CommandTable, NamesAreUnique) {
  std::set<std::string> names;
  // `insert(...).second` is false for a name already seen, so each duplicate row is reported by
  // its name.
  for (const auto& c : command_table()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

// Starting the server, moving it to another port and reading a file may take
// long: the call leaves the calling (main) thread at once, its arguments
// checked on the workers too. Every other command refuses a bad argument
// before the call returns.
TEST(CommandTable, ServerCommandsAndFileReadsLeaveTheCallingThreadAtOnce) {
  // `answered_at_once` means the callback ran before `invoke` returned.
  struct Case {
    const char* name;
    Json args;
    bool answered_at_once;
  };
  // The three deferred rows all carry a bad argument (a port as text, a path as a number) except
  // `mcp_start`, so their deferred answer must be a failure; `"yes"` for a Bool is refused at
  // once.
  const Case cases[] = {
      {"mcp_start", Json::object(), false},     {"mcp_set_port", {{"port", "4123"}}, false},
      {"read_file", {{"path", 5}}, false},      {"mcp_set_auto_start", {{"autoStart", "yes"}}, true},
      {"save_settings", Json::object(), true},  {"write_draft", Json::object(), true},
      {"get_config_dir", Json::object(), true},
  };
  for (const auto& c : cases) {
    FakeApp app;
    std::optional<Result<Json>> answer;
    const auto caller = std::this_thread::get_id();
    std::optional<std::thread::id> answered_on;
    ASSERT_TRUE(app.router.invoke(
        c.name, c.args,
        [&](Result<Json> r) {
          answer = std::move(r);
          answered_on = std::this_thread::get_id();
        },
        Host{&app, nullptr}))
        << c.name;
    EXPECT_EQ(answer.has_value(), c.answered_at_once) << c.name;
    // mcp_start would start a server: its call is left queued.
    if (c.answered_at_once || c.args.empty()) continue;
    // Running the context on a separate thread makes `answered_on` differ from `caller` whenever
    // the answer came from the queued work; `run` returns once no work is left.
    std::thread worker([&] { app.io.run(); });
    worker.join();
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_FALSE(answer->ok()) << c.name;
    EXPECT_NE(answered_on, caller) << c.name;
  }
}

// A save an MCP client asked for is written only beneath the MCP workspace:
// outside it, or with no workspace, nothing is written; any other value of
// the flag is the editor's ordinary write.
TEST(CommandTable, WriteFileBeneathTheWorkspace) {
  // `mkdtemp` replaces the trailing XXXXXX in place, so `tmpl` then names the new directory.
  char tmpl[] = "/tmp/vostrel-cmd-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path root(tmpl), ws = root / "ws";
  std::filesystem::create_directories(ws);
  FakeApp app;
  mcp::McpState mcp;
  // A null `flag` leaves `beneathWorkspace` out of the arguments altogether; `state` may be null,
  // meaning no MCP state.
  auto write = [&](const std::filesystem::path& path, Json flag, mcp::McpState* state) {
    std::optional<Result<Json>> answer;
    Json args = {{"path", path.string()}, {"content", "text"}};
    if (!flag.is_null()) args["beneathWorkspace"] = flag;
    app.router.invoke(
        "write_file", args, [&](Result<Json> r) { answer = std::move(r); }, Host{&app, state});
    return answer ? *answer : Result<Json>(fail("no answer"));
  };
  // With no workspace set, the refusal is the same whether there is an `McpState` with no
  // workspace or no state at all.
  EXPECT_EQ(write(ws / "a.txt", true, &mcp).error(), mcp::kNoWorkspaceText);
  EXPECT_EQ(write(ws / "a.txt", true, nullptr).error(), mcp::kNoWorkspaceText);
  mcp.settings->set_workspace(ws);
  EXPECT_TRUE(write(ws / "sub" / "a.txt", true, &mcp).ok());
  EXPECT_TRUE(std::filesystem::exists(ws / "sub" / "a.txt"));
  // `ws/up` links back to `root`, so `ws/up/c.txt` is beneath `ws` by its text but outside it once
  // the link is followed; the check must refuse it.
  std::filesystem::create_directory_symlink(root, ws / "up");
  for (const auto& outside : {root / "b.txt", ws / "up" / "c.txt"}) {
    EXPECT_EQ(write(outside, true, &mcp).error(), mcp::kOutsideWorkspaceText) << outside;
    // Both refused paths would land directly in `root` (`b.txt`, and `c.txt` through the link), so
    // checking `root / filename` covers both.
    EXPECT_FALSE(std::filesystem::exists(root / outside.filename())) << outside;
  }
  // `false` is not the MCP flag, so this is an ordinary write outside any workspace.
  EXPECT_TRUE(write(root / "d.txt", false, &mcp).ok()) << "the editor's own Save";
  EXPECT_TRUE(std::filesystem::exists(root / "d.txt"));
  std::filesystem::remove_all(root);
}

// createOnly writes only where no file is yet; any other value is the ordinary write.
TEST(CommandTable, WriteFileCreateOnly) {
  testing::TempDir dir;
  const std::filesystem::path& root = dir.path();
  FakeApp app;
  auto write = [&](const std::filesystem::path& path, const char* content, Json flag) {
    std::optional<Result<Json>> answer;
    Json args = {{"path", path.string()}, {"content", content}, {"createOnly", flag}};
    app.router.invoke(
        "write_file", args, [&](Result<Json> r) { answer = std::move(r); }, Host{&app, nullptr});
    return answer ? *answer : Result<Json>(fail("no answer"));
  };
  EXPECT_TRUE(write(root / "a.txt", "first", true).ok());
  // The error text ends with the OS error number, here 17 (`EEXIST` on Linux), and the first
  // content stays.
  EXPECT_EQ(write(root / "a.txt", "second", true).error(), "File exists (os error 17)");
  EXPECT_EQ(testing::slurp(root / "a.txt"), "first");
  // A null `createOnly` counts as the ordinary write and overwrites.
  EXPECT_TRUE(write(root / "a.txt", "third", nullptr).ok());
  EXPECT_EQ(testing::slurp(root / "a.txt"), "third");
}

// A file is read on the runtime, not inside the dispatch; a bad path is still
// refused there before anything is read, and the text arrives whole.
TEST(CommandTable, ReadFileAnswersFromTheRuntime) {
  FakeApp app;
  const std::string path = ::testing::TempDir() + "/read-file-task.txt";
  // The explicit length of 21 keeps the embedded NUL byte; the text also carries CRLF and a
  // two-byte UTF-8 sequence, so the answer must keep every byte: 8 + 2 + 5 + 2 + 1 + 3 = 21.
  const std::string text = std::string("line one\r\nzwei \xC3\xBC\0end", 21);
  // Binary mode writes the bytes with no newline translation.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);

  struct Case {
    Json args;
    std::optional<Json> value;
    std::string error_part;
  };
  const Case cases[] = {
      {Json{{"path", path}}, Json(text), ""},
      {Json{{"path", 5}}, std::nullopt, "invalid args `path` for command `read_file`"},
      {Json{{"path", path + ".missing"}}, std::nullopt, "(os error 2)"},
  };
  for (const auto& c : cases) {
    std::optional<Result<Json>> answer;
    ASSERT_TRUE(app.router.invoke(
        "read_file", c.args, [&](Result<Json> r) { answer = std::move(r); }, Host{&app, nullptr}));
    // Even the bad-path case is not answered during `invoke`; its refusal also comes from the
    // runtime.
    EXPECT_FALSE(answer.has_value()) << c.args.dump();
    // `run` leaves the context stopped once it runs out of work; without `restart`, later calls to
    // `run` would return at once and the later cases would never be answered.
    app.io.restart();
    app.io.run();
    ASSERT_TRUE(answer.has_value()) << c.args.dump();
    if (c.value) {
      ASSERT_TRUE(answer->ok()) << answer->error();
      EXPECT_EQ(answer->value(), *c.value);
    } else {
      ASSERT_FALSE(answer->ok());
      // Only a part of the error is fixed: the argument message, or the OS error suffix for a
      // missing file.
      EXPECT_NE(answer->error().find(c.error_part), std::string::npos) << answer->error();
    }
  }
  std::remove(path.c_str());
}

TEST(CommandTable, DraftAndSessionWritesRunOnTheWorkersInTheOrderCalled) {
  FakeApp app;
  // The process id in the folder name keeps test processes running side by side from sharing draft
  // files.
  app.dir = (std::filesystem::temp_directory_path() / ("vostrel-ordered-" + std::to_string(::getpid()))).string();
  std::set<std::string> in_order;
  for (const auto& c : command_table()) {
    if (c.run_on == RunOn::Ordered) in_order.insert(c.name);
  }
  // The exact set of `RunOn::Ordered` rows, so adding or dropping one changes this expectation.
  EXPECT_EQ(in_order, (std::set<std::string>{"read_draft", "write_draft", "write_draft_from_file", "append_draft",
                                             "delete_draft", "list_draft_ids", "save_session"}));

  // A bad argument is refused at once, on the calling thread.
  EXPECT_FALSE(call("write_draft", Json::object(), app).ok());

  const auto main_thread = std::this_thread::get_id();
  std::mutex m;
  std::vector<std::string> answered;
  bool off_main = true;
  // `label` is copied into the callback because `send` returns long before the callback runs; `m`
  // guards `answered` and `off_main`, since any of the three runner threads may answer.
  auto send = [&](const char* name, Json args, std::string label) {
    app.router.invoke(
        name, args,
        [&, label](Result<Json> r) {
          std::lock_guard lock(m);
          off_main = off_main && std::this_thread::get_id() != main_thread;
          // A string result is recorded as "=text", a non-string success as the bare label, and a
          // failure as " failed".
          answered.push_back(label + (r.ok() ? (r->is_string() ? "=" + r->get<std::string>() : "") : " failed"));
        },
        Host{&app, nullptr});
  };
  // Writes, a delete and a read of one draft: each sees the one before it.
  for (int i = 0; i < 20; ++i)
    send("write_draft", {{"id", "d"}, {"content", std::to_string(i)}}, "w" + std::to_string(i));
  send("read_draft", {{"id", "d"}}, "r");
  send("delete_draft", {{"id", "d"}}, "x");
  send("read_draft", {{"id", "d"}}, "gone");
  // Nothing has run yet: all 23 calls are still queued.
  EXPECT_TRUE(answered.empty());
  std::vector<std::thread> workers;
  // Three threads run the one context at once; the ordered commands must still answer in the order
  // they were sent.
  for (int i = 0; i < 3; ++i) workers.emplace_back([&] { app.io.run(); });
  for (auto& w : workers) w.join();
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back("w" + std::to_string(i));
  // The read sees the last of the 20 writes ("19"); the read after the delete fails.
  expected.insert(expected.end(), {"r=19", "x", "gone failed"});
  EXPECT_EQ(answered, expected);
  EXPECT_TRUE(off_main);
  std::filesystem::remove_all(app.dir);
}

// Each case wraps its value under the key "k", or leaves it out (`absent`), and passes that key
// and type to `take_argument`. Port takes only integers 0 to 65535, refusing even integral floats
// such as 4123.0 and 4e3. U64 takes the full unsigned 64-bit range. AccessMode takes the exact
// names, or an object with exactly one of them mapped to null.
TEST(ArgumentRules, TypesAndRanges) {
  struct Case {
    ArgType type;
    Json value;  // the argument object
    bool accepted;
  };
  const Json absent = Json::object();
  auto with = [](Json v) { return Json{{"k", std::move(v)}}; };
  const Case cases[] = {
      {ArgType::Text, with("x"), true},
      {ArgType::Text, with(nullptr), false},
      {ArgType::Text, with(5), false},
      {ArgType::Text, absent, false},
      {ArgType::OptionalTextOrNull, absent, true},
      {ArgType::OptionalTextOrNull, with(nullptr), true},
      {ArgType::OptionalTextOrNull, with(""), true},
      {ArgType::OptionalTextOrNull, with(1), false},
      {ArgType::Bool, with(true), true},
      {ArgType::Bool, with(1), false},
      {ArgType::Bool, with("true"), false},
      {ArgType::Port, with(0), true},
      {ArgType::Port, with(65535), true},
      {ArgType::Port, with(1000), true},
      {ArgType::Port, with(70000), false},
      {ArgType::Port, with(-1), false},
      {ArgType::Port, Json::parse(R"({"k": 4123.5})"), false},
      {ArgType::Port, Json::parse(R"({"k": 4123.0})"), false},
      {ArgType::Port, Json::parse(R"({"k": 4e3})"), false},
      {ArgType::Port, with("4123"), false},
      {ArgType::U64, Json::parse(R"({"k": 18446744073709551615})"), true},
      {ArgType::U64, with(-5), false},
      {ArgType::U64, Json::parse(R"({"k": 1.5})"), false},
      {ArgType::OptionalAny, absent, true},
      {ArgType::OptionalAny, with(Json::array({1, 2})), true},
      {ArgType::AccessMode, with("readOnly"), true},
      {ArgType::AccessMode, with("readWrite"), true},
      {ArgType::AccessMode, with("readonly"), false},
      {ArgType::AccessMode, with(nullptr), false},
      {ArgType::AccessMode, with(Json{{"readOnly", nullptr}}), true},
      {ArgType::AccessMode, with(Json{{"readOnly", 1}}), false},
      {ArgType::AccessMode, with(Json{{"readOnly", nullptr}, {"readWrite", nullptr}}), false},
  };
  for (const auto& c : cases) {
    // The third argument is the command name, used only in the error text.
    auto r = take_argument(c.value, ArgSpec{"k", c.type}, "cmd");
    EXPECT_EQ(r.ok(), c.accepted) << c.value.dump() << " as type " << static_cast<int>(c.type);
    if (!r.ok()) {
      // Each refusal names the key in backticks and names the command.
      EXPECT_NE(r.error().find("`k`"), std::string::npos) << r.error();
      EXPECT_NE(r.error().find("cmd"), std::string::npos) << r.error();
    }
  }
}

TEST(ArgumentRules, AccessModeObjectFormReachesTheBodyAsItsName) {
  // The object form `{"readOnly": null}` is handed on as the plain string "readOnly".
  auto r = take_argument(Json{{"mode", {{"readOnly", nullptr}}}}, ArgSpec{"mode", ArgType::AccessMode}, "m");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Json("readOnly"));
}

TEST(ArgumentRules, MissingKeyIsNamedAndCaseMatters) {
  // The key lookup is case-sensitive, so "autostart" does not supply "autoStart" and the error
  // names the missing key.
  auto r = take_argument(Json{{"autostart", true}}, ArgSpec{"autoStart", ArgType::Bool}, "mcp_set_auto_start");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("missing required key autoStart"), std::string::npos) << r.error();
}

TEST(ArgumentRules, FirstBadArgumentStopsTheCall) {
  // Whichever commands exist: a row with two required text arguments names only the first when both are absent.
  FakeApp app;
  for (const auto& c : command_table()) {
    // Only rows whose first two arguments are both required text are checked; the test holds
    // whatever rows the table has.
    if (c.args.size() < 2 || c.args[0].type != ArgType::Text || c.args[1].type != ArgType::Text) continue;
    auto r = call(c.name, Json::object(), app);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(std::string("`") + c.args[0].key + "`"), std::string::npos) << r.error();
    // The second key must not appear: checking stops at the first bad argument.
    EXPECT_EQ(r.error().find(std::string("`") + c.args[1].key + "`"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace vostrel::app
