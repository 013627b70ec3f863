#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {
// Strict UTF-8: accepts NUL, refuses overlong forms, surrogates, code points
// above U+10FFFF and truncated sequences.
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Where to cut `text` into pieces of at most `most` bytes (at least 4) without
// splitting a character: the end offset of each piece, the last being the size.
std::vector<std::size_t> utf8_cuts(std::string_view text, std::size_t most);

// A file name is bytes; the page holds text. A path that is valid UTF-8 goes
// as it is; each byte of an invalid sequence, and a NUL, becomes NUL and two
// upper-case hex digits, which no real path can hold, so the page can carry
// any path and give it back unchanged.
std::string path_to_page_text(std::string_view bytes);
// The path's bytes again. A NUL that does not start an escape stays, and the
// file functions refuse such a path.
std::string path_from_page_text(std::string_view text);
}  // namespace vostrel
