/*
 * Converts text between UTF-8 and UTF-16 and replays a TextEdit on UTF-16 text. Tests use it to
 * build a reference copy of the page's text, indexed in UTF-16 code units, to compare with the
 * journal. Both converters expect well-formed input and do no checking.
 */
#pragma once
// The page's text as UTF-16 code units: the model the draft journal's tests
// and its fuzz target check the journal against.
#include <string>
#include <string_view>

#include "documents/draft_journal.h"

namespace vostrel::testing {

inline std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four. For example, 0xE3 starts a three-byte sequence.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // Code points above U+FFFF become a surrogate pair. For U+1F600, subtracting 0x10000 gives
    // 0xF600, which yields 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

inline std::string to_utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate takes the next unit as its low half, and i advances past that unit.
    if (cp >= 0xD800 && cp <= 0xDBFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The edit applied as the page applies it, to the UTF-16 text.
inline std::u16string applied(std::u16string text, const documents::TextEdit& edit) {
  // Changes are applied from last to first, so each change's from/to offsets still refer to the
  // text before any change. This expects the changes to be in ascending position order without
  // overlaps.
  for (auto it = edit.changes.rbegin(); it != edit.changes.rend(); ++it) {
    text.replace(it->from, it->to - it->from, to_utf16(it->insert));
  }
  return text;
}

}  // namespace vostrel::testing
