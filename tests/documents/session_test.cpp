/*
 * Tests the "session.json" file in the config folder, which records a version, the active tab id
 * and per-tab metadata. Loading is all-or-nothing: any malformed part yields the default session.
 * A file that exists but fails to load is moved aside under a name starting with
 * kDamagedSessionFileName, and older copies are pruned to the newest kDamagedCopiesKept. Saving
 * writes a fixed pretty-printed form, in which a version of 0 is stored as 1.
 * check_session_argument checks a JSON argument and names the first problem it finds.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/config_folder_fixture.h"
#include "documents/session.h"

namespace vostrel::documents {
namespace {

using testing::put;
using testing::slurp;

class SessionTest : public testing::ConfigFolderTest {
 protected:
  std::filesystem::path file() const { return *config / "session.json"; }
  // Writes raw text as the session file, loads it, and renders the result compactly, so each case
  // compares as a single string.
  std::string loaded(const std::string& text) {
    put(file(), text);
    return to_compact_text(session_to_json(load_session(config)));
  }
};

// This is the session that any missing or rejected file loads as.
const std::string kDefault = R"({"version":1,"activeTabId":"","tabs":[]})";

TEST_F(SessionTest, LoadTable) {
  // A tab given only an id gets these defaults: null path, empty name, clean, no draft, cursor at
  // 1:1, scroll 0.0, "LF" and no mark.
  const std::string one_tab =
      R"({"version":1,"activeTabId":"","tabs":[{"id":"a","filePath":null,"displayName":"","isDirty":false,"hasDraft":false,"cursorLine":1,"cursorCol":1,"scrollTop":0.0,"lineEnding":"LF","bom":false}]})";
  // Trailing whitespace is accepted, and so are unknown fields, even repeated ones. Arrays are
  // read by position: [version, activeTabId, tabs], and a tab as [id, filePath, displayName,
  // isDirty, hasDraft, cursorLine, cursorCol, scrollTop, ...]. Trailing positions may be left out,
  // as in [7,"x"]. An integer scrollTop such as 120 is accepted and written back as 120.0.
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"{}", kDefault},
      {R"({"tabs":[{"id":"a"}]})", one_tab},
      {R"({"tabs":[{"id":"a"}]}  )"
       "\r\n\t",
       one_tab},
      {R"({"tabs":[["a"]],"other":{"x":1,"x":2},"other":5})", one_tab},
      {R"([1,"",[["a",null,"",false,false,1,1,0]]])", one_tab},
      {R"([7,"x"])", R"({"version":7,"activeTabId":"x","tabs":[]})"},
      {R"({"version":2,"activeTabId":"zz","tabs":[{"id":"b","filePath":"/d/é.txt","displayName":"","isDirty":true,"hasDraft":true,"cursorLine":4,"cursorCol":9,"scrollTop":120,"lineEnding":"CRLF","bom":true}]})",
       R"({"version":2,"activeTabId":"zz","tabs":[{"id":"b","filePath":"/d/é.txt","displayName":"","isDirty":true,"hasDraft":true,"cursorLine":4,"cursorCol":9,"scrollTop":120.0,"lineEnding":"CRLF","bom":true}]})"},
      // Every one of these spoils the whole file.
      {R"({"tabs":[{"id":"a"},{"filePath":"/x"}]})", kDefault},
      {R"({"tabs":[{"id":"a","scrollTop":null}]})", kDefault},
      {R"({"tabs":[{"id":"a","cursorLine":1.0}]})", kDefault},
      {R"({"tabs":[{"id":"a","cursorLine":-1}]})", kDefault},
      {R"({"tabs":[{"id":"a","cursorCol":4294967296}]})", kDefault},
      {R"({"tabs":[{"id":"a","isDirty":0}]})", kDefault},
      {R"({"tabs":[{"id":"a","id":"b"}]})", kDefault},
      {R"({"tabs":[{"id":"a","bom":1}]})", kDefault},
      {R"({"version":1,"version":1})", kDefault},
      {R"({"tabs":[[]]})", kDefault},
      {R"({"tabs":[["a",null,"",false,false,1,1,0,9]]})", kDefault},
      {R"([1,"",[],4])", kDefault},
      {R"({"tabs":{}})", kDefault},
      {R"({"activeTabId":null})", kDefault},
      {R"({"version":1} x)", kDefault},
      {"\xEF\xBB\xBF{}", kDefault},
      {"", kDefault},
      {"null", kDefault},
      {"{\"activeTabId\":\"caf\xE9\"}", kDefault},
  };
  // Any bad part rejects the whole file. Examples are a tab without an id, a null or wrongly typed
  // value, a repeated known key, a negative cursor, and 4294967296, which is one past the 32-bit
  // unsigned maximum. Also rejected are surplus array items, trailing text, a leading mark, empty
  // input, "null", and bytes that are not UTF-8.
  for (const auto& c : cases) EXPECT_EQ(loaded(c.text), c.expected) << c.text;
}

TEST_F(SessionTest, MissingFileOrFolderGivesDefault) {
  EXPECT_EQ(to_compact_text(session_to_json(load_session(config))), kDefault);
  EXPECT_EQ(to_compact_text(session_to_json(load_session(no_config))), kDefault);
  // Loading never creates the config folder.
  EXPECT_FALSE(std::filesystem::exists(*config));
}

// Collects the damaged copies by name prefix and sorts them. The dated names' year-month-day-time
// form then falls in time order.
std::vector<std::string> damaged_copies(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.starts_with(kDamagedSessionFileName)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that is there but cannot be loaded is moved aside under a name of
// its own before any save can replace it; the answer names it. A second
// damaged file keeps the first one's copy. A missing file, or one that
// loads, makes none.
TEST_F(SessionTest, KeepsEachDamagedFileUnderItsOwnName) {
  // A fractional cursorLine makes this file fail to load.
  const std::string bad = R"({"tabs":[{"id":"a","filePath":"/d/a.txt","cursorLine":1.5}]})";
  put(file(), bad);
  // The command answers the default session plus a "damaged" member naming the copy and an error
  // string.
  auto loaded = load_session_command(config);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->contains("damaged"));
  const std::filesystem::path first = (*loaded)["damaged"]["copy"].get<std::string>();
  EXPECT_EQ(first.parent_path(), *config);
  EXPECT_TRUE(first.filename().string().starts_with("session.json.damaged-")) << first;
  // An empty "error" means the move succeeded.
  EXPECT_EQ((*loaded)["damaged"]["error"], "");
  EXPECT_EQ(slurp(first), bad);
  // The original is gone, so it was moved rather than copied.
  EXPECT_FALSE(std::filesystem::exists(file()));

  // These are two more failure kinds: bytes that are not UTF-8, and valid JSON of the wrong shape.
  for (const char* text : {"\xFF not even text", "{\"tabs\":5}"}) {
    put(file(), text);
    DamagedSession damaged;
    EXPECT_EQ(to_compact_text(session_to_json(load_session(config, &damaged))), kDefault);
    EXPECT_TRUE(damaged.damaged);
    // Each damaged start gets a fresh name, so earlier copies are not overwritten.
    EXPECT_NE(damaged.copy, first);
    EXPECT_EQ(slurp(damaged.copy), text);
  }
  EXPECT_EQ(slurp(first), bad) << "the first copy outlives later damaged starts";
  EXPECT_EQ(damaged_copies(*config).size(), 3u);

  // The empty string stands for removing the file. Neither a missing file nor a loadable one adds
  // a copy.
  for (const char* fine : {"", R"({"tabs":[{"id":"a"}]})"}) {
    if (*fine)
      put(file(), fine);
    else
      std::filesystem::remove(file());
    auto again = load_session_command(config);
    EXPECT_FALSE(again->contains("damaged")) << fine;
    EXPECT_EQ(damaged_copies(*config).size(), 3u) << fine;
  }
}

// Only the newest few copies stay: the oldest go when a new one is made, a
// copy under the bare name among them (it sorts before every dated one).
TEST_F(SessionTest, KeepsTheNewestDamagedCopies) {
  std::filesystem::create_directories(*config);
  put(*config / "session.json.damaged", "a copy under the bare name");
  // These are six dated copies, days 1 through 6, all older than any copy made now.
  for (int day = 1; day <= 6; ++day)
    put(*config / ("session.json.damaged-2020010" + std::to_string(day) + "-000000"), "old");
  put(file(), "{");
  DamagedSession damaged;
  load_session(config, &damaged);
  const auto kept = damaged_copies(*config);
  // The front is day 3, so the kept set is days 3–6 plus the new copy, which is five names. The
  // bare-name copy and days 1 and 2 were removed.
  ASSERT_EQ(kept.size(), kDamagedCopiesKept);
  EXPECT_EQ(kept.back(), damaged.copy.filename().string());
  EXPECT_EQ(kept.front(), "session.json.damaged-20200103-000000");
  EXPECT_EQ(slurp(damaged.copy), "{");
}

// A sparse file of 2 GiB is moved, not copied: the copy takes no more room
// than the file did. A FIFO in its place is moved without being opened.
TEST_F(SessionTest, ADamagedFileIsMovedNotCopied) {
  std::filesystem::create_directories(*config);
  {
    // ftruncate to 2ll << 30 = 2147483648 bytes makes a large file with almost no blocks
    // allocated.
    const int fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 2ll << 30), 0);
    ::close(fd);
  }
  DamagedSession damaged;
  EXPECT_EQ(to_compact_text(session_to_json(load_session(config, &damaged))), kDefault);
  // copy_error explains a failed move.
  ASSERT_FALSE(damaged.copy.empty()) << damaged.copy_error;
  struct stat st {};
  ASSERT_EQ(::stat(damaged.copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2ll << 30);
  // st_blocks counts 512-byte units, so under 1 MiB allocated shows the data was never written out
  // again.
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "no bytes were written for it";

  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  DamagedSession fifo;
  EXPECT_EQ(to_compact_text(session_to_json(load_session(config, &fifo))), kDefault);
  // The copy is still a FIFO, so it was renamed as it stood.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo.copy));
  // symlink_status checks that nothing at all, not even a link, remains at the session path.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file())));
}

TEST_F(SessionTest, UnreadableMarkIsWrittenOnlyWhenSet) {
  Session s;
  TabMeta plain;
  plain.id = "a";
  TabMeta marked = plain;
  marked.id = "b";
  marked.file_path = "/d/latin1.txt";
  marked.unreadable = true;
  s.tabs = {plain, marked};
  const auto json = session_to_json(s);
  // The "unreadable" key is written only when it is true.
  EXPECT_FALSE(json["tabs"][0].contains("unreadable"));
  EXPECT_EQ(json["tabs"][1]["unreadable"], true);
  // A round trip through text restores the mark on the second tab and its absence on the first.
  auto back = read_session(Json::parse(to_compact_text(json)));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->tabs[0].unreadable);
  EXPECT_TRUE(back->tabs[1].unreadable);
}

TEST_F(SessionTest, WritesTheStoredFormExactly) {
  Session s;
  // A version of 0 is saved as 1, as the expected text shows.
  s.version = 0;
  s.active_tab_id = "t1";
  TabMeta untitled;
  untitled.id = "t1";
  untitled.display_name = "Untitled-1";
  untitled.has_draft = true;
  TabMeta doc;
  doc.id = "0b6f-9";
  doc.file_path = "C:/dir/\"q\"\\\x01\xE6\x97\xA5.txt";
  doc.cursor_line = 12;
  doc.cursor_col = 3;
  doc.scroll_top = 120.5;
  doc.line_ending = "CR";
  doc.bom = true;
  s.tabs = {untitled, doc};
  ASSERT_TRUE(save_session(config, s).ok());
  // The stored form uses a two-space indent, a fixed field order and every default written out.
  // scrollTop keeps ".0" when whole, and there is no trailing newline.
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"activeTabId\": \"t1\",\n"
            "  \"tabs\": [\n"
            "    {\n"
            "      \"id\": \"t1\",\n"
            "      \"filePath\": null,\n"
            "      \"displayName\": \"Untitled-1\",\n"
            "      \"isDirty\": false,\n"
            "      \"hasDraft\": true,\n"
            "      \"cursorLine\": 1,\n"
            "      \"cursorCol\": 1,\n"
            "      \"scrollTop\": 0.0,\n"
            "      \"lineEnding\": \"LF\",\n"
            "      \"bom\": false\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"0b6f-9\",\n"
            "      \"filePath\": \"C:/dir/\\\"q\\\"\\\\\\u0001\xE6\x97\xA5.txt\",\n"
            "      \"displayName\": \"\",\n"
            "      \"isDirty\": false,\n"
            "      \"hasDraft\": false,\n"
            "      \"cursorLine\": 12,\n"
            "      \"cursorCol\": 3,\n"
            "      \"scrollTop\": 120.5,\n"
            "      \"lineEnding\": \"CR\",\n"
            "      \"bom\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  // Loading the saved file equals the session written, with its version now 1.
  EXPECT_EQ(to_compact_text(session_to_json(load_session(config))), to_compact_text(session_to_json([&] {
              s.version = 1;
              return s;
            }())));
  Session empty;
  empty.version = 7;
  ASSERT_TRUE(save_session(config, empty).ok());
  // A nonzero version such as 7 is kept, and an empty tab list is written as "[]".
  EXPECT_EQ(slurp(file()), "{\n  \"version\": 7,\n  \"activeTabId\": \"\",\n  \"tabs\": []\n}");
}

TEST_F(SessionTest, KeepsTheFirst500Tabs) {
  Session s;
  // The session has 501 tabs, "t0" through "t500".
  for (int i = 0; i < 501; ++i) s.tabs.push_back(TabMeta{.id = "t" + std::to_string(i)});
  s.active_tab_id = "t500";
  ASSERT_TRUE(save_session(config, s).ok());
  auto back = load_session(config);
  // After save and load, only the first 500 tabs remain.
  ASSERT_EQ(back.tabs.size(), 500u);
  EXPECT_EQ(back.tabs.back().id, "t499");
  // The active tab id is kept as saved, even though tab "t500" was not kept.
  EXPECT_EQ(back.active_tab_id, "t500");
}

TEST_F(SessionTest, SaveFailures) {
  EXPECT_EQ(save_session(no_config, Session{}).error(), "failed to get config dir: unknown path");
  // A folder in the file's place: the move fails and nothing else changes.
  std::filesystem::create_directories(file() / "inner");
  auto r = save_session(config, Session{});
  // The error is the system's directory error.
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(file() / "inner"));
  // No "session.tmp" is left beside the folder after the failed save.
  EXPECT_FALSE(std::filesystem::exists(*config / "session.tmp"));
}

TEST_F(SessionTest, ArgumentReader) {
  // nullopt means the argument is accepted; both the object form and the array form pass.
  EXPECT_EQ(check_session_argument(Json::parse(R"({"version":1,"activeTabId":"a","tabs":[{"id":"a"}]})")),
            std::nullopt);
  EXPECT_EQ(check_session_argument(Json::parse(R"([1,"a",[["a"]]])")), std::nullopt);
  // An empty object is accepted, with every field taking its default.
  EXPECT_EQ(check_session_argument(Json::object()), std::nullopt);
  struct Case {
    const char* json;
    const char* reason;
  } refused[] = {
      {R"({"tabs":[{"filePath":null}]})", "missing field `id`"},
      {R"({"tabs":[["a",null,"",false,false,1,1,0,"LF",false,false,1]]})",
       "invalid length 12, expected struct TabMeta with 11 elements"},
      {R"({"tabs":[[]]})", "invalid length 0, expected struct TabMeta with 11 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct Session"},
      {R"({"tabs":[5]})", "invalid type: integer `5`, expected struct TabMeta"},
      {R"({"tabs":[{"id":"a","scrollTop":null}]})", "invalid type: null, expected f64"},
      {R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32"},
  };
  // Each refusal names the first problem: a missing id, a tab array over 11 items or with none, a
  // wrong top-level type, a wrong tab type, a null scrollTop, or a fractional version.
  for (const auto& c : refused) EXPECT_EQ(check_session_argument(Json::parse(c.json)), c.reason) << c.json;
}

TEST_F(SessionTest, Commands) {
  // The argument has version 0 and an integer scrollTop.
  auto saved = save_session_command(config, Json::parse(R"({"version":0,"tabs":[{"id":"a","scrollTop":3}]})"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  // A successful save answers JSON null.
  EXPECT_TRUE(saved->is_null());
  auto loaded = load_session_command(config);
  ASSERT_TRUE(loaded.ok());
  // The version comes back as 1.
  EXPECT_EQ((*loaded)["version"], 1);
  // scrollTop returns as 3.0.
  EXPECT_EQ((*loaded)["tabs"][0]["scrollTop"], 3.0);
  EXPECT_TRUE((*loaded)["tabs"][0]["filePath"].is_null());
}

}  // namespace
}  // namespace vostrel::documents
