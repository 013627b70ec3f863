/*
 * Tests `StartReads`, which takes the config folder and an executor, reads ahead the settings, the
 * session, the draft id list and the shown tab (a file or a draft), and hands those answers to the
 * first frame's calls. `Config` builds a config folder whose session has a second tab beside the
 * shown one, and `Ahead` builds a `StartReads` over it and polls the io_context so the reads
 * finish before any `take`. The tests check that `take` answers each call once, only for the same
 * command and arguments, not after the file or draft changed on disk, and not after the keep time
 * ran out. In every other case it answers nothing, leaving the call to the ordinary command.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "app/command_table.h"
#include "app/start_reads.h"
#include "appearance/settings.h"
#include "common/sizes.h"
#include "common/test_support.h"
#include "documents/drafts.h"
#include "documents/files.h"
#include "documents/session.h"

namespace vostrel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A configuration folder whose session shows `shown` (a file tab, or a draft
// tab when `draft` is set) beside another tab.
struct Config {
  // `root` must come first: `dir` and `file` are built from it in declaration order.
  TempDir root;
  fs::path dir = root / "com.vostrel.app";
  fs::path file = root / "shown.txt";

  // With `draft` set, the active tab is the unsaved draft "draft-tab" instead of the file tab; the
  // second tab is always `other.txt`.
  explicit Config(bool draft = false) {
    fs::create_directories(dir / "drafts");
    write(dir / appearance::kSettingsFileName, R"({"theme": "nord", "fontSize": 18})");
    write(file, "the shown tab's text\n");
    write(root / "other.txt", "another tab\n");
    write(dir / "drafts" / "draft-tab.txt", "unsaved text");
    const std::string shown = draft ? R"({"id": "draft-tab", "filePath": null, "displayName": "Untitled-1",
        "isDirty": true, "hasDraft": true, "cursorLine": 1, "cursorCol": 1, "scrollTop": 0})"
                                    : R"({"id": "file-tab", "filePath": ")" + file.string() +
                                          R"(", "displayName": "shown.txt", "isDirty": false, "hasDraft": false,
        "cursorLine": 1, "cursorCol": 1, "scrollTop": 0})";
    // The session lists `other-tab` first and the shown tab second, with `activeTabId` naming the
    // shown one, so only the active tab should be read ahead.
    write(dir / documents::kSessionFileName,
          R"({"version": 1, "activeTabId": ")" + std::string(draft ? "draft-tab" : "file-tab") +
              R"(", "tabs": [{"id": "other-tab", "filePath": ")" + (root / "other.txt").string() +
              R"(", "displayName": "other.txt", "isDirty": false, "hasDraft": false,
        "cursorLine": 1, "cursorCol": 1, "scrollTop": 0}, )" +
              shown + "]}");
  }
  static void write(const fs::path& path, const std::string& text) { testing::put(path, text); }
  Result<fs::path> config_dir() const { return dir; }
};

// The reads made and finished, the unclaimed answers kept for a minute.
struct Ahead {
  boost::asio::io_context io;
  StartReads reads;
  // `poll` runs the handlers already queued without waiting; the one-minute keep time leaves no
  // chance of the answers expiring during the test.
  explicit Ahead(const Config& c) : reads(c.config_dir(), io.get_executor(), std::chrono::minutes(1)) { io.poll(); }
  std::optional<Result<OrderedJson>> take(std::string_view command, const std::vector<Json>& args) {
    return reads.take(command, args, false);
  }
};

// The most a draft may hold at start, passed as the third `read_draft` argument; a call must pass
// this same value to be answered.
const Json kMost(static_cast<std::uint64_t>(sizes::kMaxDraftAtStart));

TEST(StartReads, EachCallTheFirstFrameMakesIsAnsweredOnceAsTheCommandWouldAnswerIt) {
  for (bool draft : {false, true}) {
    Config c(draft);
    Ahead ahead(c);
    struct Call {
      std::string command;
      std::vector<Json> args;
      Result<OrderedJson> fresh;
    };
    // `fresh` is the answer each command gives when run directly, so the ahead answer must equal
    // it exactly.
    std::vector<Call> calls = {
        {"get_settings", {}, appearance::get_settings_command(c.config_dir())},
        {"load_session", {}, documents::load_session_command(c.config_dir())},
        {"list_draft_ids", {}, OrderedJson(*documents::list_draft_ids_command(c.config_dir()))},
    };
    if (draft) {
      calls.push_back({"read_draft",
                       {Json("draft-tab"), Json(true), kMost, Json(true)},
                       documents::read_draft_command(c.config_dir(), Json("draft-tab"), Json(true), kMost, Json(true))});
    } else {
      calls.push_back({"read_file",
                       {Json(c.file.string()), Json(true), Json(true)},
                       documents::read_file_command(Json(c.file.string()), Json(true), Json(true))});
    }
    for (const Call& call : calls) {
      auto answer = ahead.take(call.command, call.args);
      ASSERT_TRUE(answer.has_value()) << call.command << (draft ? " (draft)" : " (file)");
      ASSERT_TRUE(answer->ok()) << call.command;
      EXPECT_EQ(**answer, *call.fresh) << call.command;
      // A second `take` of the same call gets nothing: each answer is handed out once.
      EXPECT_FALSE(ahead.take(call.command, call.args).has_value()) << call.command << " taken twice";
    }
  }
}

TEST(StartReads, OnlyTheShownTabIsReadAndOnlyForTheSameArguments) {
  Config c;
  Ahead ahead(c);
  // Not answered: the tab that isn't shown, the shown file with null in place of either `true`, a
  // draft when the shown tab is a file, and a command that is never read ahead.
  const std::vector<std::pair<std::string, std::vector<Json>>> others = {
      {"read_file", {Json((c.root / "other.txt").string()), Json(true), Json(true)}},
      {"read_file", {Json(c.file.string()), Json(nullptr), Json(true)}},
      {"read_file", {Json(c.file.string()), Json(true), Json(nullptr)}},
      {"read_draft", {Json("draft-tab"), Json(true), kMost, Json(true)}},
      {"get_config_dir", {}},
  };
  for (const auto& [command, args] : others) EXPECT_FALSE(ahead.take(command, args).has_value()) << command;
}

TEST(StartReads, AFileChangedSinceItWasReadIsReadAfresh) {
  // The file is rewritten, replaced by a renamed file with the very same text, or removed. The
  // replaced case shows that the check is not by content alone.
  const std::vector<std::pair<std::string, std::function<void(Config&)>>> changes = {
      {"rewritten", [](Config& c) { Config::write(c.file, "written since\n"); }},
      {"replaced",
       [](Config& c) {
         Config::write(c.root / "new.txt", "the shown tab's text\n");
         fs::rename(c.root / "new.txt", c.file);
       }},
      {"removed", [](Config& c) { fs::remove(c.file); }},
  };
  for (const auto& [what, change] : changes) {
    Config c;
    Ahead ahead(c);
    change(c);
    EXPECT_FALSE(ahead.take("read_file", {Json(c.file.string()), Json(true), Json(true)}).has_value()) << what;
  }
  // A draft written since, whole or by an edit appended to its journal, and a
  // draft made since for the list.
  for (bool journal : {false, true}) {
    Config c(true);
    const auto draft = c.dir / "drafts" / "draft-tab.txt";
    if (journal) {
      // In the journal case the draft is first written with a journal, so the journal exists
      // before the read-ahead.
      ASSERT_TRUE(documents::write_draft(c.config_dir(), "draft-tab", "unsaved text", {.journal = true}));
    }
    // `at` is the journal's size before the read-ahead; `append_draft` is given it as the offset
    // the edit continues from.
    const auto at = journal ? fs::file_size(documents::journal_path_of(draft)) : 0;
    Ahead ahead(c);
    if (journal) {
      // The draft text "unsaved text" is 12 characters long, so the edit inserts "!" at 12 and
      // grows it to 13.
      documents::TextEdit edit{.before = 12, .after = 13, .changes = {{.from = 12, .to = 12, .insert = "!"}}};
      ASSERT_TRUE(documents::append_draft(c.config_dir(), "draft-tab", at, edit));
    } else {
      Config::write(draft, "typed since");
    }
    // A draft that exists only after the read-ahead makes the read-ahead id list stale.
    Config::write(c.dir / "drafts" / "new-tab.txt", "new");
    EXPECT_FALSE(ahead.take("read_draft", {Json("draft-tab"), Json(true), kMost, Json(true)}).has_value()) << journal;
    EXPECT_FALSE(ahead.take("list_draft_ids", {}).has_value());
  }
}

TEST(StartReads, ADamagedSessionIsLeftWhereItIsForThePagesOwnLoad) {
  Config c;
  Config::write(c.dir / documents::kSessionFileName, "{ not a session");
  Ahead ahead(c);
  // A session that doesn't parse gets no ahead answer, and the file is neither removed nor moved.
  EXPECT_FALSE(ahead.take("load_session", {}).has_value());
  EXPECT_TRUE(fs::exists(c.dir / documents::kSessionFileName));
  // Nothing is guessed from it.
  EXPECT_FALSE(ahead.take("list_draft_ids", {}).has_value());
}

TEST(StartReads, AnswersNobodyTookAreDropped) {
  Config c;
  boost::asio::io_context io;
  // With a keep time of one millisecond, `run` finishes the reads and then the timer that drops
  // them, and only then returns.
  StartReads reads(c.config_dir(), io.get_executor(), std::chrono::milliseconds(1));
  io.run();  // the reads, then the time they are kept for
  EXPECT_FALSE(reads.take("get_settings", {}, false).has_value());
}

// Through the command table: the page's read of the shown tab gets the file
// as it is when it asks, whether it changed after the host read it or not.
TEST(StartReads, TheRouterAnswersTheShownTabWithItsCurrentText) {
  for (bool changed : {false, true}) {
    Config c;
    boost::asio::io_context io;
    // A router given the config folder starts its own read-ahead, which `poll` lets finish.
    CommandRouter router(io.get_executor(), c.config_dir());
    io.poll();
    // The file is changed only after the read-ahead, so in this case the ahead answer would be
    // stale.
    if (changed) Config::write(c.file, "written since\n");
    std::optional<Result<Json>> answer;
    router.invoke(
        "read_file", Json{{"path", c.file.string()}, {"explain", true}, {"stamp", true}},
        [&](Result<Json> r) { answer = std::move(r); }, Host{});
    io.poll();
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok());
    // The answer is an object whose "text" must match the file as it is when the page asks.
    EXPECT_EQ((**answer).value("text", ""), changed ? "written since\n" : "the shown tab's text\n");
  }
}

}  // namespace
}  // namespace vostrel::app
