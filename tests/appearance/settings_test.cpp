/*
 * Tests loading, clamping, saving and argument checking of the appearance settings. `SettingsTest`
 * builds on `ConfigFolderTest`, which supplies `config`, `no_config` and `home`; `loaded` writes
 * raw text to settings.json and returns the compact JSON of what `get_settings` makes of it, while
 * `saved` runs `save_settings_command` and returns the file's text or the error. On load, a
 * malformed or mistyped file falls back to all defaults as a whole, out-of-range numbers are
 * clamped, and the file on disk is left as it was.
 */
#include <gtest/gtest.h>

#include "appearance/settings.h"
#include "common/config_folder_fixture.h"

namespace vostrel::appearance {
namespace {

using testing::put;
using testing::slurp;

class SettingsTest : public testing::ConfigFolderTest {
 protected:
  std::filesystem::path file() const { return *config / "settings.json"; }
  std::string loaded(const std::string& text) {
    put(file(), text);
    return to_compact_text(settings_to_json(get_settings(config)));
  }
  std::string saved(const Json& arg) {
    auto r = save_settings_command(config, arg);
    if (!r) return "error: " + r.error();
    return slurp(file());
  }
};

// All fifteen settings at their defaults, in the order they are written out.
const std::string kDefaults =
    R"({"theme":"dark","fontSize":14,"fontFamily":"monospace","lineNumbers":true,"wordWrap":false,"language":"","uiRadius":6,"windowRadius":8,"uiOpacity":100,"lineHeight":1.6,"cursorBlink":true,"recentFiles":[],"tabSize":4,"showTabs":false,"showLineEndings":false})";
// Five fields a file must hold; the other ten take their defaults when absent.
const std::string kFive =
    R"("theme":"nord","fontSize":16,"fontFamily":"Fira Code","lineNumbers":false,"wordWrap":true)";

// Accepted: trailing whitespace, unknown keys even when repeated, and a five-element array read by
// position. Defaults result from a repeated known key, a missing `fontFamily`, 14.0 for an
// integer, a negative `tabSize`, a null or non-text value, trailing text, a leading BOM, four or
// sixteen array elements, a non-UTF-8 byte, or 200 levels of nesting.
TEST_F(SettingsTest, LoadTable) {
  const std::string five_read =
      R"({"theme":"nord","fontSize":16,"fontFamily":"Fira Code","lineNumbers":false,"wordWrap":true,"language":"","uiRadius":6,"windowRadius":8,"uiOpacity":100,"lineHeight":1.6,"cursorBlink":true,"recentFiles":[],"tabSize":4,"showTabs":false,"showLineEndings":false})";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{" + kFive + "}", five_read},
      {"{" + kFive + "}\n\n \t\r\n", five_read},
      {"{" + kFive + R"(,"extra":{"a":[1,{"b":null}]},"extra":1})", five_read},
      {R"(["nord",16,"Fira Code",false,true])", five_read},
      {"{" + kFive + R"(,"fontSize":16})", kDefaults},
      {R"({"theme":"nord","fontSize":16,"lineNumbers":false,"wordWrap":true})", kDefaults},
      {R"({"theme":"dark","fontSize":14.0,"fontFamily":"m","lineNumbers":true,"wordWrap":false})", kDefaults},
      {"{" + kFive + R"(,"tabSize":-1})", kDefaults},
      {"{" + kFive + R"(,"language":null})", kDefaults},
      {"{" + kFive + R"(,"recentFiles":["a",1]})", kDefaults},
      {"{" + kFive + R"(,"lineHeight":"2"})", kDefaults},
      {"{" + kFive + "} x", kDefaults},
      {"\xEF\xBB\xBF{" + kFive + "}", kDefaults},
      {R"(["nord",16,"Fira Code",false])", kDefaults},
      {R"(["nord",16,"Fira Code",false,true,"",6,8,100,1.6,true,[],4,false,false,1])", kDefaults},
      {"{" + kFive + ",\"theme\":\"caf\xE9\"}", kDefaults},
      {std::string(200, '[') + std::string(200, ']'), kDefaults},
  };
  for (const auto& c : cases) EXPECT_EQ(loaded(c.text), c.expected) << c.text;
}

// A hand-edited file reaches the page in the ranges a save keeps.
TEST_F(SettingsTest, HandEditedValuesAreClampedOnLoad) {
  // Ranges seen here: fontSize 8 to 72, uiRadius at most 20, windowRadius 0 to 24, tabSize 1 to 8,
  // lineHeight 1.0 to 3.0. uiOpacity is not clamped. A lineHeight of 1e39 or -1e39 gives the
  // default 1.6 rather than a bound.
  struct Case {
    const char* key;
    const char* stored;
    const char* read;
  } cases[] = {
      {"fontSize", "0", "8"},
      {"fontSize", "4294967295", "72"},
      {"fontSize", "500", "72"},
      {"fontSize", "60", "60"},
      {"uiRadius", "4294967295", "20"},
      {"windowRadius", "99", "24"},
      {"windowRadius", "0", "0"},
      {"tabSize", "0", "1"},
      {"tabSize", "3", "3"},
      {"tabSize", "4294967295", "8"},
      {"lineHeight", "0.1", "1.0"},
      {"lineHeight", "-5", "1.0"},
      {"lineHeight", "1e39", "1.6"},
      {"lineHeight", "-1e39", "1.6"},
      {"lineHeight", "99", "3.0"},
      {"lineHeight", "2", "2.0"},
      {"uiOpacity", "7", "7"},
      {"uiOpacity", "250", "250"},
      {"recentFiles", R"(["a","","b","a"])", R"(["a","b"])"},
      {"recentFiles", R"(["1","2","3","4","5","6","7","8","9","10","11"])",
       R"(["1","2","3","4","5","6","7","8","9","10"])"},
  };
  for (const auto& c : cases) {
    Json record = Json::parse("{" + kFive + "}");
    record[c.key] = Json::parse(c.stored);
    auto s = loaded(record.dump());
    // The match requires a comma after the value, which holds because none of the keys checked is
    // the last one written.
    EXPECT_NE(s.find("\"" + std::string(c.key) + "\":" + c.read + ","), std::string::npos)
        << c.key << " " << c.stored << "\n"
        << s;
  }
  // Reading changes nothing on disk.
  const std::string hand_edited = "{" + kFive + R"(,"tabSize":0})";
  EXPECT_NE(loaded(hand_edited).find(R"("tabSize":1,)"), std::string::npos);
  EXPECT_EQ(slurp(file()), hand_edited);
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(to_compact_text(settings_to_json(get_settings(config))), kDefaults);
  EXPECT_EQ(to_compact_text(settings_to_json(get_settings(no_config))), kDefaults);
  // Loading with no file creates no config folder.
  EXPECT_FALSE(std::filesystem::exists(*config));
}

TEST_F(SettingsTest, WritesTheStoredFormExactly) {
  Settings s;
  // Backslashes and quotes inside a path must be escaped in the written JSON.
  s.recent_files = {"/home/u/a.txt", "C:\\x\\\"b\".md"};
  ASSERT_TRUE(save_settings(config, s).ok());
  // The written form is two-space indented, keeps the fixed key order and has no final newline.
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"theme\": \"dark\",\n"
            "  \"fontSize\": 14,\n"
            "  \"fontFamily\": \"monospace\",\n"
            "  \"lineNumbers\": true,\n"
            "  \"wordWrap\": false,\n"
            "  \"language\": \"\",\n"
            "  \"uiRadius\": 6,\n"
            "  \"windowRadius\": 8,\n"
            "  \"uiOpacity\": 100,\n"
            "  \"lineHeight\": 1.6,\n"
            "  \"cursorBlink\": true,\n"
            "  \"recentFiles\": [\n"
            "    \"/home/u/a.txt\",\n"
            "    \"C:\\\\x\\\\\\\"b\\\".md\"\n"
            "  ],\n"
            "  \"tabSize\": 4,\n"
            "  \"showTabs\": false,\n"
            "  \"showLineEndings\": false\n"
            "}");
  ASSERT_TRUE(save_settings(config, Settings{}).ok());
  EXPECT_NE(slurp(file()).find("\"recentFiles\": [],\n"), std::string::npos);
  // The first entry in the folder is settings.json itself.
  EXPECT_EQ(std::filesystem::directory_iterator(*config)->path().filename(), "settings.json");
}

// Saving applies the same ranges as loading; 1.15 is written as given, and the integral 2 as
// "2.0".
TEST_F(SettingsTest, SaveBringsValuesIntoRange) {
  struct Case {
    const char* key;
    Json given;
    const char* written;
  } cases[] = {
      {"fontSize", 0, "8"},        {"fontSize", 7, "8"},         {"fontSize", 8, "8"},       {"fontSize", 72, "72"},
      {"fontSize", 73, "72"},      {"uiRadius", 21, "20"},       {"windowRadius", 25, "24"}, {"windowRadius", 0, "0"},
      {"tabSize", 0, "1"},         {"tabSize", 9, "8"},          {"uiOpacity", 7, "7"},      {"uiOpacity", 250, "250"},
      {"lineHeight", 0.5, "1.0"},  {"lineHeight", 3.5, "3.0"},   {"lineHeight", 1.6, "1.6"}, {"lineHeight", 2, "2.0"},
      {"lineHeight", 1e39, "1.6"}, {"lineHeight", 1.15, "1.15"},
  };
  for (const auto& c : cases) {
    Json arg = Json::parse("{" + kFive + "}");
    arg[c.key] = c.given;
    auto text = saved(arg);
    EXPECT_NE(text.find("\"" + std::string(c.key) + "\": " + c.written + ",\n"), std::string::npos)
        << c.key << " " << c.given << "\n"
        << text;
  }
}

// Empty entries are dropped, a repeat keeps its first place, matching is case-sensitive, and at
// most 10 entries stay.
TEST(RecentFiles, Cleaning) {
  using V = std::vector<std::string>;
  EXPECT_EQ(clean_recent_files({"a", "", "b", "a", "c"}), (V{"a", "b", "c"}));
  EXPECT_EQ(clean_recent_files({"A", "a"}), (V{"A", "a"}));
  V twelve, eleven_with_repeat;
  for (int i = 0; i < 12; ++i) twelve.push_back("p" + std::to_string(i));
  EXPECT_EQ(clean_recent_files(twelve), V(twelve.begin(), twelve.begin() + 10));
  for (int i = 0; i < 10; ++i) eleven_with_repeat.push_back("p" + std::to_string(i));
  eleven_with_repeat.insert(eleven_with_repeat.begin() + 3, "p1");
  // Eleven entries with one repeat leave 10 distinct ones.
  EXPECT_EQ(clean_recent_files(eleven_with_repeat).size(), 10u);
  std::string long_ascii(4096, 'x'), long_two_byte;
  for (int i = 0; i < 4095; ++i) long_two_byte += "\xC3\xA9";
  // The entry of 4096 ASCII characters is dropped while one of 4095 two-byte characters (8190
  // bytes) stays, so the length limit counts characters.
  EXPECT_EQ(clean_recent_files({long_ascii, long_two_byte}), (V{long_two_byte}));
}

TEST_F(SettingsTest, ArgumentReader) {
  // `nullopt` means accepted. The argument needs all 15 fields, even in array form, though a
  // five-element array loads from disk. 4294967296 is 2^32, one past the u32 range.
  EXPECT_EQ(check_settings_argument(Json::parse(kDefaults)), std::nullopt);
  EXPECT_EQ(check_settings_argument(Json::parse(R"(["dark",14,"m",true,false,"",6,8,100,1.6,true,[],4,false,false])")),
            std::nullopt);
  EXPECT_EQ(check_settings_argument(Json::parse(R"(["dark",14,"m",true])")),
            "invalid length 4, expected struct Settings with 15 elements");
  EXPECT_EQ(check_settings_argument(Json::parse(R"({"theme":"dark"})")), "missing field `fontSize`");
  EXPECT_EQ(check_settings_argument(Json::parse("{" + kFive + R"(,"uiRadius":4294967296})")),
            "invalid value: integer `4294967296`, expected u32");
}

TEST_F(SettingsTest, CommandFailures) {
  // Saving prefixes the config-folder failure, while `get_config_dir_command` passes "unknown
  // path" bare.
  EXPECT_EQ(save_settings(no_config, Settings{}).error(), "failed to get config dir: unknown path");
  // A plain file where the folder belongs makes the save fail with the OS error text, `ENOTDIR`
  // (20).
  put(*config, "a file where the folder belongs");
  EXPECT_EQ(save_settings(config, Settings{}).error(), "Not a directory (os error 20)");
}

TEST_F(SettingsTest, ConfigDirQuery) {
  auto dir = get_config_dir_command(config);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->get<std::string>(), (home.path() / "com.vostrel.app").string());
  EXPECT_EQ(get_config_dir_command(no_config).error(), "unknown path");
  // A byte that isn't UTF-8 in the path comes back as the replacement character U+FFFD, encoded as
  // three bytes.
  EXPECT_EQ(*get_config_dir_command(std::filesystem::path("/tmp/\xFF/com.vostrel.app")),
            "/tmp/\xEF\xBF\xBD/com.vostrel.app");
}

}  // namespace
}  // namespace vostrel::appearance
