/*
 * Tests the custom theme store under the configuration folder: filename checks, listing, saving,
 * loading and deleting themes, and the command wrappers over those calls. Each ThemesTest case
 * starts from the ConfigFolderTest fixture. There, config names a fresh configuration folder and
 * no_config is a path result that has already failed with "unknown path". theme_file builds one
 * complete theme that passes, and the cases change one field of it at a time to pin the exact
 * refusal message. Save and load must refuse the same content with the same words, and a refused
 * save leaves no file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "appearance/themes.h"
#include "common/config_folder_fixture.h"

namespace vostrel::appearance {
namespace {

using testing::put;
using testing::slurp;

// A theme file as the theme editor writes it: indented, an alpha colour, an extra key.
std::string theme_file(const std::string& editor_bg = "\"#1e1e2e\"", bool with_name = true) {
  std::string colors;
  // Every colour key gets the mixed-case, eight-digit value #A0b1C2ff, so the base theme passes
  // only because case and the alpha form are both accepted. Only editorBg takes editor_bg, which
  // is inserted raw so callers can pass non-strings such as null or 1e400.
  for (const char* key : kThemeColorKeys) {
    if (!colors.empty()) colors += ",\n";
    colors += "      \"" + std::string(key) +
              "\": " + (std::string(key) == "editorBg" ? editor_bg : std::string("\"#A0b1C2ff\""));
  }
  // Passing with_name as false drops theme.name, which the "no name" case expects to be refused.
  // The extra key stays in every variant, and the base theme still saves.
  return "{\n  \"version\": 1,\n  \"theme\": {\n    \"id\": \"custom\",\n" +
         std::string(with_name ? "    \"name\": \"Mon thème\",\n" : "") + "    \"extra\": true,\n" +
         "    \"colors\": {\n" + colors + "\n    }\n  }\n}";
}

class ThemesTest : public testing::ConfigFolderTest {
 protected:
  // Dereferences config, so it assumes the fixture's configuration folder resolved.
  std::filesystem::path themes() const { return *config / "themes"; }
};

TEST(ThemeFilename, Table) {
  // Path-like names (slash, backslash, "..", NUL) get "Invalid filename" even without the suffix,
  // as "a/b.json" shows, so the character check comes before the suffix check. The suffix must end
  // the name and match case exactly, and a bare ".vostrel-theme.json" with an empty stem passes.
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

// A letter and a colon at the start of the name are refused. A digit before the colon, or a colon
// later in the name, stays part of a plain name joined under dir.
TEST(ThemeFilename, DrivePrefixDoesNotNameAFileInTheFolder) {
  const std::filesystem::path dir = "/cfg/themes";
  EXPECT_EQ(theme_file_in(dir, "C:x.vostrel-theme.json").error(), "Invalid filename");
  EXPECT_EQ(theme_file_in(dir, "z:x.vostrel-theme.json").error(), "Invalid filename");
  EXPECT_EQ(*theme_file_in(dir, "1:x.vostrel-theme.json"), dir / "1:x.vostrel-theme.json");
  EXPECT_EQ(*theme_file_in(dir, "Cx:.vostrel-theme.json"), dir / "Cx:.vostrel-theme.json");
}

TEST_F(ThemesTest, Listing) {
  // Listing a fresh configuration returns an empty list without creating the themes folder, and a
  // failed config path passes its error through.
  EXPECT_TRUE(list_custom_themes(config)->empty());
  EXPECT_FALSE(std::filesystem::exists(themes()));
  EXPECT_EQ(list_custom_themes(no_config).error(), "unknown path");
  for (const char* n :
       {"b.vostrel-theme.json", "A.vostrel-theme.json", "notes.txt", "c.VOSTREL-THEME.JSON", "b.vostrel-theme.tmp"}) {
    put(themes() / n, "{}");
  }
  // A directory carrying the suffix is still listed. Only the exact lowercase suffix counts, so
  // notes.txt, the uppercase name and the .tmp file are left out.
  std::filesystem::create_directories(themes() / "ab.vostrel-theme.json");
  // A name that is not valid UTF-8 comes back with that byte replaced by U+FFFD, whose UTF-8 form
  // is EF BF BD.
  put(themes() / "\xFF.vostrel-theme.json", "{}");
  // The expected order is bytewise: "A" (0x41) sorts before "ab" and "b", and the replacement
  // character's lead byte 0xEF sorts last.
  EXPECT_EQ(*list_custom_themes(config),
            (std::vector<std::string>{"A.vostrel-theme.json", "ab.vostrel-theme.json", "b.vostrel-theme.json",
                                      "\xEF\xBF\xBD.vostrel-theme.json"}));
}

TEST_F(ThemesTest, SaveLoadDelete) {
  // The text is stored and returned byte for byte, trailing newline included. A second save
  // replaces the first. Deleting a theme that is already gone still succeeds, and the emptied
  // folder stays.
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
  // The themes folder exists after this refusal, so save makes the folder before it checks the
  // name.
  EXPECT_EQ(save_custom_theme(config, "C:x.vostrel-theme.json", "{}").error(), "Invalid filename");
  EXPECT_TRUE(std::filesystem::is_directory(themes()));
  // With both a bad suffix and bad JSON, the suffix error is the one reported.
  EXPECT_EQ(save_custom_theme(config, "x.json", "{").error(), "Filename must end with .vostrel-theme.json");
  auto r = save_custom_theme(config, "x.vostrel-theme.json", "{");
  ASSERT_FALSE(r.ok());
  // Only the message prefix is fixed; the parser's detail after it is not pinned.
  EXPECT_EQ(r.error().rfind("Invalid theme JSON: ", 0), 0u) << r.error();
  EXPECT_FALSE(std::filesystem::exists(themes() / "x.vostrel-theme.json"));
  // Whitespace around the object, a CRLF and a tab included, is valid JSON and is written back
  // unchanged.
  const std::string spaced = " \n" + theme_file() + "\r\n\t";
  ASSERT_TRUE(save_custom_theme(config, "x.vostrel-theme.json", spaced).ok());
  EXPECT_EQ(slurp(themes() / "x.vostrel-theme.json"), spaced);
  EXPECT_EQ(save_custom_theme(no_config, "x.vostrel-theme.json", "{}").error(), "unknown path");
}

// One check for Save and Load: a file either side refuses, the other refuses
// with the same words, and no text the file holds shows in them.
TEST_F(ThemesTest, HostileThemeFilesAreRefusedBySaveAndLoadAlike) {
  const std::string bad_bg = "Invalid theme JSON: colour `editorBg` is not #rrggbb or #rrggbbaa";
  // Builds a theme that is valid JSON but lacks the scrollbarTrack colour.
  std::string partial = theme_file();
  partial.erase(partial.find("      \"scrollbarTrack\""),
                std::string("      \"scrollbarTrack\": \"#A0b1C2ff\"").size());
  // Dropping the comma found by rfind keeps the JSON valid only while scrollbarTrack is the last
  // key of kThemeColorKeys, because the entry before it is then left without a trailing comma.
  partial.erase(partial.rfind(",\n"), 1);
  std::string version_text = theme_file();
  // The 12 characters of "version": 1 become a string version, and the rest of the theme stays
  // valid.
  version_text.replace(version_text.find("\"version\": 1"), 12, "\"version\": \"1\"");
  struct Case {
    const char* label;
    std::string content;
    std::string error;
  } refused[] = {
      {"address as colour", theme_file("\"url(http://host/x.png)\""), bad_bg},
      {"rule after colour", theme_file("\"#1e1e2e;background:url(//h/x)\""), bad_bg},
      {"named colour", theme_file(R"("red")"), bad_bg},
      {"short colour", theme_file(R"("#1e1e2")"), bad_bg},
      {"seven digits", theme_file(R"("#1e1e2e0")"), bad_bg},
      {"not hex", theme_file(R"("#1e1e2g")"), bad_bg},
      {"colour null", theme_file("null"), bad_bg},
      {"colour number", theme_file("1e400"), "Invalid theme JSON: a number is out of range"},
      {"partial theme", partial, "Invalid theme JSON: missing colour `scrollbarTrack`"},
      {"no name", theme_file("\"#1e1e2e\"", false), "Invalid theme JSON: missing text `theme.name`"},
      {"version as text", version_text, "Invalid theme JSON: `version` is not 1"},
      {"no theme", R"({"version":1})", "Invalid theme JSON: missing object `theme`"},
      {"colours as list", R"({"version":1,"theme":{"name":"x","colors":[]}})",
       "Invalid theme JSON: missing object `theme.colors`"},
      {"a number", "42", "Invalid theme JSON: a theme file is a JSON object"},
      {"not JSON", "{\n  topsecret", "Invalid theme JSON: not valid JSON at line 2 column 4"},
      {"deep", std::string(200, '[') + std::string(200, ']'), "Invalid theme JSON: nested deeper than 128 levels"},
  };
  // Each content is tried both as a save and as a file written directly and then loaded, and both
  // must give the identical message. No message quotes the content: the "not JSON" case reports a
  // line and column, never the word topsecret.
  for (const auto& c : refused) {
    const auto saved = save_custom_theme(config, "s.vostrel-theme.json", c.content);
    ASSERT_FALSE(saved.ok()) << c.label;
    EXPECT_EQ(saved.error(), c.error) << c.label;
    // A refused save must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(themes() / "s.vostrel-theme.json")) << c.label;
    put(themes() / "l.vostrel-theme.json", c.content);
    const auto loaded = load_custom_theme(config, "l.vostrel-theme.json");
    ASSERT_FALSE(loaded.ok()) << c.label;
    EXPECT_EQ(loaded.error(), c.error) << c.label;
  }
  // A byte-order mark and a repeated key pass both ways, as the page reads them.
  for (const std::string& ok : {"\xEF\xBB\xBF" + theme_file(), theme_file().insert(2, "\"version\": 1,\n  ")}) {
    ASSERT_TRUE(save_custom_theme(config, "s.vostrel-theme.json", ok).ok()) << ok;
    EXPECT_EQ(*load_custom_theme(config, "s.vostrel-theme.json"), ok);
  }
}

TEST_F(ThemesTest, LoadReadsNoFileThroughALink) {
  // Links are refused whether they point outside with an absolute or a relative target or at a
  // file inside the folder. Load therefore accepts only a regular file under the name itself.
  std::filesystem::create_directories(themes());
  put(*config / "elsewhere.json", theme_file());
  put(*config / "secret.txt", "topsecret");
  std::filesystem::create_symlink(*config / "elsewhere.json", themes() / "a.vostrel-theme.json");
  std::filesystem::create_symlink("../secret.txt", themes() / "b.vostrel-theme.json");
  put(themes() / "inside.vostrel-theme.json", theme_file());
  std::filesystem::create_symlink("inside.vostrel-theme.json", themes() / "c.vostrel-theme.json");
  for (const char* name : {"a.vostrel-theme.json", "b.vostrel-theme.json", "c.vostrel-theme.json"}) {
    EXPECT_EQ(load_custom_theme(config, name).error(), "not a file inside the themes folder") << name;
  }
  // A FIFO is refused with the same message, and the call returns instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((themes() / "f.vostrel-theme.json").c_str(), 0600), 0);
  EXPECT_EQ(load_custom_theme(config, "f.vostrel-theme.json").error(), "not a file inside the themes folder");
  // Saving over a link replaces the link; the file it pointed to stays as it was.
  ASSERT_TRUE(save_custom_theme(config, "b.vostrel-theme.json", theme_file()).ok());
  EXPECT_EQ(slurp(*config / "secret.txt"), "topsecret");
  EXPECT_FALSE(std::filesystem::is_symlink(themes() / "b.vostrel-theme.json"));
  EXPECT_EQ(*load_custom_theme(config, "b.vostrel-theme.json"), theme_file());
}

TEST_F(ThemesTest, LoadAndDeleteFailures) {
  // Name checks run before the configuration path is used. With no_config a bad name reports the
  // name error, and only a good name reaches "unknown path".
  EXPECT_EQ(load_custom_theme(no_config, "a/b.json").error(), "Invalid filename");
  EXPECT_EQ(load_custom_theme(no_config, "x.vostrel-theme.json").error(), "unknown path");
  // System errors carry the OS text and the errno, here ENOENT (2).
  EXPECT_EQ(load_custom_theme(config, "x.vostrel-theme.json").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(load_custom_theme(config, "C:x.vostrel-theme.json").error(), "Invalid filename");
  // A lone 0xE9 byte is not UTF-8, so the read fails even though the file exists.
  put(themes() / "l.vostrel-theme.json", "caf\xE9");
  EXPECT_EQ(load_custom_theme(config, "l.vostrel-theme.json").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(delete_custom_theme(no_config, "x.json").error(), "Filename must end with .vostrel-theme.json");
  EXPECT_EQ(delete_custom_theme(no_config, "x.vostrel-theme.json").error(), "unknown path");
  std::filesystem::create_directories(themes() / "d.vostrel-theme.json");
  // Delete refuses a directory with EISDIR (21) instead of removing it.
  EXPECT_EQ(delete_custom_theme(config, "d.vostrel-theme.json").error(), "Is a directory (os error 21)");
}

TEST_F(ThemesTest, Commands) {
  // The command forms wrap the same calls in JSON: save and delete return null, list returns an
  // array of names, and load returns the text.
  ASSERT_TRUE(save_custom_theme_command(config, "k.vostrel-theme.json", theme_file())->is_null());
  EXPECT_EQ(*list_custom_themes_command(config), Json::array({"k.vostrel-theme.json"}));
  EXPECT_EQ(*load_custom_theme_command(config, "k.vostrel-theme.json"), theme_file());
  EXPECT_TRUE(delete_custom_theme_command(config, "k.vostrel-theme.json")->is_null());
}

}  // namespace
}  // namespace vostrel::appearance
