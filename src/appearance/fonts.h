#pragma once
// Font families installed for all users, for the editor font menu.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"

namespace vostrel::appearance {

// Offered first, in this order, when installed.
inline constexpr std::array<const char*, 10> kPreferredMonospaceFonts = {
    "Cascadia Code",  "Cascadia Mono", "Consolas",  "Courier New",     "Fira Code",
    "JetBrains Mono", "Meiryo",        "MS Gothic", "Source Code Pro", "Yu Gothic",
};

// A registration name cut to its family: the text before "(", trimmed, cut
// before " Bold", " Italic", " Light" and " SemiBold" (case-sensitive), trimmed.
std::string clean_font_name(std::string_view name);

// The preferred families that are present, then the rest by byte order.
std::vector<std::string> order_font_families(const std::set<std::string>& families);

// Families of the fonts fontconfig knows outside the user's home folder
// (fonts installed for the current user alone are not offered), cleaned and
// ordered. Read anew on every call; empty when fontconfig cannot be set up.
std::vector<std::string> list_system_fonts();

Result<Json> list_system_fonts_command();

}  // namespace vostrel::appearance
