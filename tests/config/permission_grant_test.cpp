/*
 * Tests the command grant the interface runs under, the opener's link scope, wildcard matching,
 * where the config folder is found, and the app context built from constants. Admission takes a
 * command name and a caller made of two names and a flag for a local page. Refusals carry a fixed
 * message that names the command. The grant is built fresh in each test, so the tests share no
 * state except the environment variables changed by the config folder test.
 */
#include <gtest/gtest.h>

#include "config/context.h"
#include "config/permission_grant.h"

namespace vostrel::config {
namespace {

// The main window on a local page: the one caller the grant admits commands from in these tests.
const Caller kMainLocal{"main", "main", true};

TEST(PermissionGrant, HoldsTheServiceCommandsAndOneOpenerScope) {
  const auto g = build_permission_grant();
  // The exact size of the allowed list is pinned, so any command added to or taken out of the
  // grant must change this count too.
  EXPECT_EQ(g.allowed.size(), 110u);
  EXPECT_TRUE(g.denied.empty());
  ASSERT_EQ(g.global_scopes.size(), 1u);
  EXPECT_EQ(g.global_scopes.at("opener").allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(PermissionGrant, AdmitsWhatTheInterfaceUsesAndRefusesTheRest) {
  const auto g = build_permission_grant();
  struct Case {
    const char* command;
    bool admitted;
  };
  // Window, dialog, process and updater commands are admitted only where listed; size, position,
  // exit, path opening and window creation are refused. Names without a plugin prefix are the
  // app's own commands.
  const Case cases[] = {
      {"plugin:window|set_title", true},
      {"plugin:window|minimize", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|destroy", true},
      {"plugin:window|start_dragging", true},
      {"plugin:event|listen", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},
      {"plugin:process|restart", true},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:window|set_size", false},
      {"plugin:window|set_position", false},
      {"plugin:window|set_decorations", false},
      {"plugin:window|set_effects", false},
      {"plugin:process|exit", false},
      {"plugin:opener|open_path", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:window|create", false},
      {"read_file", true},
      {"get_config_dir", true},
  };
  for (const auto& c : cases) {
    auto r = admit(g, c.command, kMainLocal);
    EXPECT_EQ(r.ok(), c.admitted) << c.command;
    if (!c.admitted) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(PermissionGrant, NothingFromARemotePageOrAnotherWindow) {
  const auto g = build_permission_grant();
  // The same window on a remote page is refused even the app's own commands, and another window is
  // refused with the same message as an unknown command.
  const Caller remote{"main", "main", false};
  EXPECT_FALSE(admit(g, "read_file", remote).ok());
  EXPECT_FALSE(admit(g, "plugin:dialog|open", remote).ok());
  const Caller other{"second", "second", true};
  EXPECT_EQ(admit(g, "plugin:dialog|open", other).error(), "Command plugin:dialog|open not allowed by ACL");
}

TEST(PermissionGrant, OpenerScopeTakesWebMailAndPhoneLinksOnly) {
  const auto g = build_permission_grant();
  for (const char* ok : {"https://example.org/a?b", "http://localhost:8080", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(check_opener_url(g, ok).ok()) << ok;
  }
  for (const char* bad :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS://upper", "vostrel://localhost/"}) {
    auto r = check_opener_url(g, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + bad);
  }
}

TEST(Wildcard, MatchesRunsOfCharacters) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A '*' matches any run, including an empty one, and the whole text must be matched: "main" does
  // not match "main2".
  const Case cases[] = {{"main", "main", true}, {"main", "main2", false}, {"*", "", true},
                        {"a*c", "abbbc", true}, {"a*c", "abbb", false},   {"*://*", "http://x", true},
                        {"m*n*", "main", true}, {"", "x", false}};
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(ConfigDir, FollowsXdgThenHome) {
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  const char* old_home = getenv("HOME");
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";

  setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(config_dir()->string(), "/tmp/xdg-test/com.vostrel.app");
  // A relative XDG_CONFIG_HOME is ignored and the lookup falls back to HOME plus ".config"; with
  // neither set, the lookup fails.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(config_dir()->string(), "/home/u/.config/com.vostrel.app");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  auto none = config_dir();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "unknown path");

  // The variables are restored by hand, so a failed ASSERT above would leave them changed for the
  // tests after this one.
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST(Context, IsBuiltFromConstants) {
  // Built with a null first argument and an empty second one, so every value checked comes from
  // constants; no updater endpoints are set.
  auto c = build_app_context(nullptr, {});
  EXPECT_EQ(c.identifier, "com.vostrel.app");
  EXPECT_EQ(c.version, "0.5.0");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "vostrel");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(*w.min_width, 600);
  EXPECT_EQ(*w.min_height, 400);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(c.updater.endpoints.empty());
}

}  // namespace
}  // namespace vostrel::config
