/*
 * Lists installed font families for the font menu. list_system_fonts asks fontconfig for each
 * font's family and file and drops fonts whose file lies under HOME or XDG_DATA_HOME. It cleans
 * each family name with clean_font_name, merges the names in a set, and lets order_font_families
 * put the preferred monospace names first. The UTF-8 helpers let trim remove Unicode white space
 * at both ends.
 */
#include "appearance/fonts.h"

#include <cstdlib>
#include <filesystem>

#include <fontconfig/fontconfig.h>

#include "common/utf8.h"

namespace vostrel::appearance {
namespace {

// Decodes the scalar value at the start or end of valid UTF-8 text.
char32_t first_scalar(std::string_view s, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: é is C3 A9, so len is 2 and the value is (0x03 << 6) | 0x29 =
  // 0xE9.
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // Clamped so that text cut short is never read past its end; s must not be empty.
  if (len > s.size()) len = s.size();
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < len; ++i) v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return v;
}

char32_t last_scalar(std::string_view s, std::size_t& len) {
  // Steps back over continuation bytes to the lead byte: in "aé" (61 C3 A9) start moves from 2 to
  // 1, and len becomes 2.
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto v = first_scalar(s.substr(start), len);
  len = s.size() - start;
  return v;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_white_space(first_scalar(s, len))) s.remove_prefix(len);
  while (!s.empty() && is_white_space(last_scalar(s, len))) s.remove_suffix(len);
  return s;
}

std::string_view cut_before(std::string_view s, std::string_view word) {
  auto at = s.find(word);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

// Folders whose fonts belong to the current user alone.
std::vector<std::filesystem::path> user_font_roots() {
  std::vector<std::filesystem::path> roots;
  for (const char* var : {"HOME", "XDG_DATA_HOME"}) {
    const char* v = std::getenv(var);
    // A value of "/" alone is refused, since every font would then count as the user's; empty and
    // relative values are skipped as well.
    if (v && v[0] == '/' && v[1] != '\0') roots.push_back(std::filesystem::path(v).lexically_normal());
  }
  return roots;
}

bool lies_under(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto f = file.begin();
  // Compares whole components, so a root of /home/u does not hold /home/user/f.ttf.
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // trailing separator of the root
    if (f == file.end() || *f != *r) return false;
  }
  return true;
}

}  // namespace

// "Fira Code Bold (TrueType)" is cut to "Fira Code Bold ", trimmed, then cut before " Bold",
// giving "Fira Code".
std::string clean_font_name(std::string_view name) {
  std::string_view s = cut_before(name, "(");
  s = trim(s);
  for (std::string_view word : {" Bold", " Italic", " Light", " SemiBold"}) s = cut_before(s, word);
  return std::string(trim(s));
}

std::vector<std::string> order_font_families(const std::set<std::string>& families) {
  std::vector<std::string> out;
  out.reserve(families.size());
  std::set<std::string> taken;
  // Preferred names keep the array's order; `taken` keeps them from appearing again among the
  // rest.
  for (const char* preferred : kPreferredMonospaceFonts) {
    if (families.count(preferred)) {
      out.emplace_back(preferred);
      taken.insert(preferred);
    }
  }
  for (const auto& f : families) {
    if (!taken.count(f)) out.push_back(f);
  }
  return out;
}

std::vector<std::string> list_system_fonts() {
  // A fresh configuration each call: fonts installed while the program runs show up.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, nullptr);
  // A failed allocation leaves fonts null, so the loop does nothing; the empty pattern matches
  // every font.
  FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  const auto user_roots = user_font_roots();
  std::set<std::string> families;
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    // Fonts without a file or a family are skipped; index 0 takes a font's first family name.
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
    std::filesystem::path path = std::filesystem::path(reinterpret_cast<const char*>(file)).lexically_normal();
    bool per_user = false;
    for (const auto& root : user_roots) per_user = per_user || lies_under(path, root);
    if (per_user) continue;
    std::string_view name = reinterpret_cast<const char*>(family);
    // Invalid names are dropped here, which also keeps first_scalar working on the valid UTF-8 it
    // expects.
    if (!is_valid_utf8(name)) continue;
    // The set merges faces that clean to one family, such as "Foo" and "Foo Bold".
    if (auto cleaned = clean_font_name(name); !cleaned.empty()) families.insert(std::move(cleaned));
  }
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return order_font_families(families);
}

Result<Json> list_system_fonts_command() { return Json(list_system_fonts()); }

}  // namespace vostrel::appearance
