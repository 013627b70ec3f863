#include <gtest/gtest.h>

#include "common/config_folder_fixture.h"
#include "commands/themes.h"

namespace vostrel::appearance {
namespace {

using testing::put;
using testing::slurp;

// A theme file as the theme editor writes it: indented, an alpha colour, an extra key.
std::string theme_file(const std::string& editor_bg = "\"#1e1e2e\"", bool with_name = true) {
  std::string colors;
  for (const char* key : kThemeColorKeys) {
    if (!colors.empty()) colors += ",\n";
    colors += "      \"" + std::string(key) + "\": " +
              (std::string(key) == "editorBg" ? editor_bg : std::string("\"#A0b1C2ff\""));
  }
  return "{\n  \"version\": 1,\n  \"theme\": {\n    \"id\": \"custom\",\n" +
         std::string(with_name ? "    \"name\": \"Mon thème\",\n" : "") + "    \"extra\": true,\n" +
         "    \"colors\": {\n" + colors + "\n    }\n  }\n}";
}

class ThemesTest : public testing::ConfigFolderTest {
 protected:
  std::filesystem::path themes() const { return *config / "themes"; }
};

TEST(ThemeFilename, Table) {
  const std::string bad = "Invalid filename";
  const std::string suffix = "Filename must end with .vostrel-theme.json";
  struct Case {
    std::string name;
    std::optional<std::string> error;
  } cases[] = {
      {"Mine.vostrel-theme.json", std::nullopt},
      {".vostrel-theme.json", std::nullopt},
      {"a/b.vostrel-theme.json", bad},
      {"a\\b.vostrel-theme.json", bad},
      {"a..b.vostrel-theme.json", bad},
      {"../x.vostrel-theme.json", bad},
      {std::string("a\0.vostrel-theme.json", 21), bad},
      {"a/b.json", bad},
      {"x.json", suffix},
      {"", suffix},
      {"x.VOSTREL-THEME.JSON", suffix},
      {"x.vostrel-theme.json.bak", suffix},
  };
  for (const auto& c : cases) EXPECT_EQ(check_theme_filename(c.name), c.error) << c.name;
}

TEST(ThemeFilename, DrivePrefixDoesNotNameAFileInTheFolder) {
  const std::filesystem::path dir = "/cfg/themes";
  EXPECT_EQ(theme_file_in(dir, "C:x.vostrel-theme.json").error(), "Invalid filename");
  EXPECT_EQ(theme_file_in(dir, "z:x.vostrel-theme.json").error(), "Invalid filename");
  EXPECT_EQ(*theme_file_in(dir, "1:x.vostrel-theme.json"), dir / "1:x.vostrel-theme.json");
  EXPECT_EQ(*theme_file_in(dir, "Cx:.vostrel-theme.json"), dir / "Cx:.vostrel-theme.json");
}

TEST_F(ThemesTest, Listing) {
  EXPECT_TRUE(list_custom_themes(config)->empty());
  EXPECT_FALSE(std::filesystem::exists(themes()));
  EXPECT_EQ(list_custom_themes(no_config).error(), "unknown path");
  for (const char* n : {"b.vostrel-theme.json", "A.vostrel-theme.json", "notes.txt", "c.VOSTREL-THEME.JSON",
                        "b.vostrel-theme.tmp"}) {
    put(themes() / n, "{}");
  }
  std::filesystem::create_directories(themes() / "ab.vostrel-theme.json");
  put(themes() / "\xFF.vostrel-theme.json", "{}");
  EXPECT_EQ(*list_custom_themes(config),
            (std::vector<std::string>{"A.vostrel-theme.json", "ab.vostrel-theme.json", "b.vostrel-theme.json",
                                      "\xEF\xBF\xBD.vostrel-theme.json"}));
}

TEST_F(ThemesTest, SaveLoadDelete) {
  const std::string text = theme_file() + "\n";
  ASSERT_TRUE(save_custom_theme(config, "Mine.vostrel-theme.json", text).ok());
  EXPECT_EQ(slurp(themes() / "Mine.vostrel-theme.json"), text);
  EXPECT_EQ(*load_custom_theme(config, "Mine.vostrel-theme.json"), text);
  ASSERT_TRUE(save_custom_theme(config, "Mine.vostrel-theme.json", theme_file("\"#000000\"")).ok());
  EXPECT_EQ(*load_custom_theme(config, "Mine.vostrel-theme.json"), theme_file("\"#000000\""));
  EXPECT_EQ(*list_custom_themes(config), std::vector<std::string>{"Mine.vostrel-theme.json"});
  ASSERT_TRUE(delete_custom_theme(config, "Mine.vostrel-theme.json").ok());
  EXPECT_FALSE(std::filesystem::exists(themes() / "Mine.vostrel-theme.json"));
  EXPECT_TRUE(delete_custom_theme(config, "Mine.vostrel-theme.json").ok());
  EXPECT_TRUE(std::filesystem::is_empty(themes()));
}

TEST_F(ThemesTest, SaveChecksNameAfterMakingTheFolderAndContentAfterTheName) {
  EXPECT_EQ(save_custom_theme(config, "C:x.vostrel-theme.json", "{}").error(), "Invalid filename");
  EXPECT_TRUE(std::filesystem::is_directory(themes()));
  EXPECT_EQ(save_custom_theme(config, "x.json", "{").error(), "Filename must end with .vostrel-theme.json");
  auto r = save_custom_theme(config, "x.vostrel-theme.json", "{");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Invalid theme JSON: ", 0), 0u) << r.error();
  EXPECT_FALSE(save_custom_theme(config, "x.vostrel-theme.json", "\xEF\xBB\xBF{}").ok());
  for (const char* any : {"42", "[]", " null\n"}) {
    ASSERT_TRUE(save_custom_theme(config, "x.vostrel-theme.json", any).ok()) << any;
    EXPECT_EQ(slurp(themes() / "x.vostrel-theme.json"), any);
  }
  EXPECT_EQ(save_custom_theme(no_config, "x.vostrel-theme.json", "{}").error(), "unknown path");
}

TEST_F(ThemesTest, LoadRefusesAThemeThePageCannotUse) {
  struct Case {
    const char* label;
    std::string content;
  } refused[] = {
      {"not JSON", "{"},
      {"a number", "42"},
      {"no theme", R"({"version":1})"},
      {"no name", theme_file("\"#1e1e2e\"", false)},
      {"short colour", theme_file("\"#1e1e2\"")},
      {"colour without #", theme_file("\"1e1e2e00\"")},
      {"colour of 8 digits", theme_file("\"#1e1e2e0\"")},
      {"colour not hex", theme_file("\"#1e1e2g\"")},
      {"colour null", theme_file("null")},
  };
  for (const auto& c : refused) {
    put(themes() / "t.vostrel-theme.json", c.content);
    auto r = load_custom_theme(config, "t.vostrel-theme.json");
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error().rfind("Invalid theme JSON: ", 0), 0u) << c.label << ": " << r.error();
  }
  std::string missing = theme_file();
  missing.erase(missing.find("      \"scrollbarTrack\""), std::string("      \"scrollbarTrack\": \"#A0b1C2ff\"").size());
  missing.erase(missing.rfind(",\n"), 1);
  put(themes() / "t.vostrel-theme.json", missing);
  EXPECT_EQ(load_custom_theme(config, "t.vostrel-theme.json").error(),
            "Invalid theme JSON: missing colour `scrollbarTrack`");
}

TEST_F(ThemesTest, LoadAndDeleteFailures) {
  EXPECT_EQ(load_custom_theme(no_config, "a/b.json").error(), "Invalid filename");
  EXPECT_EQ(load_custom_theme(no_config, "x.vostrel-theme.json").error(), "unknown path");
  EXPECT_EQ(load_custom_theme(config, "x.vostrel-theme.json").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(load_custom_theme(config, "C:x.vostrel-theme.json").error(), "Invalid filename");
  put(themes() / "l.vostrel-theme.json", "caf\xE9");
  EXPECT_EQ(load_custom_theme(config, "l.vostrel-theme.json").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(delete_custom_theme(no_config, "x.json").error(), "Filename must end with .vostrel-theme.json");
  EXPECT_EQ(delete_custom_theme(no_config, "x.vostrel-theme.json").error(), "unknown path");
  std::filesystem::create_directories(themes() / "d.vostrel-theme.json");
  EXPECT_EQ(delete_custom_theme(config, "d.vostrel-theme.json").error(), "Is a directory (os error 21)");
}

TEST_F(ThemesTest, Commands) {
  ASSERT_TRUE(save_custom_theme_command(config, "k.vostrel-theme.json", theme_file())->is_null());
  EXPECT_EQ(*list_custom_themes_command(config), Json::array({"k.vostrel-theme.json"}));
  EXPECT_EQ(*load_custom_theme_command(config, "k.vostrel-theme.json"), theme_file());
  EXPECT_TRUE(delete_custom_theme_command(config, "k.vostrel-theme.json")->is_null());
}

}  // namespace
}  // namespace vostrel::appearance
