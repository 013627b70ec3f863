/*
 * Tests for the MCP configuration: token generation, loading `mcp.json` from the app's config
 * folder, saving it back, and building the status JSON. Each case points a `FakeApp` at a
 * `TempDir`, writes the file in raw bytes, then reads the result back through `load_mcp_state` and
 * `mcp_config_snapshot`. A file that is rejected as a whole must give the fallback values and stay
 * untouched on disk. Saving is checked for its exact text, its permission bits, its error strings
 * and a round trip through a second load.
 */
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "mcp/state.h"
#include "common/fs_io.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

// The file is opened in binary mode so that bytes such as `\r\n` and the byte-order mark reach the
// disk unchanged. The temporary stream closes at the end of the statement, so the file is complete
// before the next line reads it.
void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A file that cannot be read yields a marker text instead of throwing, so the byte comparison
// fails with a visible value.
std::string read_file(const fs::path& p) {
  auto r = read_text_file(p);
  return r ? *r : "<unreadable>";
}

TEST(McpToken, IsTwoVersion4UuidsInLowerHex) {
  // Each half is 32 hex digits in UUID v4 layout without hyphens: 12 digits, the version digit
  // `4`, 3 digits, a variant digit from 8 to b, then 15 digits. Two halves give the 64 characters
  // checked on rejected loads.
  const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  auto a = new_token();
  auto b = new_token();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

TEST(McpConfigFile, LoadTable) {
  // Rejected cases give only `name`, `text` and `false`, so their remaining fields stay
  // value-initialised and are never compared.
  struct Case {
    const char* name;
    std::string text;
    bool usable;
    std::uint16_t port;
    std::string token;
    AccessMode mode;
    bool auto_start;
  };
  // The array form is positional with five slots: port, token, workspace, mode, autoStart. That is
  // why the four-element array is rejected. The nesting case puts 129 levels of arrays inside an
  // otherwise valid object.
  const std::vector<Case> cases = {
      {"object", R"({"port":5000,"token":"t","workspace":null,"accessMode":"readOnly","autoStart":true})", true, 5000,
       "t", AccessMode::ReadOnly, true},
      {"workspace absent, extra key",
       R"({"theme":"dark","port":80,"token":"","accessMode":"readWrite","autoStart":false})", true, 80, "",
       AccessMode::ReadWrite, false},
      {"mode as one-member object", R"({"port":1,"token":"x","accessMode":{"readOnly":null},"autoStart":false})", true,
       1, "x", AccessMode::ReadOnly, false},
      {"array form", R"([4124,"abc",null,"readWrite",true])", true, 4124, "abc", AccessMode::ReadWrite, true},
      {"surrounding white space",
       " \t\r\n{\"port\":0,\"token\":\"z\",\"accessMode\":\"readWrite\",\"autoStart\":false}\n ", true, 0, "z",
       AccessMode::ReadWrite, false},
      {"autoStart missing", R"({"port":5000,"token":"t","accessMode":"readOnly"})", false},
      {"mode in other case", R"({"port":5000,"token":"t","accessMode":"ReadOnly","autoStart":true})", false},
      {"mode object with value", R"({"port":5000,"token":"t","accessMode":{"readOnly":1},"autoStart":true})", false},
      {"mode object with two keys",
       R"({"port":5000,"token":"t","accessMode":{"readOnly":null,"readWrite":null},"autoStart":true})", false},
      {"port too large", R"({"port":70000,"token":"t","accessMode":"readOnly","autoStart":true})", false},
      {"port negative", R"({"port":-1,"token":"t","accessMode":"readOnly","autoStart":true})", false},
      {"port with fraction", R"({"port":4123.0,"token":"t","accessMode":"readOnly","autoStart":true})", false},
      {"port with exponent", R"({"port":4e3,"token":"t","accessMode":"readOnly","autoStart":true})", false},
      {"token not text", R"({"port":5000,"token":5,"accessMode":"readOnly","autoStart":true})", false},
      {"workspace not text", R"({"port":5000,"token":"t","workspace":3,"accessMode":"readOnly","autoStart":true})",
       false},
      {"autoStart as text", R"({"port":5000,"token":"t","accessMode":"readOnly","autoStart":"true"})", false},
      {"text after the value", R"({"port":5000,"token":"t","accessMode":"readOnly","autoStart":true} x)", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"port\":1,\"token\":\"t\",\"accessMode\":\"readOnly\",\"autoStart\":true}",
       false},
      {"key twice", R"({"port":1,"port":2,"token":"t","accessMode":"readOnly","autoStart":true})", false},
      {"array of four", R"([4124,"abc","readWrite",true])", false},
      {"deep nesting",
       R"({"port":1,"token":"t","accessMode":"readOnly","autoStart":true,"x":)" + std::string(129, '[') +
           std::string(129, ']') + "}",
       false},
      {"not JSON", "port=4123", false},
  };
  // A fresh folder and app for each case keeps one case's file or state from leaking into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeApp app;
    app.set_config_dir(dir.path());
    write_file(dir.path() / "mcp.json", c.text);
    auto state = load_mcp_state(app);
    auto cfg = mcp_config_snapshot(*state);
    if (c.usable) {
      EXPECT_EQ(cfg.port, c.port);
      EXPECT_EQ(cfg.token, c.token);
      EXPECT_EQ(cfg.access_mode, c.mode);
      EXPECT_EQ(cfg.auto_start, c.auto_start);
    } else {
      // Any defect rejects the whole file rather than a single field, even when the port and token
      // in it are valid. The result is port 4123, a new 64-character token, read-write mode and no
      // auto-start.
      EXPECT_EQ(cfg.port, 4123);
      EXPECT_EQ(cfg.token.size(), 64u);
      EXPECT_EQ(cfg.access_mode, AccessMode::ReadWrite);
      EXPECT_FALSE(cfg.auto_start);
    }
    // A loaded state is never running, and a `null` or absent workspace both read back as empty.
    EXPECT_FALSE(cfg.running);
    EXPECT_FALSE(cfg.workspace);
    EXPECT_EQ(read_file(dir.path() / "mcp.json"), c.text) << "load never writes";
  }
}

// Two loads with no file give different tokens, so a default token is drawn anew on each load.
// Loading does not create the folder.
TEST(McpConfigFile, MissingFileOrFolderGivesDefaultsAndWritesNothing) {
  TempDir dir;
  FakeApp app;
  app.set_config_dir(dir.path() / "absent");
  auto a = load_mcp_state(app);
  auto b = load_mcp_state(app);
  auto ca = mcp_config_snapshot(*a);
  EXPECT_EQ(ca.port, 4123);
  EXPECT_EQ(ca.endpoint, "http://127.0.0.1:4123/mcp");
  EXPECT_NE(ca.token, mcp_config_snapshot(*b).token);
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));

  FakeApp no_folder;  // the lookup itself fails
  EXPECT_EQ(mcp_config_snapshot(*load_mcp_state(no_folder)).port, 4123);
  // When the config-folder lookup itself fails, saving returns the lookup message followed by the
  // underlying error text.
  auto saved = save_mcp_config(*load_mcp_state(no_folder), no_folder);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "設定ディレクトリの取得に失敗: unknown path");
}

TEST(McpConfigFile, WorkspaceIsKeptOnlyWhenItIsAFolder) {
  TempDir dir;
  FakeApp app;
  app.set_config_dir(dir.path());
  fs::create_directory(dir.path() / "ws");
  write_file(dir.path() / "file.txt", "x");
  // Each call rewrites `mcp.json` and loads a new state, so every workspace value is judged on its
  // own.
  auto with = [&](const std::string& ws) {
    Json j = {{"port", 4123}, {"token", "t"}, {"workspace", ws}, {"accessMode", "readWrite"}, {"autoStart", false}};
    write_file(dir.path() / "mcp.json", j.dump());
    return mcp_config_snapshot(*load_mcp_state(app)).workspace;
  };
  // Only an existing directory is kept. A regular file or a missing path yields no workspace.
  EXPECT_EQ(with((dir.path() / "ws").string()), (dir.path() / "ws").string());
  EXPECT_FALSE(with((dir.path() / "file.txt").string()));
  EXPECT_FALSE(with((dir.path() / "gone").string()));
}

// Saving normalises the input. The unknown `theme` key is dropped, the one-member mode object
// becomes a string, and keys follow a fixed order with two-space indentation and no trailing
// newline. The escaped quote in the token survives.
TEST(McpConfigFile, SavedTextIsExactOwnerOnlyAndReadsBack) {
  TempDir dir;
  FakeApp app;
  app.set_config_dir(dir.path() / "cfg");
  fs::create_directories(dir.path() / "cfg");
  write_file(
      dir.path() / "cfg" / "mcp.json",
      R"({"port":80,"token":"tok\"en","workspace":null,"accessMode":{"readWrite":null},"autoStart":true,"theme":"dark"})");
  auto state = load_mcp_state(app);
  ASSERT_TRUE(save_mcp_config(*state, app));
  const fs::path file = dir.path() / "cfg" / "mcp.json";
  EXPECT_EQ(
      read_file(file),
      "{\n  \"port\": 80,\n  \"token\": \"tok\\\"en\",\n  \"workspace\": null,\n  \"accessMode\": \"readWrite\",\n"
      "  \"autoStart\": true\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the permission bits are compared, and they must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::create_directory(dir.path() / "ws");
  // After the workspace and mode are changed in memory, a save and reload must show those changes
  // while keeping port, token and autoStart from the first file.
  state->settings->set_workspace(dir.path() / "ws");
  state->settings->set_access_mode(AccessMode::ReadOnly);
  ASSERT_TRUE(save_mcp_config(*state, app));
  auto again = mcp_config_snapshot(*load_mcp_state(app));
  EXPECT_EQ(again.port, 80);
  EXPECT_EQ(again.token, "tok\"en");
  EXPECT_EQ(again.workspace, (dir.path() / "ws").string());
  EXPECT_EQ(again.access_mode, AccessMode::ReadOnly);
  EXPECT_TRUE(again.auto_start);
}

TEST(McpConfigFile, SaveFailureIsTheSystemText) {
  TempDir dir;
  FakeApp app;
  write_file(dir.path() / "plain", "x");
  app.set_config_dir(dir.path() / "plain" / "cfg");  // a file stands where the folder should be
  auto state = load_mcp_state(app);
  auto r = save_mcp_config(*state, app);
  ASSERT_FALSE(r);
  // The OS error is reported as its system message followed by `(os error N)`, here errno 20.
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

// Keys must come out in declared order: `running`, `port`, `token`, `workspace`, `accessMode`,
// `autoStart`, `endpoint`. An unset workspace is written as `null`.
TEST(McpConfigRecord, StatusJsonInDeclaredOrder) {
  McpConfig c;
  c.running = true;
  c.port = 4200;
  c.token = "abc";
  c.access_mode = AccessMode::ReadOnly;
  c.endpoint = endpoint_url(4200);
  const char* expected =
      R"({"running":true,"port":4200,"token":"abc","workspace":null,"accessMode":"readOnly","autoStart":false,"endpoint":"http://127.0.0.1:4200/mcp"})";
  EXPECT_EQ(to_compact_text(mcp_config_to_json(c)), expected);
  EXPECT_EQ(to_compact_text(mcp_config_to_result(c)), expected) << "the command result keeps the same order";
  c.workspace = "/w";
  // Once set, the workspace appears as plain text in the command result.
  EXPECT_EQ(mcp_config_to_result(c).at("workspace"), "/w");
}

// A mode is accepted as a name string or as a one-member object whose value is `null`. An unknown
// name, a non-null member value or a number yields no mode.
TEST(McpConfigRecord, AccessModeArgumentForms) {
  EXPECT_EQ(access_mode_from_json("readOnly"), AccessMode::ReadOnly);
  EXPECT_EQ(access_mode_from_json(Json{{"readWrite", nullptr}}), AccessMode::ReadWrite);
  EXPECT_FALSE(access_mode_from_json("write"));
  EXPECT_FALSE(access_mode_from_json(Json{{"readWrite", false}}));
  EXPECT_FALSE(access_mode_from_json(1));
}

}  // namespace
}  // namespace vostrel::mcp::test
