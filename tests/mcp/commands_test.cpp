/*
 * Tests the MCP settings and server commands against a FakeApp with a temporary config folder.
 * They cover setters that save mcp.json and answer with the config in a fixed key order, workspace
 * and port rules, starting and stopping the loopback server, and autostart. They also check that a
 * config file others could write is refused, and that bridge requests are answered. Small socket
 * helpers pick free ports and tell whether a port accepts connections or is held listening by this
 * process. The Commands fixture sets a token and a free port before each test and calls
 * stop_managed_server afterwards.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "mcp/commands.h"
#include "mcp/server.h"
#include "common/fs_io.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket that listens on a port the system picked; closes with the object.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  Listener() {
    // Binding to port 0 makes the system choose a free port. getsockname then reports the port
    // actually bound, which is stored in port.
    auto a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// The temporary Listener closes on return, so the port is given back. It is only likely, not
// certain, to still be free when the caller binds it.
std::uint16_t free_port() { return Listener().port; }

bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto a = loopback(port);
  // A successful connect means something listens on the port. The socket is closed either way.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Whether this process holds a listening socket on the port. Asking by
// connecting can be fooled on a busy machine: another process may listen on a
// port this one just gave back, and a loopback connect to a free port in the
// ephemeral range now and then connects the socket to itself.
bool listening_here(std::uint16_t port) {
  std::set<std::string> inodes;
  // This table lists TCP sockets of the network namespace, not only this process's. The inodes
  // collected here are therefore matched against this process's descriptors below.
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char wanted[8];
  // The local address column ends in a colon and the port as four uppercase hex digits. For
  // example, port 8080 gives ":1F90", which is five characters plus the terminator in wanted[8].
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A marks a listening socket. Its inode is kept so the descriptor scan can tell whether
    // this process owns it.
    if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 5) == wanted) inodes.insert(inode);
  }
  if (inodes.empty()) return false;
  // A descriptor that is a socket links to "socket:[inode]". Dropping the 8-character prefix and
  // the closing bracket leaves the inode to look up.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

// Parses the mcp.json the commands saved in the given folder, so tests can check what reached the
// disk.
Json stored(const fs::path& dir) { return Json::parse(*read_text_file(dir / "mcp.json")); }

class Commands : public ::testing::Test {
 protected:
  // Each test starts with the token "tok" and a port just found free. Tests can then compare
  // against the old token and start a server without clashing.
  void SetUp() override {
    app.set_config_dir(dir.path());
    app.state.settings->set_token("tok");
    app.state.server.port = free_port();
  }
  // Stops any server the test left running so its port is not held into the next test.
  void TearDown() override { stop_managed_server(app.state); }

  McpConfig config() { return mcp_config_snapshot(app.state); }

  TempDir dir;
  FakeApp app;
};

// Checks iteration order, not only content: the answer's keys must come in exactly this sequence.
TEST_F(Commands, AnswersKeepTheDeclaredKeyOrder) {
  auto r = mcp_get_config(app.state);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"running", "port", "token", "workspace", "accessMode", "autoStart", "endpoint"}));
}

TEST_F(Commands, SettersSaveAndAnswer) {
  auto mode = mcp_set_access_mode(app.state, app, AccessMode::ReadOnly);
  ASSERT_TRUE(mode.ok()) << mode.error();
  EXPECT_EQ((*mode)["accessMode"], "readOnly");
  EXPECT_EQ(stored(dir.path())["accessMode"], "readOnly");

  auto autostart = mcp_set_auto_start(app.state, app, true);
  ASSERT_TRUE(autostart.ok());
  EXPECT_EQ((*autostart)["autoStart"], true);
  EXPECT_EQ((*autostart)["running"], false);  // switching it on starts nothing
  EXPECT_EQ(stored(dir.path())["autoStart"], true);

  auto token = mcp_regenerate_token(app.state, app);
  ASSERT_TRUE(token.ok());
  const std::string fresh = (*token)["token"];
  // A regenerated token is 64 characters long. It replaces both the in-memory token and the saved
  // one.
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, "tok");
  EXPECT_EQ(app.state.settings->current_token(), fresh);
  EXPECT_EQ(stored(dir.path())["token"], fresh);
}

TEST_F(Commands, AFailedSaveKeepsTheChangeInMemory) {
  struct Case {
    const char* name;
    std::function<Result<OrderedJson>()> run;
    std::function<bool(const McpConfig&)> changed;
  };
  const std::string before = "tok";
  // Each case runs one setter while saving cannot succeed. It checks that the setter returns the
  // save error yet has still changed the in-memory config.
  const Case cases[] = {
      {"access mode", [&] { return mcp_set_access_mode(app.state, app, AccessMode::ReadOnly); },
       [](const McpConfig& c) { return c.access_mode == AccessMode::ReadOnly; }},
      {"auto start", [&] { return mcp_set_auto_start(app.state, app, true); },
       [](const McpConfig& c) { return c.auto_start; }},
      {"token", [&] { return mcp_regenerate_token(app.state, app); },
       [&](const McpConfig& c) { return c.token != before; }},
      {"workspace", [&] { return mcp_set_workspace(app.state, app, dir.path().string()); },
       [&](const McpConfig& c) { return c.workspace == dir.path().string(); }},
      {"port", [&] { return mcp_set_port(app.state, app, 5000); }, [](const McpConfig& c) { return c.port == 5000; }},
  };
  for (const auto& c : cases) {
    // An empty config folder makes the save fail. Resetting the token each round lets the token
    // case detect a change.
    app.set_config_dir({});
    app.state.settings->set_token(before);
    auto r = c.run();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "設定ディレクトリの取得に失敗: unknown path") << c.name;
    EXPECT_TRUE(c.changed(config())) << c.name;
  }
  // A folder that cannot be made: the system's own text, no prefix.
  std::ofstream(dir.path() / "file") << "x";
  // The parent path is a regular file, so creating the folder fails. ReadWrite is still expected
  // to reach memory.
  app.set_config_dir(dir.path() / "file" / "sub");
  auto r = mcp_set_access_mode(app.state, app, AccessMode::ReadWrite);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_EQ(config().access_mode, AccessMode::ReadWrite);
}

TEST_F(Commands, WorkspaceRules) {
  ASSERT_TRUE(mcp_set_workspace(app.state, app, dir.path().string()).ok());
  for (const Json& blank : {Json(nullptr), Json(""), Json("   "), Json("\t\n"), Json("\u3000\u00a0\u2028")}) {
    // The workspace is set to a real path before each blank value, so each value is seen clearing
    // it both in memory and in the file.
    ASSERT_TRUE(mcp_set_workspace(app.state, app, dir.path().string()).ok());
    auto r = mcp_set_workspace(app.state, app, blank);
    ASSERT_TRUE(r.ok()) << blank.dump();
    EXPECT_TRUE((*r)["workspace"].is_null()) << blank.dump();
    EXPECT_TRUE(stored(dir.path())["workspace"].is_null());
  }
  // A character that is not white space next to blanks keeps the text a path.
  const Json missing[] = {Json(" x "), Json("\u200b"), Json((dir.path() / "nope").string()),
                          Json(dir.path().string() + std::string("\0", 1) + "x")};
  ASSERT_TRUE(mcp_set_workspace(app.state, app, dir.path().string()).ok());
  std::ofstream(dir.path() / "plain.txt") << "x";
  // Each value names no existing folder: a padded letter, a zero-width space, a missing path, a
  // path with an embedded NUL, and a regular file. Each fails with the same text and leaves the
  // earlier workspace.
  for (const Json& bad : {missing[0], missing[1], missing[2], missing[3], Json((dir.path() / "plain.txt").string())}) {
    auto r = mcp_set_workspace(app.state, app, bad);
    ASSERT_FALSE(r.ok()) << bad.dump();
    EXPECT_EQ(r.error(), "指定されたフォルダが存在しません。");
    EXPECT_EQ(config().workspace, dir.path().string()) << "nothing changes";
  }
  // The text is kept as given, not made absolute or trimmed.
  fs::create_directories(dir.path() / "ws");
  const std::string unclean = dir.path().string() + "/./ws/";
  auto r = mcp_set_workspace(app.state, app, unclean);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["workspace"], unclean);
}

// start and stop never write mcp.json. A second start while running answers the same config, and a
// second stop still succeeds.
TEST_F(Commands, StartAndStopTouchOnlyMemory) {
  const auto port = config().port;
  auto first = mcp_start(app.state, app);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["running"], true);
  EXPECT_TRUE(accepts_connections(port));
  auto second = mcp_start(app.state, app);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  auto stopped = mcp_stop(app.state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ((*stopped)["running"], false);
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_TRUE(mcp_stop(app.state).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "mcp.json"));
}

// With the port held, start reports that port in its error, stays stopped and keeps no shutdown
// sender.
TEST_F(Commands, StartOnATakenPortFailsAndStaysStopped) {
  Listener taken;
  app.state.server.port = taken.port;
  auto r = mcp_start(app.state, app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("ポート " + std::to_string(taken.port) + " を開けませんでした: ", 0), 0u) << r.error();
  EXPECT_FALSE(config().running);
  EXPECT_FALSE(app.state.server.shutdown_sender.has_value());
}

// Ports below 1024 are rejected before anything is saved, so 1023 fails and no mcp.json appears.
TEST_F(Commands, SetPort) {
  auto low = mcp_set_port(app.state, app, 1023);
  ASSERT_FALSE(low.ok());
  EXPECT_EQ(low.error(), "ポートは 1024 以上を指定してください。");
  EXPECT_FALSE(fs::exists(dir.path() / "mcp.json"));

  // Stopped: only the port and the file change.
  const auto next = free_port();
  auto r = mcp_set_port(app.state, app, next);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["running"], false);
  EXPECT_EQ((*r)["endpoint"], "http://127.0.0.1:" + std::to_string(next) + "/mcp");
  EXPECT_EQ(stored(dir.path())["port"], next);
  EXPECT_FALSE(accepts_connections(next));

  // Running: moves to the new port; the old one is given up.
  ASSERT_TRUE(mcp_start(app.state, app).ok());
  const auto moved = free_port();
  // While running, a new port means a rebind: the new port listens and the old one no longer
  // accepts.
  r = mcp_set_port(app.state, app, moved);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["running"], true);
  EXPECT_TRUE(accepts_connections(moved));
  EXPECT_FALSE(accepts_connections(next));
}

// Even the unchanged port restarts a running server, which shows as a higher generation number.
TEST_F(Commands, SetPortWithTheCurrentPortWhileRunningRebinds) {
  const auto port = config().port;
  ASSERT_TRUE(mcp_start(app.state, app).ok());
  const auto generation = app.state.server.generation;
  auto r = mcp_set_port(app.state, app, port);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["running"], true);
  EXPECT_GT(app.state.server.generation, generation) << "the old server was stopped";
  EXPECT_TRUE(accepts_connections(port));
  EXPECT_EQ(stored(dir.path())["port"], port);
}

// The running server is stopped before the save. When the save fails, the new port stays in memory
// but nothing listens on either port.
TEST_F(Commands, SetPortStopsBeforeTheSaveAndStaysStoppedWhenItFails) {
  const auto port = config().port;
  ASSERT_TRUE(mcp_start(app.state, app).ok());
  app.set_config_dir({});
  const auto next = free_port();
  auto r = mcp_set_port(app.state, app, next);
  ASSERT_FALSE(r.ok());
  auto c = config();
  EXPECT_FALSE(c.running);
  EXPECT_EQ(c.port, next);
  EXPECT_FALSE(app.state.server.shutdown_sender.has_value());
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_FALSE(accepts_connections(next));
}

// The port is saved before the rebind, so a taken port is still written to mcp.json while the
// server ends up stopped.
TEST_F(Commands, RestartOnATakenPortKeepsTheSavedPortAndStaysStopped) {
  ASSERT_TRUE(mcp_start(app.state, app).ok());
  Listener taken;
  auto r = mcp_set_port(app.state, app, taken.port);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("を開けませんでした"), std::string::npos) << r.error();
  EXPECT_FALSE(config().running);
  EXPECT_EQ(stored(dir.path())["port"], taken.port);
}

// Forty rounds start and stop the server from two threads with no fixed order. Whichever wins,
// running must agree with the shutdown sender and with a real listening socket. A final stop must
// leave no listener.
TEST_F(Commands, AStopThatRacesAStartNeverLeavesAServerBehind) {
  for (int i = 0; i < 40; ++i) {
    const auto port = free_port();
    app.state.server.port = port;
    std::atomic<bool> go{false};
    std::thread starter([&] {
      // Spins until released so the start runs close in time to the stop below.
      while (!go) {}
      (void)mcp_start(app.state, app);
    });
    go = true;
    // Yielding on odd rounds shifts which side tends to go first.
    if (i % 2) std::this_thread::yield();
    (void)mcp_stop(app.state);
    starter.join();
    const auto c = config();
    EXPECT_EQ(c.running, app.state.server.shutdown_sender.has_value());
    // listening_here is used instead of a connect, which could be fooled by another process or a
    // self-connect.
    EXPECT_EQ(listening_here(port), c.running) << "round " << i;
    (void)mcp_stop(app.state);
    EXPECT_FALSE(listening_here(port)) << "round " << i;
  }
}

// With auto_start off, autostart does nothing. Once it is on, the server starts without the config
// being saved.
TEST_F(Commands, Autostart) {
  // Off: nothing starts.
  mcp_autostart(app.state, app);
  EXPECT_FALSE(config().running);

  app.state.server.auto_start = true;
  mcp_autostart(app.state, app);
  EXPECT_TRUE(config().running);
  EXPECT_TRUE(accepts_connections(config().port));
  EXPECT_FALSE(fs::exists(dir.path() / "mcp.json"));
}

// mcp.json that another user owns or may write could hold their token and
// workspace: none of it is used, nothing starts, and the status says why
// until a save makes the file the program's own again.
TEST_F(Commands, AConfigFileOthersCouldWriteIsNotUsed) {
  fs::create_directory(dir.path() / "ws");
  const std::string theirs = R"({"port":)" + std::to_string(config().port) + R"(,"token":"theirs","workspace":")" +
                             (dir.path() / "ws").string() + R"(","accessMode":"readWrite","autoStart":true})";
  // Every case writes the same foreign config with a given mode and owner. refused holds the
  // configRefused value expected, or null when the file should be used.
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    const char* refused;
  } cases[] = {
      {"writable by all", 0666, ::geteuid(), "othersCanWrite"},
      {"writable by the group", 0620, ::geteuid(), "othersCanWrite"},
      {"another owner", 0600, ::geteuid() == 0 ? 65534u : ::geteuid(), "otherOwner"},
      {"the user's own", 0600, ::geteuid(), nullptr},
  };
  for (const auto& c : cases) {
    // Giving the file to another owner needs root. Outside root that case keeps the caller as
    // owner and is skipped.
    if (c.refused && std::string(c.refused) == "otherOwner" && c.owner == ::geteuid()) continue;  // needs root
    const fs::path file = dir.path() / "mcp.json";
    fs::remove(file);
    std::ofstream(file) << theirs;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // A gid of -1 leaves the file's group unchanged.
    ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    // Each round loads a fresh state from the file and runs autostart. The file's autoStart true
    // would start a server if the file were accepted.
    auto state = load_mcp_state(app);
    mcp_autostart(*state, app);
    const McpConfig seen = mcp_config_snapshot(*state);
    const OrderedJson shown = mcp_config_to_json(seen);
    if (c.refused) {
      EXPECT_FALSE(seen.running) << c.what;
      EXPECT_NE(seen.token, "theirs") << c.what;
      EXPECT_FALSE(seen.workspace) << c.what;
      EXPECT_FALSE(seen.auto_start) << c.what;
      EXPECT_EQ(shown.value("configRefused", ""), c.refused) << c.what;
      // Any save, here turning autostart off, rewrites the file as the caller's with mode 0600 and
      // clears the refusal.
      ASSERT_TRUE(mcp_set_auto_start(*state, app, false)) << c.what;
      EXPECT_FALSE(mcp_config_to_json(mcp_config_snapshot(*state)).contains("configRefused")) << c.what;
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    } else {
      EXPECT_TRUE(seen.running) << c.what;
      EXPECT_EQ(seen.token, "theirs") << c.what;
      EXPECT_FALSE(shown.contains("configRefused")) << c.what;
    }
    // Stops the server started in the accepted case so the next round begins stopped.
    stop_managed_server(*state);
  }
}

// A failed autostart writes exactly one line to stderr, beginning with the prefix and the port
// error, and leaves the server stopped.
TEST_F(Commands, AutostartOnATakenPortWritesOneLine) {
  Listener taken;
  app.state.server.port = taken.port;
  app.state.server.auto_start = true;
  ::testing::internal::CaptureStderr();
  mcp_autostart(app.state, app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string head = "[mcp] autostart failed: ポート " + std::to_string(taken.port) + " を開けませんでした: ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(config().running);
}

// The page hook fires after the request event is recorded. The promise lets the test respond only
// once the request exists.
TEST_F(Commands, BridgeRespondAnswersTheWaitingRequest) {
  // The page is asked once the event is recorded; it leaves the request unanswered.
  std::promise<void> asked;
  auto page_asked = asked.get_future();
  app.set_page([&asked](const std::string&, const Json&) -> std::optional<BridgeAnswer> {
    asked.set_value();
    return std::nullopt;
  });
  auto waiting = spawn(app, bridge_request(app.context(), "get_cursor", Json::object()));
  ASSERT_EQ(page_asked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(app.events().size(), 1u);
  const auto event = app.events().front();
  EXPECT_EQ(event.text.rfind(R"({"id":1,"op":"get_cursor","args":{})", 0), 0u) << event.text;
  // ok false with no error gives the waiting request "unknown error", while the command itself
  // answers null.
  auto r = mcp_bridge_respond(app.state, 1, false, nullptr, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error(), "unknown error");
  // Nobody waits under that number any more: still a success.
  EXPECT_TRUE(mcp_bridge_respond(app.state, 1, true, Json{{"x", 1}}, nullptr).ok());
}

// Only Unicode white space counts as blank, including NEL, no-break, ogham, the U+2000 range, the
// line and paragraph separators, and the ideographic space. Zero-width space, BOM, U+180E and
// malformed bytes such as a lone 0xA0 or a truncated sequence do not.
TEST(BlankText, UnicodeWhiteSpaceOnly) {
  for (const char* blank :
       {"", " ", "\t\r\n\v\f", "\u0085", "\u00a0", "\u1680", "\u2000\u200a", "\u2028\u2029", "\u202f\u205f\u3000"}) {
    EXPECT_TRUE(is_blank_text(blank)) << blank;
  }
  for (const char* text : {"a", " a ", "\u200b", "\ufeff", "\u180e", "\xa0", "\xe3\x80"}) {
    EXPECT_FALSE(is_blank_text(text)) << text;
  }
}

}  // namespace
}  // namespace vostrel::mcp::test
