// The rules about the program's page, apart from any web view; its start
// scripts run in a JavaScript engine in tests/shell_gtk/start_scripts_test.cpp.
#include "shell/page.h"

#include <gtest/gtest.h>

namespace vostrel::shell {
namespace {

// The scheme is matched case-sensitively, and the host must end at a slash or at the end of the
// text, so look-alike hosts fail.
TEST(Page, AppOriginIsOurOriginAndWhatLiesBeneath) {
  const std::pair<const char*, bool> cases[] = {
      {"vostrel://localhost", true},
      {"vostrel://localhost/", true},
      {"vostrel://localhost/index.html?x#y", true},
      {"vostrel://localhost.evil/", false},
      {"vostrel://localhostx", false},
      {"VOSTREL://localhost/", false},
      {"https://localhost/", false},
      {"", false},
  };
  for (const auto& [uri, own] : cases) EXPECT_EQ(is_app_origin(uri), own) << uri;
}

TEST(Page, AssetPathIsThePathAsSentWithoutQueryOrFragment) {
  // Percent escapes and .. elements stay as sent; text with no host part gives "/".
  const std::pair<const char*, const char*> cases[] = {
      {"vostrel://localhost", "/"},
      {"vostrel://localhost/", "/"},
      {"vostrel://localhost/_app/a%20b.js?v=1", "/_app/a%20b.js"},
      {"vostrel://localhost/index.html#top", "/index.html"},
      {"vostrel://localhost/../../etc/passwd", "/../../etc/passwd"},  // the asset lookup refuses it
      {"garbage", "/"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(asset_path(uri), path) << uri;
}

TEST(Page, OnlyAPrimaryLinkClickMeantForANewWindowLeavesForTheSystem) {
  // The default context's grant, against which every verdict below is judged.
  const auto grant = config::build_app_context(nullptr, {}).grant;
  using V = NavigationVerdict;
  Navigation link{.url = "https://example.org/", .link_clicked = true, .primary_button = true};
  Navigation new_window = link;
  new_window.new_window = true;
  Navigation ctrl = link;
  ctrl.ctrl_or_shift = true;
  Navigation ctrl_alt = ctrl;
  ctrl_alt.meta_or_alt = true;
  Navigation middle = new_window;
  middle.primary_button = false;
  Navigation scripted = new_window;
  scripted.link_clicked = false;
  Navigation file = new_window;
  file.url = "file:///etc/passwd";
  Navigation mail = new_window;
  mail.url = "mailto:ana@example.org";
  Navigation own_new_window = new_window;
  own_new_window.url = "vostrel://localhost/";
  // A plain link click that is not meant for a new window is refused, not opened. Adding meta or
  // alt refuses it, as do the middle button, a scripted open and the file: scheme. A mailto link
  // is allowed out, while the program's own origin in a new window is refused.
  const std::pair<Navigation, V> cases[] = {
      {Navigation{.url = "vostrel://localhost/"}, V::Proceed},
      {Navigation{.url = "vostrel://localhost.evil/"}, V::Refuse},
      {link, V::Refuse},
      {new_window, V::OpenWithSystem},
      {ctrl, V::OpenWithSystem},
      {ctrl_alt, V::Refuse},
      {middle, V::Refuse},
      {scripted, V::Refuse},
      {file, V::Refuse},
      {mail, V::OpenWithSystem},
      {own_new_window, V::Refuse},
  };
  for (const auto& [n, verdict] : cases) EXPECT_EQ(judge_navigation(n, grant), verdict) << n.url;
}

TEST(Page, LanguagesAreTheLocaleNamesThePageCanUse) {
  // Underscores become hyphens, encoding suffixes and the C and POSIX forms are dropped, and
  // repeats keep their first place, so de appears once.
  EXPECT_EQ(page_languages({"de_AT.UTF-8", "de_AT", "de@euro", "de", "C.UTF-8", "C", "POSIX", "de_AT", "pt_BR"}),
            (std::vector<std::string>{"de-AT", "de", "pt-BR"}));
  EXPECT_TRUE(page_languages({"C", "POSIX"}).empty());
}

}  // namespace
}  // namespace vostrel::shell
