/*
 * Checks resolve_workspace_path, which takes a workspace folder as written and a requested path,
 * and either returns the request joined onto the workspace or refuses it with one of the k…Text
 * messages. The fixture builds a workspace with several kinds of links: one that stays inside, one
 * that points outside, one that dangles, and one whose relative target climbs out. Look-alike
 * siblings sit beside it, and the table runs every request against three spellings of the
 * workspace.
 */
#include <fstream>

#include "mcp/workspace.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

class WorkspaceRule : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = root.path() / "ws";
    fs::create_directories(ws / "sub");
    fs::create_directories(root.path() / "ws2");
    fs::create_directories(root.path() / "outside");
    std::ofstream(ws / "a.txt") << "a";
    // A sibling whose name contains a backslash; its path text begins with the workspace's text,
    // so a plain string-prefix test would wrongly count it as inside.
    std::ofstream(root.path() / "ws\\x") << "beside";
    fs::create_directory_symlink(root.path() / "outside", ws / "out");
    // The link's target does not exist, and the table still expects a request for it to be
    // refused.
    fs::create_symlink(root.path() / "outside" / "new.txt", ws / "dangling");
    fs::create_directory_symlink("sub", ws / "inner");
    // A relative target that climbs out; relout/x must be refused although the request itself has
    // no .. component.
    fs::create_directory_symlink("../outside", ws / "relout");
    fs::create_directory_symlink(ws, root.path() / "wslink");
  }

  TempDir root;
  fs::path ws;
};

TEST_F(WorkspaceRule, Table) {
  const std::string R = root.path().string();
  const std::string W = ws.string();
  struct Case {
    std::string path;
    const char* refusal;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"a.txt", nullptr},
      {"./a.txt", nullptr},
      {"sub/new/file.txt", nullptr},
      {"", nullptr},
      {W, nullptr},
      {W + "/a.txt", nullptr},
      {"inner/x.txt", nullptr},  // a link that stays inside
      {"sub/../a.txt", kParentComponentText},
      {"../ws/a.txt", kParentComponentText},
      {W + "/../ws/a.txt", kParentComponentText},
      {R + "/ws2/a.txt", kOutsideWorkspaceText},
      {"/etc/passwd", kOutsideWorkspaceText},
      {R + "/ws\\x", kOutsideWorkspaceText},  // "\" is a name character, not a separator
      {R + "/WS/a.txt", kOutsideWorkspaceText},
      {"out/secret.txt", kOutsideWorkspaceText},
      {"out", kOutsideWorkspaceText},
      {"dangling", kOutsideWorkspaceText},
      {"relout/x", kOutsideWorkspaceText},
  };
  // Trailing separators on the workspace must not change any verdict; W + "/a.txt" is accepted
  // even against "W//", whose text it does not start with.
  for (const auto& ws_text : {W, W + "/", W + "//"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(ws_text + " | " + c.path);
      auto r = resolve_workspace_path(fs::path(ws_text), c.path);
      if (c.refusal) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.refusal);
      } else {
        ASSERT_TRUE(r) << r.error();
        // An accepted result is the request joined onto the workspace text as given, or the
        // absolute request itself, with no normalising, so "./a.txt" keeps its dot.
        const fs::path expected = fs::path(c.path).is_absolute() ? fs::path(c.path) : fs::path(ws_text) / c.path;
        EXPECT_EQ(r->native(), expected.native()) << "returned as joined, untouched";
      }
    }
  }
}

TEST_F(WorkspaceRule, NoWorkspaceAndLinkedWorkspace) {
  auto none = resolve_workspace_path(std::nullopt, "a.txt");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoWorkspaceText);

  const fs::path linked = root.path() / "wslink";
  EXPECT_TRUE(resolve_workspace_path(linked, "a.txt"));
  EXPECT_TRUE(resolve_workspace_path(linked, "sub/b.txt"));
  // The text test still holds: the real folder's path is not the workspace as written.
  EXPECT_FALSE(resolve_workspace_path(linked, (ws / "a.txt").string()));
}

TEST(SlashPath, KeepsBackslashesAndReplacesInvalidBytes) {
  EXPECT_EQ(to_slash_path("/a\\b/c"), "/a\\b/c");
  // The invalid byte is replaced by the bytes of the Unicode replacement character, while the
  // backslash before it passes through unchanged.
  EXPECT_EQ(to_slash_path(std::string("/a\xff")), "/a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vostrel::mcp::test
