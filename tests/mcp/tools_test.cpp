/*
 * Exercises the MCP tool layer through call_tool on a FakeApp whose page is replaced by a lambda
 * that records every (op, args) request and answers from a table keyed by op. Most tests check the
 * text or error each tool returns and what, if anything, reached the page. The file tools must
 * keep to the workspace: they refuse parent components, NUL bytes, escaping links, FIFOs and
 * oversized files, and stay inside while a child process keeps swapping a link. SetUp installs the
 * recording page before any call; each test sets answers and the workspace before the calls that
 * depend on them. A few tests call write_workspace_file and tool_descriptors directly.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "mcp/rpc.h"
#include "mcp/tools.h"
#include "mcp/workspace.h"
#include "common/fs_io.h"
#include "common/test_support.h"
#include "common/utf8.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

// One request as the page received it: the operation name and the arguments the tool built, which
// may differ from what the client sent.
struct Call {
  std::string op;
  Json args;
};

// A page that records each operation and answers from a table by op.
class ToolsTest : public ::testing::Test {
 protected:
  // The page and recorded() both use calls under m, so the test always reads a whole copy even if
  // the page is reached from another thread.
  void SetUp() override {
    app.set_page([this](const std::string& op, const Json& args) -> std::optional<BridgeAnswer> {
      std::lock_guard lock(m);
      calls.push_back({op, args});
      auto it = answers.find(op);
      // An op with no table entry gets an empty object, which counts as success with no data, so
      // tests only fill in the answers they inspect.
      if (it == answers.end()) return Json::object();
      return it->second;
    });
  }

  // Runs one tool call to completion on the app's context; the result is either the reply text
  // (*r) or error().
  ToolText tool(const std::string& name, Json args) {
    return run(app, call_tool(app.context(), name, std::move(args)));
  }

  // Returns a copy so tests can compare counts taken before and after a call without holding the
  // lock.
  std::vector<Call> recorded() {
    std::lock_guard lock(m);
    return calls;
  }

  FakeApp app;
  std::mutex m;
  std::vector<Call> calls;
  // std::map::emplace leaves an existing key untouched, so tests erase an op before giving it a
  // new answer.
  std::map<std::string, BridgeAnswer> answers;
};

TEST_F(ToolsTest, EditorToolsSendTheirOperationAndAnswerTheirText) {
  answers.emplace("get_cursor", Json{{"line", 3}, {"col", 2}});
  answers.emplace("replace_all", Json{{"count", 3}});
  // op is the page operation expected, sent the arguments it must carry, and text is the reply on
  // success or the error on failure.
  struct Case {
    const char* tool;
    Json args;
    const char* op;  // nullptr: the page is not asked
    Json sent;
    std::string text;
    bool ok = true;
  };
  // The table shows how arguments are normalized. A non-boolean regex (the string "true") becomes
  // false. A col that is missing, negative, fractional or a string becomes 1, while 0 is kept.
  // insert_text passes "at" through as given, even a string or null. replace_range sends from 5,
  // to 2 unchanged, but refuses -1 and 1.0 as non-integers. replace_all adds regex false, and an
  // empty query still goes out. Tool names are case-sensitive.
  const std::vector<Case> cases = {
      {"get_cursor", Json::object(), "get_cursor", Json::object(), R"({"col":2,"line":3})"},
      {"search_in_document", {{"query", "a"}, {"regex", "true"}}, "search", {{"query", "a"}, {"regex", false}}, "{}"},
      {"search_in_document", {{"query", "a"}, {"regex", true}}, "search", {{"query", "a"}, {"regex", true}}, "{}"},
      {"search_in_document", {{"regex", true}}, nullptr, nullptr, "引数 'query' (文字列) が必要です", false},
      {"insert_text", {{"text", ""}}, "insert_text", {{"text", ""}}, "挿入しました"},
      {"insert_text", {{"text", "x"}, {"at", "5"}}, "insert_text", {{"text", "x"}, {"at", "5"}}, "挿入しました"},
      {"insert_text",
       {{"text", "x"}, {"at", nullptr}},
       "insert_text",
       {{"text", "x"}, {"at", nullptr}},
       "挿入しました"},
      {"insert_text", {{"text", 5}}, nullptr, nullptr, "引数 'text' (文字列) が必要です", false},
      {"replace_selection", {{"text", "y"}}, "replace_selection", {{"text", "y"}}, "選択範囲を置換しました"},
      {"replace_range",
       {{"from", 5}, {"to", 2}, {"text", "z"}},
       "replace_range",
       {{"from", 5}, {"to", 2}, {"text", "z"}},
       "範囲を置換しました"},
      {"replace_range",
       {{"from", -1}, {"to", 2}, {"text", "z"}},
       nullptr,
       nullptr,
       "引数 'from' (整数) が必要です",
       false},
      {"replace_range",
       {{"from", 1.0}, {"to", 2}, {"text", "z"}},
       nullptr,
       nullptr,
       "引数 'from' (整数) が必要です",
       false},
      {"replace_range", {{"from", 1}, {"text", "z"}}, nullptr, nullptr, "引数 'to' (整数) が必要です", false},
      {"set_document_content", {{"text", "all"}}, "set_content", {{"text", "all"}}, "ドキュメント全体を置き換えました"},
      {"replace_all",
       {{"query", ""}, {"replacement", "r"}},
       "replace_all",
       {{"query", ""}, {"replacement", "r"}, {"regex", false}},
       "3 件置換しました"},
      {"set_cursor", {{"line", 4}}, "set_cursor", {{"line", 4}, {"col", 1}}, "カーソルを移動しました"},
      {"set_cursor", {{"line", 4}, {"col", 0}}, "set_cursor", {{"line", 4}, {"col", 0}}, "カーソルを移動しました"},
      {"set_cursor", {{"line", 4}, {"col", -3}}, "set_cursor", {{"line", 4}, {"col", 1}}, "カーソルを移動しました"},
      {"set_cursor", {{"line", 4}, {"col", 2.5}}, "set_cursor", {{"line", 4}, {"col", 1}}, "カーソルを移動しました"},
      {"set_cursor", {{"line", 4}, {"col", "7"}}, "set_cursor", {{"line", 4}, {"col", 1}}, "カーソルを移動しました"},
      {"set_cursor", nullptr, nullptr, nullptr, "引数 'line' (整数) が必要です", false},
      {"GET_CURSOR", Json::object(), nullptr, nullptr, "未知のツール: GET_CURSOR", false},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case's tool and arguments, since the loop body is shared by
    // every case.
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    // The count taken before the call lets each case check only its own request, not ones left by
    // earlier cases.
    const auto before = recorded().size();
    auto r = tool(c.tool, c.args);
    ASSERT_EQ(r.ok(), c.ok);
    // A single column holds both kinds of expected text: the reply when ok, otherwise the error.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text);
    auto after = recorded();
    // A refused call must never reach the page, so the count stays where it was.
    if (!c.op) {
      EXPECT_EQ(after.size(), before);
      continue;
    }
    // An accepted call makes exactly one page request, and it is the last one recorded.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().op, c.op);
    EXPECT_EQ(after.back().args, c.sent);
  }
}

TEST_F(ToolsTest, AnswerDataShapes) {
  // The same get_document data serves two tools: read_document replies with just "text", while
  // get_active_document replies with the whole object as compact JSON, keys sorted.
  answers.emplace("get_document", Json{{"text", "héllo"}, {"path", nullptr}, {"lineCount", 1}});
  EXPECT_EQ(*tool("read_document", Json::object()), "héllo");
  EXPECT_EQ(*tool("get_active_document", Json::object()), R"({"lineCount":1,"path":null,"text":"héllo"})");
  // Erased first because emplace would otherwise keep the earlier answer.
  answers.erase("get_document");
  answers.emplace("get_document", Json(nullptr));  // ok without data
  // Null data still counts as success, and the missing text reads as empty.
  EXPECT_EQ(*tool("read_document", Json::object()), "");
  answers.emplace("replace_all", Json{{"count", -2}});
  // The page's count of -2 is reported as 0.
  EXPECT_EQ(*tool("replace_all", {{"query", "a"}, {"replacement", "b"}}), "0 件置換しました");
  answers.emplace("get_selection", bridge_answer_from(false, nullptr, nullptr));
  // A failure answer that carries no message is reported as "unknown error".
  EXPECT_EQ(tool("get_selection", Json::object()).error(), "unknown error");
}

TEST_F(ToolsTest, EditorInfoNeedsNoPage) {
  // Sending to the page now fails. get_editor_info still answers because it is built by the host,
  // while get_cursor reports the send failure with its reason appended.
  app.set_emit_failure("no window");
  EXPECT_EQ(
      *tool("get_editor_info", Json::object()),
      R"({"documentModel":"single","name":"vostrel","supportedLanguages":["text","javascript","typescript","jsx","tsx","html","css","python","rust","json","markdown","yaml"],"version":"0.5.0"})");
  EXPECT_EQ(tool("get_cursor", Json::object()).error(), "ブリッジ要求の送信に失敗しました: no window");
}

TEST_F(ToolsTest, FileToolsStayInsideTheWorkspace) {
  TempDir root;
  const fs::path ws = root.path() / "ws";
  fs::create_directories(ws);
  std::ofstream(ws / "a.txt") << "content of a";

  // Without a workspace every file tool refuses, even for a file that exists.
  EXPECT_EQ(tool("read_file", {{"path", "a.txt"}}).error(), kNoWorkspaceText);
  app.state.settings->set_workspace(ws);

  EXPECT_EQ(*tool("read_file", {{"path", "a.txt"}}), "content of a");
  EXPECT_EQ(*tool("read_file", {{"path", (ws / "a.txt").string()}}), "content of a");
  EXPECT_EQ(tool("read_file", {{"path", "../a.txt"}}).error(), kParentComponentText);
  // "." names the workspace folder itself. Only the prefix is checked (rfind at 0 is a starts-with
  // test), since the system's reason follows it.
  EXPECT_EQ(tool("read_file", {{"path", "."}}).error().rfind("読み込み失敗: ", 0), 0u);
  EXPECT_EQ(tool("read_file", {{"path", "missing.txt"}}).error(),
            "読み込み失敗: No such file or directory (os error 2)");

  EXPECT_EQ(tool("write_file", Json::object()).error(), "引数 'path' (文字列) が必要です");
  // The argument checks come before the location check: /etc/x is refused for its missing content
  // before its place is judged.
  EXPECT_EQ(tool("write_file", {{"path", "/etc/x"}}).error(), "引数 'content' (文字列) が必要です");
  EXPECT_EQ(tool("write_file", {{"path", "/etc/x"}, {"content", ""}}).error(), kOutsideWorkspaceText);
  EXPECT_EQ(*tool("write_file", {{"path", "new/deep/b.txt"}, {"content", "B"}}),
            "書き込みました: " + (ws / "new/deep/b.txt").string());
  EXPECT_EQ(*read_text_file(ws / "new/deep/b.txt"), "B");
  // up points at the workspace's parent, so up/escaped.txt resolves outside; the write is refused
  // and nothing is created there.
  fs::create_directory_symlink(root.path(), ws / "up");
  EXPECT_EQ(tool("write_file", {{"path", "up/escaped.txt"}, {"content", "x"}}).error(), kOutsideWorkspaceText);
  EXPECT_FALSE(fs::exists(root.path() / "escaped.txt"));
  // Every call so far was a file tool, and none of them may involve the page.
  EXPECT_TRUE(recorded().empty()) << "file tools never ask the page";

  // open_file reads the file itself and sends the page the joined path, "./" kept, together with
  // the text it read.
  EXPECT_EQ(*tool("open_file", {{"path", "./a.txt"}}), "開きました: " + (ws / "./a.txt").string());
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_EQ(recorded()[0].op, "open_file");
  // The text comes from the host's own read beneath the workspace.
  EXPECT_EQ(recorded()[0].args, (Json{{"path", (ws / "./a.txt").string()}, {"text", "content of a"}}));
  EXPECT_EQ(tool("open_file", {{"path", "missing.txt"}}).error(),
            "読み込み失敗: No such file or directory (os error 2)");
  // A read that fails sends nothing to the page.
  EXPECT_EQ(recorded().size(), 1u) << "nothing to open, nothing sent";

  // NUL and hex digits in a given path are not the page's escape of another
  // path: such a path is refused before anything is opened.
  fs::create_directories(ws / "x");
  std::ofstream(root.path() / "outside.txt") << "outside";
  // The literal is split after each \0 because "\02" would otherwise be read as a single octal
  // escape rather than NUL followed by '2'. The explicit length of 25 (2 + 5 + 5 + 13) keeps the
  // bytes after the first NUL.
  const std::string crafted = (ws / std::string("x\0"
                                                "2F..\0"
                                                "2F..\0"
                                                "2Foutside.txt",
                                                25))
                                  .string();
  // A client-given path with a NUL is refused outright, whatever follows the NUL.
  EXPECT_EQ(tool("open_file", {{"path", crafted}}).error(), kNulInPathText);
  EXPECT_EQ(recorded().size(), 1u);
}

// A workspace whose link `swap` leads to its folder `in` and an outside
// folder, each holding f.txt with its own text; swap_in_child() starts a
// child process that keeps turning the link from one to the other until
// stop_swapping().
struct SwappedLink {
  // root is declared first because ws and outside are initialized from it, and members are
  // initialized in declaration order.
  TempDir root;
  const fs::path ws = root.path() / "ws";
  const fs::path outside = root.path() / "outside";
  // -1 means no child is running; stop_swapping() checks this.
  pid_t child = -1;

  SwappedLink() {
    fs::create_directories(ws / "in");
    fs::create_directories(outside);
    std::ofstream(ws / "in" / "f.txt") << "inside";
    std::ofstream(outside / "f.txt") << "outside";
    // The relative target "in" resolves against the link's own folder, so swap starts out pointing
    // inside the workspace.
    fs::create_directory_symlink("in", ws / "swap");
  }
  // Also runs when an ASSERT ends the test early, so the child never outlives the test.
  ~SwappedLink() { stop_swapping(); }

  bool swap_in_child() {
    // The strings are built before fork, so the child's loop only uses buffers that are already
    // prepared.
    const std::string link = (ws / "swap").string(), staged = (ws / ".swap").string();
    const std::string to_in = "in", to_out = outside.string();
    child = ::fork();
    if (child == 0) {
      // Odd iterations point the link outside and even ones inside. Nothing in the child ever
      // breaks out of the loop; SIGKILL from the parent ends it.
      for (unsigned i = 0;; ++i) {  // ended by the parent
        ::unlink(staged.c_str());
        // symlink fails if the staged name exists, hence the unlink first. rename then replaces
        // swap in one step, so swap always exists and always has one of the two targets.
        if (::symlink(i % 2 ? to_out.c_str() : to_in.c_str(), staged.c_str()) == 0)
          ::rename(staged.c_str(), link.c_str());
      }
    }
    // False when fork failed; only the parent reaches this line.
    return child > 0;
  }
  void stop_swapping() {
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Reset so the destructor does not signal a reaped pid.
    child = -1;
  }
};

// A link inside the workspace that another process keeps turning from a
// folder inside to a folder outside and back, while the file tools use it.
// Nothing outside may ever be read or written.
TEST_F(ToolsTest, FileToolsCannotBeRacedOutOfTheWorkspace) {
  SwappedLink fixture;
  const fs::path& ws = fixture.ws;
  const fs::path& outside = fixture.outside;
  app.state.settings->set_workspace(ws);

  ASSERT_TRUE(fixture.swap_in_child());

  int reads_inside = 0, writes_inside = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Ends after 400 rounds or 3 seconds, whichever comes first.
  for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i) {
    auto read = tool("read_file", {{"path", "swap/f.txt"}});
    // A read either gets the inside text or is refused as outside the workspace; any other error
    // also fails the EXPECT.
    if (read) {
      ASSERT_EQ(*read, "inside") << "a read reached outside the workspace";
      ++reads_inside;
    } else {
      EXPECT_EQ(read.error(), kOutsideWorkspaceText);
    }
    auto written = tool("write_file", {{"path", "swap/f.txt"}, {"content", "inside"}});
    if (written) ++writes_inside;
    (void)tool("write_file", {{"path", "swap/new/g.txt"}, {"content", "new"}});
  }
  fixture.stop_swapping();

  // The outside file keeps its text and stays the only entry in its folder.
  EXPECT_EQ(*read_text_file(outside / "f.txt"), "outside");
  EXPECT_FALSE(fs::exists(outside / "new")) << "parents are made inside only";
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  // Proves the tools did not simply refuse every path through the link.
  EXPECT_GT(reads_inside + writes_inside, 0) << "the link inside the workspace still works";
}

// A NUL would end the name the system sees early; such a path is refused
// whole, by every tool that takes one, before anything is opened.
TEST_F(ToolsTest, PathsWithANulAreRefused) {
  TempDir root;
  app.state.settings->set_workspace(root.path());
  std::ofstream(root.path() / "notes.txt") << "notes";
  // The explicit lengths keep the bytes after the NUL: 5+1+4 = 10 and 9+1+1 = 11. Cut at the NUL,
  // nul_read would name the existing notes.txt.
  const std::string nul_write("x.txt\0.exe", 10), nul_read("notes.txt\0x", 11);
  struct Case {
    const char* tool;
    Json args;
  } cases[] = {
      {"write_file", {{"path", nul_write}, {"content", "x"}}},
      {"read_file", {{"path", nul_read}}},
      {"open_file", {{"path", nul_read}}},
      {"read_file", {{"path", (root.path() / nul_read).string()}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tool(c.tool, c.args).error(), kNulInPathText) << c.tool;
  // The name the system would have seen, cut at the NUL, was not created.
  EXPECT_FALSE(fs::exists(root.path() / "x.txt"));
  EXPECT_TRUE(recorded().empty());

  // save_document takes its path from the page's get_document answer, so the page-given path is
  // checked as well.
  answers.emplace("get_document", Json{{"path", (root.path() / nul_read).string()}});
  EXPECT_EQ(tool("save_document", Json::object()).error(), kNulInPathText);
  // The last request is still get_document, so the save was never sent.
  EXPECT_EQ(recorded().back().op, "get_document") << "no save after the refusal";
}

// A second name of an outside file planted in the workspace: the write gives
// the workspace name a file of its own and leaves the outside file alone.
TEST_F(ToolsTest, WritesDoNotFollowHardLinksOut) {
  TempDir root;
  const fs::path ws = root.path() / "ws";
  fs::create_directories(ws);
  app.state.settings->set_workspace(ws);
  struct Case {
    const char* outside_content;
  } cases[] = {{"secret"}, {""}};
  for (const auto& c : cases) {
    const fs::path outside = root.path() / "outside.txt";
    // Left over from the previous round; create_hard_link fails if planted.txt already exists.
    fs::remove(outside);
    fs::remove(ws / "planted.txt");
    std::ofstream(outside) << c.outside_content;
    fs::create_hard_link(outside, ws / "planted.txt");
    EXPECT_TRUE(tool("write_file", {{"path", "planted.txt"}, {"content", "from the client"}})) << c.outside_content;
    EXPECT_EQ(*read_text_file(outside), c.outside_content);
    EXPECT_EQ(*read_text_file(ws / "planted.txt"), "from the client");
    // A link count of 1 on each name shows the write gave planted.txt a new file instead of
    // writing through the shared one.
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_EQ(fs::hard_link_count(ws / "planted.txt"), 1u);
  }
  // Reached through a link inside the workspace, the shared file cannot be
  // replaced at its own name here: nothing is written.
  std::ofstream(ws / "shared.txt") << "shared";
  fs::create_hard_link(ws / "shared.txt", root.path() / "twin.txt");
  fs::create_symlink("shared.txt", ws / "alias");
  // alias leads to shared.txt, which has a second name outside as twin.txt; the write fails with
  // the write-failure prefix and twin.txt keeps its text.
  EXPECT_EQ(tool("write_file", {{"path", "alias"}, {"content", "x"}}).error().rfind("書き込み失敗: ", 0), 0u);
  EXPECT_EQ(*read_text_file(root.path() / "twin.txt"), "shared");
  // The folder holds only planted.txt, shared.txt and alias: 3 entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws), fs::directory_iterator()), 3) << "no sibling left behind";
}

// read_file answers a file up to the limit and names size and limit beyond
// it, without reading the file; open_file has its own, larger limit.
TEST_F(ToolsTest, ReadFileRefusesAFileAboveTheLimit) {
  TempDir root;
  app.state.settings->set_workspace(root.path());
  auto sized = [&](const char* name, std::uint64_t size) {
    std::ofstream(root.path() / name) << "";
    // resize_file extends the empty file with zero bytes.
    fs::resize_file(root.path() / name, size);  // NUL bytes, the costliest to escape
  };
  sized("at-limit.bin", sizes::kMaxMcpReadFile);
  sized("above.bin", sizes::kMaxMcpReadFile + 1);
  sized("huge.bin", 100ull * 1024 * 1024);
  auto read = tool("read_file", {{"path", "at-limit.bin"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), sizes::kMaxMcpReadFile);
  // The messages show the read_file limit of 4194304 bytes, so above.bin is one byte over it.
  EXPECT_EQ(tool("read_file", {{"path", "above.bin"}}).error(),
            "読み込み失敗: ファイルが大きすぎます (4194305 バイト、上限 4194304 バイト)");
  EXPECT_EQ(tool("read_file", {{"path", "huge.bin"}}).error(),
            "読み込み失敗: ファイルが大きすぎます (104857600 バイト、上限 4194304 バイト)");
  // At 4194305 bytes, above.bin is still under open_file's limit of 16777216.
  EXPECT_TRUE(tool("open_file", {{"path", "above.bin"}}));
  EXPECT_EQ(tool("open_file", {{"path", "huge.bin"}}).error(),
            "読み込み失敗: ファイルが大きすぎます (104857600 バイト、上限 16777216 バイト)");
}

// open_file and save_document act through the page. Another process keeps
// turning a link inside the workspace from a folder inside to one outside and
// back while they run: the page must only ever get the inside text, and the
// save (the page's write, which the host performs beneath the workspace) must
// never reach the outside file or leave a temporary file there.
TEST_F(ToolsTest, OpenAndSaveCannotBeRacedOutOfTheWorkspace) {
  SwappedLink fixture;
  const fs::path& ws = fixture.ws;
  const fs::path& outside = fixture.outside;
  app.state.settings->set_workspace(ws);

  // The page as the real one behaves: get_document tells the tab's path, save
  // writes through the host's write_file with beneathWorkspace.
  const std::string doc = (ws / "swap" / "f.txt").string();
  std::atomic<int> saves_written{0};
  // Replaces SetUp's page; it still records under m so recorded() works as before.
  app.set_page([&](const std::string& op, const Json& args) -> std::optional<BridgeAnswer> {
    {
      std::lock_guard lock(m);
      calls.push_back({op, args});
    }
    if (op == "get_document") return Json{{"path", doc}};
    if (op == "save") {
      // The save must carry exactly {"beneathWorkspace": true}; anything else fails, so a save
      // without the flag cannot pass.
      if (args != Json{{"beneathWorkspace", true}}) return bridge_answer_from(false, nullptr, "not beneath");
      auto r = write_document_beneath(app.state.settings->current_workspace(), doc, "inside");
      if (!r) return bridge_answer_from(false, nullptr, r.error());
      // Atomic because the page lambda updates it while the test reads it between calls.
      ++saves_written;
    }
    return Json::object();
  });

  ASSERT_TRUE(fixture.swap_in_child());

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 300 && std::chrono::steady_clock::now() < until; ++i) {
    (void)tool("open_file", {{"path", "swap/f.txt"}});
    (void)tool("save_document", Json::object());
  }
  fixture.stop_swapping();

  // Every open_file request recorded during the race must carry only the inside text.
  for (const auto& c : recorded()) {
    if (c.op == "open_file") {
      ASSERT_EQ(c.args.at("text"), "inside") << "the page got an outside file's text";
    }
  }
  EXPECT_EQ(*read_text_file(outside / "f.txt"), "outside");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << "nothing left outside";

  // The link left pointing inside still works for both.
  fs::remove(ws / "swap");
  // The child may have left its staged link behind when it was killed.
  fs::remove(ws / ".swap");
  fs::create_directory_symlink("in", ws / "swap");
  // Taken before the calls, so exactly one new save can be proven.
  const int before = saves_written.load();
  EXPECT_TRUE(tool("open_file", {{"path", "swap/f.txt"}}));
  EXPECT_TRUE(tool("save_document", Json::object()));
  EXPECT_EQ(saves_written.load(), before + 1);
}

TEST_F(ToolsTest, FileToolsRefuseFifosWithoutWaiting) {
  TempDir root;
  app.state.settings->set_workspace(root.path());
  // A FIFO with no writer; opening it for reading in blocking mode would wait.
  ASSERT_EQ(::mkfifo((root.path() / "pipe").c_str(), 0600), 0);
  // More calls than the runtime has threads: a blocking open would hang them all.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(tool("write_file", {{"path", "pipe"}, {"content", "x"}}).error(), "書き込み失敗: not a regular file");
    EXPECT_EQ(tool("read_file", {{"path", "pipe"}}).error(), "読み込み失敗: not a regular file");
  }
  // The old text is longer than "new", so an exact match below proves the file was truncated and
  // not overwritten in place.
  std::ofstream(root.path() / "plain.txt") << "old and longer";
  fs::create_symlink("plain.txt", root.path() / "alias");
  EXPECT_TRUE(tool("write_file", {{"path", "alias"}, {"content", "new"}})) << "a link to a regular file inside";
  EXPECT_EQ(*read_text_file(root.path() / "plain.txt"), "new");
  // The write went to plain.txt through the link, and alias remains a symbolic link.
  EXPECT_TRUE(fs::is_symlink(root.path() / "alias")) << "a link stays a link";
  fs::permissions(root.path() / "plain.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(tool("write_file", {{"path", "plain.txt"}, {"content", "whole"}}));
  EXPECT_EQ(*read_text_file(root.path() / "plain.txt"), "whole");
  // Mode 0640, set just before, survives the whole-file write.
  EXPECT_EQ(fs::status(root.path() / "plain.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only pipe, plain.txt and alias remain, so no temporary file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 3)
      << "no sibling left behind";
  EXPECT_EQ(tool("write_file", {{"path", "."}, {"content", "x"}}).error().rfind("書き込み失敗: ", 0), 0u);
}

// A write that fails part way (here: past the file size limit, as a full disk
// would) leaves a file written in place as it was: through a link, and with
// several names.
TEST(WorkspaceFiles, AFailedWriteInPlaceKeepsTheOldContent) {
  TempDir root;
  // 100 bytes of old text and 8192 new, against a 1024-byte file size limit.
  const std::string old(100, 'o');
  std::ofstream(root.path() / "linked.txt") << old;
  fs::create_symlink("linked.txt", root.path() / "alias");
  std::ofstream(root.path() / "twice.txt") << old;
  fs::create_hard_link(root.path() / "twice.txt", root.path() / "twice-2.txt");
  const std::string larger(8192, 'n');
  // alias is a symlink and twice.txt has a second name; both are written in place, so a failure
  // must not lose the old text.
  for (const char* name : {"alias", "twice.txt"}) {
    const auto msg = vostrel::testing::run_with_file_size_limit(1024, [&] {
      auto r = write_workspace_file(root.path(), root.path() / name, larger);
      return r ? std::string("written") : r.error();
    });
    // EFBIG's text, errno 27, reaches the caller as the error.
    EXPECT_EQ(msg, "File too large (os error 27)") << name;
    EXPECT_EQ(*read_text_file(root.path() / name), old) << name;
  }
}

TEST_F(ToolsTest, SaveDocumentChecksThePathItWasTold) {
  // A null path means a document never saved, which MCP refuses to save.
  answers.emplace("get_document", Json{{"text", ""}, {"path", nullptr}});
  const std::string unsaved =
      "未保存の新規ドキュメントは MCP からは保存できません（先にファイル名を付けて保存してください）";
  EXPECT_EQ(tool("save_document", Json::object()).error(), unsaved);

  TempDir root;
  const std::string inside = (root.path() / "doc.md").string();
  answers.erase("get_document");
  answers.emplace("get_document", Json{{"path", inside}});
  // Even a path inside the temp dir is refused while no workspace is set.
  EXPECT_EQ(tool("save_document", Json::object()).error(), kNoWorkspaceText);

  app.state.settings->set_workspace(root.path());
  EXPECT_EQ(*tool("save_document", Json::object()), "保存しました: " + inside);
  EXPECT_EQ(recorded().back().op, "save");

  // A file name that is not UTF-8 comes in the page's escaped form and is judged by its bytes.
  answers.erase("get_document");
  // The NUL followed by two hex digits is the page's escape of one byte (9 bytes in all). That
  // byte is not valid UTF-8 by itself, so the reply shows it as U+FFFD (EF BF BD).
  answers.emplace("get_document", Json{{"path", (root.path() / std::string("caf\0E9.md", 9)).string()}});
  EXPECT_EQ(*tool("save_document", Json::object()), "保存しました: " + (root.path() / "caf\xEF\xBF\xBD.md").string());

  answers.emplace("save", bridge_answer_from(false, nullptr, "save failed"));
  // The page's failure text is passed through unchanged.
  EXPECT_EQ(tool("save_document", Json::object()).error(), "save failed");

  answers.erase("get_document");
  answers.emplace("get_document", Json{{"path", "/elsewhere/doc.md"}});
  const auto before = recorded().size();
  EXPECT_EQ(tool("save_document", Json::object()).error(), kOutsideWorkspaceText);
  // Only get_document was added; the refusal stops the save from being sent.
  EXPECT_EQ(recorded().size(), before + 1) << "no save after a refusal";
}

TEST(ToolList, DescriptorsPerAccessMode) {
  const Json all = tool_descriptors(true);
  // false selects the read-only mode.
  const Json read = tool_descriptors(false);
  std::vector<std::string> names;
  for (const auto& t : all) names.push_back(t.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"get_editor_info", "get_active_document", "read_document", "get_selection",
                                             "get_cursor", "search_in_document", "read_file", "insert_text",
                                             "replace_selection", "replace_range", "set_document_content",
                                             "replace_all", "set_cursor", "save_document", "open_file", "write_file"}));
  ASSERT_EQ(read.size(), 7u);
  // The read-only list must be exactly the first 7 of the full list, so read tools stay first in
  // the order.
  EXPECT_EQ(Json(std::vector<Json>(all.begin(), all.begin() + 7)), read);
  EXPECT_EQ(
      to_compact_text(all[0]),
      R"({"description":"vostrel のバージョン・対応言語などの情報を返す","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"get_editor_info"})");
  EXPECT_EQ(
      to_compact_text(all[5]),
      R"({"description":"ドキュメント内を検索しヒット位置一覧を返す","inputSchema":{"properties":{"query":{"description":"検索文字列","type":"string"},"regex":{"default":false,"description":"正規表現として扱うか","type":"boolean"}},"required":["query"],"type":"object"},"name":"search_in_document"})");
  EXPECT_EQ(
      to_compact_text(all[12]),
      R"({"description":"カーソルを指定した行・列へ移動する","inputSchema":{"properties":{"col":{"default":1,"description":"1 始まりの列番号","type":"integer"},"line":{"description":"1 始まりの行番号","type":"integer"}},"required":["line"],"type":"object"},"name":"set_cursor"})");
  EXPECT_EQ(
      to_compact_text(all[15]),
      R"({"description":"許可ワークスペース内のパスへディスク書き込みする","inputSchema":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"},"name":"write_file"})");
}

}  // namespace
}  // namespace vostrel::mcp::test
