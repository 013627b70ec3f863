/*
 * Tests cleaning font registration names into family names, the ordering of family lists, and
 * listing system fonts through fontconfig pointed at a private configuration.
 */
#include <gtest/gtest.h>

#include "appearance/fonts.h"
#include "common/test_support.h"

namespace vostrel::appearance {
namespace {

using testing::put;
using testing::ScopedEnv;
using testing::TempDir;

// Cleaning drops the "(TrueType)" or "(OpenType)" suffix, trailing style words and surrounding
// spaces, including non-ASCII spaces. Style words match only in their exact case, so "SemiBold"
// and "Italic" go while "Semibold" and "bold" stay.
TEST(FontNames, Cleaning) {
  struct Case {
    const char* registration;
    const char* family;
  } cases[] = {
      {"Name Bold Italic (TrueType)", "Name"},
      {"Name Semibold (TrueType)", "Name Semibold"},
      {"Name SemiBold (TrueType)", "Name"},
      {"Name Light Condensed (OpenType)", "Name"},
      {"Name bold (TrueType)", "Name bold"},
      {"(TrueType)", ""},
      {"Family A & Family B (TrueType)", "Family A & Family B"},
      {"\xE3\x80\x80 Meiryo\xC2\xA0(TrueType)", "Meiryo"},
      {"Plain", "Plain"},
      {"Name Italic", "Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_font_name(c.registration), c.family) << c.registration;
}

TEST(FontNames, PreferredFirstThenByteOrder) {
  using V = std::vector<std::string>;
  // Preferred families come first in a fixed order (Cascadia Code before Consolas, Meiryo before
  // MS Gothic); the rest follow in byte order, so "Alpha" precedes "alpha".
  EXPECT_EQ(order_font_families({"Zeta", "Consolas", "Cascadia Code", "Beta"}),
            (V{"Cascadia Code", "Consolas", "Beta", "Zeta"}));
  EXPECT_EQ(order_font_families({"alpha", "Alpha", "MS Gothic", "Meiryo"}),
            (V{"Meiryo", "MS Gothic", "Alpha", "alpha"}));
  EXPECT_TRUE(order_font_families({}).empty());
}

// fontconfig pointed at a private configuration: one folder for all users
// with two fonts, and a font under the user's home that must not be listed.
TEST(SystemFonts, ListsFontsForAllUsersOnly) {
  const std::filesystem::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  const std::filesystem::path serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";
  const std::filesystem::path noto = "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf";
  // The test needs fonts found on the machine, and is skipped when any one of them is missing.
  for (const auto& f : {mono, serif, noto}) {
    if (!std::filesystem::exists(f)) GTEST_SKIP() << "test font missing: " << f;
  }
  TempDir root;
  std::filesystem::create_directories(root / "system");
  std::filesystem::create_directories(root / "home/.local/share/fonts");
  std::filesystem::copy_file(mono, root / "system/a.ttf");
  std::filesystem::copy_file(noto, root / "system/b.ttf");
  std::filesystem::copy_file(serif, root / "home/.local/share/fonts/c.ttf");
  // The private configuration lists both the shared folder and the home folder, with a cache
  // folder inside the temporary root.
  put(root / "fonts.conf",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
      "  <dir>" +
          (root / "system").string() +
          "</dir>\n"
          "  <dir>" +
          (root / "home/.local/share/fonts").string() +
          "</dir>\n"
          "  <cachedir>" +
          (root / "cache").string() + "</cachedir>\n</fontconfig>\n");
  ScopedEnv file("FONTCONFIG_FILE", (root / "fonts.conf").string());
  ScopedEnv home("HOME", (root / "home").string());
  // `XDG_DATA_HOME` is unset, so the user's font folder follows from `HOME`; `c.ttf` there must
  // still be left out of the list.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(list_system_fonts(), (std::vector<std::string>{"DejaVu Sans Mono", "Noto Sans Mono"}));
  EXPECT_EQ(*list_system_fonts_command(), Json::array({"DejaVu Sans Mono", "Noto Sans Mono"}));
}

}  // namespace
}  // namespace vostrel::appearance
