#pragma once
#include <string>
#include <string_view>

namespace vostrel {
// Strict UTF-8: accepts NUL, refuses overlong forms, surrogates, code points
// above U+10FFFF and truncated sequences.
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
}  // namespace vostrel
