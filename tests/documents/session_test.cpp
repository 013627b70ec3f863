#include <gtest/gtest.h>

#include <sys/stat.h>

#include "documents/session.h"
#include "common/config_folder_fixture.h"

namespace vostrel::documents {
namespace {

using testing::put;
using testing::slurp;

class SessionTest : public testing::ConfigFolderTest {
 protected:
  std::filesystem::path file() const { return *config / "session.json"; }
  std::string loaded(const std::string& text) {
    put(file(), text);
    return to_compact_text(session_to_json(load_session(config)));
  }
};

const std::string kDefault = R"({"version":1,"activeTabId":"","tabs":[]})";

TEST_F(SessionTest, LoadTable) {
  const std::string one_tab =
      R"({"version":1,"activeTabId":"","tabs":[{"id":"a","filePath":null,"displayName":"","isDirty":false,"hasDraft":false,"cursorLine":1,"cursorCol":1,"scrollTop":0.0,"lineEnding":"LF","bom":false}]})";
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
  for (const auto& c : cases) EXPECT_EQ(loaded(c.text), c.expected) << c.text;
}

TEST_F(SessionTest, MissingFileOrFolderGivesDefault) {
  EXPECT_EQ(to_compact_text(session_to_json(load_session(config))), kDefault);
  EXPECT_EQ(to_compact_text(session_to_json(load_session(no_config))), kDefault);
  EXPECT_FALSE(std::filesystem::exists(*config));
}

// A file that is there but cannot be loaded is copied beside it before any
// save can replace it; the answer names the copy. One copy: a later damaged
// file replaces it. A missing file, or one that loads, makes none.
TEST_F(SessionTest, KeepsACopyOfADamagedFile) {
  const auto copy = *config / "session.json.damaged";
  const std::string bad = R"({"tabs":[{"id":"a","filePath":"/d/a.txt","cursorLine":1.5}]})";
  put(file(), bad);
  auto loaded = load_session_command(config);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(to_compact_text(*loaded),
            R"({"version":1,"activeTabId":"","tabs":[],"damaged":{"copy":")" + copy.string() + R"(","error":""}})");
  EXPECT_EQ(slurp(copy), bad);
  EXPECT_EQ(slurp(file()), bad);

  put(file(), "\xFF not even text");
  DamagedSession damaged;
  load_session(config, &damaged);
  EXPECT_TRUE(damaged.damaged);
  EXPECT_EQ(slurp(copy), "\xFF not even text");
  EXPECT_FALSE(std::filesystem::exists(*config / "session.json.tmp"));

  for (const char* fine : {"", R"({"tabs":[{"id":"a"}]})"}) {
    std::filesystem::remove(copy);
    if (*fine)
      put(file(), fine);
    else
      std::filesystem::remove(file());
    auto again = load_session_command(config);
    EXPECT_FALSE(again->contains("damaged")) << fine;
    EXPECT_FALSE(std::filesystem::exists(copy)) << fine;
  }
}

// What cannot be copied (a FIFO in its place) is moved aside instead, and the
// load gives the default at once; when even that fails, the answer says why.
TEST_F(SessionTest, ADamagedFileThatCannotBeCopiedIsMovedAside) {
  std::filesystem::create_directories(*config);
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  DamagedSession damaged;
  EXPECT_EQ(to_compact_text(session_to_json(load_session(config, &damaged))), kDefault);
  EXPECT_TRUE(damaged.damaged);
  EXPECT_EQ(damaged.copy, *config / "session.json.damaged");
  EXPECT_TRUE(std::filesystem::is_fifo(damaged.copy));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file())));

  // A folder in the copy's place: neither copy nor move can be made.
  std::filesystem::remove(damaged.copy);
  std::filesystem::create_directories(damaged.copy / "inside");
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto answer = load_session_command(config);
  EXPECT_TRUE((*answer)["damaged"]["copy"].is_null());
  EXPECT_NE((*answer)["damaged"]["error"], "");
  EXPECT_TRUE(std::filesystem::is_fifo(file()));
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
  EXPECT_FALSE(json["tabs"][0].contains("unreadable"));
  EXPECT_EQ(json["tabs"][1]["unreadable"], true);
  auto back = read_session(Json::parse(to_compact_text(json)));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->tabs[0].unreadable);
  EXPECT_TRUE(back->tabs[1].unreadable);
}

TEST_F(SessionTest, WritesTheStoredFormExactly) {
  Session s;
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
  EXPECT_EQ(to_compact_text(session_to_json(load_session(config))), to_compact_text(session_to_json([&] {
              s.version = 1;
              return s;
            }())));
  Session empty;
  empty.version = 7;
  ASSERT_TRUE(save_session(config, empty).ok());
  EXPECT_EQ(slurp(file()), "{\n  \"version\": 7,\n  \"activeTabId\": \"\",\n  \"tabs\": []\n}");
}

TEST_F(SessionTest, KeepsTheFirst500Tabs) {
  Session s;
  for (int i = 0; i < 501; ++i) s.tabs.push_back(TabMeta{.id = "t" + std::to_string(i)});
  s.active_tab_id = "t500";
  ASSERT_TRUE(save_session(config, s).ok());
  auto back = load_session(config);
  ASSERT_EQ(back.tabs.size(), 500u);
  EXPECT_EQ(back.tabs.back().id, "t499");
  EXPECT_EQ(back.active_tab_id, "t500");
}

TEST_F(SessionTest, SaveFailures) {
  EXPECT_EQ(save_session(no_config, Session{}).error(), "failed to get config dir: unknown path");
  // A folder in the file's place: the move fails and nothing else changes.
  std::filesystem::create_directories(file() / "inner");
  auto r = save_session(config, Session{});
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(file() / "inner"));
  EXPECT_FALSE(std::filesystem::exists(*config / "session.tmp"));
}

TEST_F(SessionTest, ArgumentReader) {
  EXPECT_EQ(check_session_argument(Json::parse(R"({"version":1,"activeTabId":"a","tabs":[{"id":"a"}]})")),
            std::nullopt);
  EXPECT_EQ(check_session_argument(Json::parse(R"([1,"a",[["a"]]])")), std::nullopt);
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
  for (const auto& c : refused) EXPECT_EQ(check_session_argument(Json::parse(c.json)), c.reason) << c.json;
}

TEST_F(SessionTest, Commands) {
  auto saved = save_session_command(config, Json::parse(R"({"version":0,"tabs":[{"id":"a","scrollTop":3}]})"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  auto loaded = load_session_command(config);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ((*loaded)["version"], 1);
  EXPECT_EQ((*loaded)["tabs"][0]["scrollTop"], 3.0);
  EXPECT_TRUE((*loaded)["tabs"][0]["filePath"].is_null());
}

}  // namespace
}  // namespace vostrel::documents
